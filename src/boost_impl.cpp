// The one translation unit that compiles the Boost libraries used in
// header-only form; every other file includes only their declarations.
#include <boost/json/src.hpp>
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/url/src.hpp>
