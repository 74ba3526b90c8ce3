// libFuzzer target for the event-stream framing: whatever the bytes and
// however they are cut into chunks, the text buffer stays valid UTF-8, at
// most three bytes wait for the rest of a character, and the events and
// what is left are the same as when the bytes arrive in one chunk.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.hpp"
#include "proxy/sse.hpp"

using namespace velmora::proxy;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

struct Framed {
  std::vector<std::string> events;
  std::string text;
  std::string pending;
};

void feed(Framed& f, std::string_view chunk) {
  append_utf8_chunk(f.text, f.pending, chunk);
  if (f.pending.size() > 3) fail("more than three pending bytes");
  if (!velmora::base::is_valid_utf8(f.text)) fail("text buffer holds invalid UTF-8");
  while (auto event = take_sse_event(f.text)) {
    // Every line of an event reads as a field or as none, without a crash;
    // a value is a suffix of its line.
    std::string_view rest = *event;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      for (auto name : {"data", "event", "id"}) {
        auto value = strip_sse_field(line, name);
        if (value && !line.ends_with(*value)) fail("field value is not the end of its line");
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    f.events.push_back(std::move(*event));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte seeds the chunk sizes; the rest is the stream.
  unsigned seed = data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  Framed whole;
  feed(whole, stream);

  Framed chunked;
  std::size_t at = 0;
  while (at < stream.size()) {
    seed = seed * 1103515245u + 12345u;
    std::size_t n = 1 + (seed >> 16) % 7;
    chunked.text.reserve(chunked.text.size() + n);
    feed(chunked, stream.substr(at, n));
    at += n;
  }
  if (chunked.events != whole.events) fail("events depend on how the stream was cut");
  if (chunked.text != whole.text) fail("the rest depends on how the stream was cut");
  if (chunked.pending != whole.pending) fail("pending bytes depend on how the stream was cut");
  return 0;
}
