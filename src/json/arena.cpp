#include "json/arena.hpp"

#include <boost/json/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>

namespace velmora::json {

namespace {

// A monotonic resource and its first block in one object.
class RequestArena final : public boost::json::memory_resource {
 public:
  // The block is left uninitialised: nothing reads it before writing.
  RequestArena() : mono_(bytes_, sizeof bytes_) {}

 private:
  void* do_allocate(std::size_t n, std::size_t align) override { return mono_.allocate(n, align); }
  // Released together, with the arena.
  void do_deallocate(void*, std::size_t, std::size_t) override {}
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override { return this == &other; }

  alignas(16) unsigned char bytes_[kRequestArenaInlineBytes];
  boost::json::monotonic_resource mono_;
};

}  // namespace

boost::json::storage_ptr make_request_arena() { return boost::json::make_shared_resource<RequestArena>(); }

}  // namespace velmora::json
