// The one translation unit that compiles the Boost libraries used in
// header-only form; every other file includes only their declarations.
#include <boost/json/src.hpp>
