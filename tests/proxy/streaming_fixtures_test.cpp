// Recorded upstream streams through their converters: the client's frames
// must be the same, byte for byte, whatever size the upstream's chunks
// have, from one byte up to the whole body.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "json/reader.hpp"
#include "proxy/streaming/directions.hpp"
#include "proxy/cases.hpp"

namespace velmora::proxy::streaming {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "fixtures" / "streams" / name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string concatenated(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) {
    // Each frame is one whole event: "event: NAME\ndata: JSON\n\n".
    EXPECT_TRUE(f.starts_with("event: ") && f.ends_with("\n\n")) << f;
    out += f;
  }
  return out;
}

TEST(StreamingFixtures, SameFramesAtEveryChunkSize) {
  for (const auto& c : testing::load_cases("streaming_fixtures.jsonl")) {
    const auto* direction = find_stream_direction(testing::str(c.row, "direction"));
    ASSERT_NE(direction, nullptr) << "line " << c.line;
    std::string input = read_fixture(testing::str(c.row, "input"));
    std::string expected = read_fixture(testing::str(c.row, "expected"));
    // The Codex request whose declared tools the Codex-side converters read.
    CodexToolIndex tools;
    if (c.row.contains("request")) {
      auto request = json::parse(read_fixture(testing::str(c.row, "request")));
      ASSERT_TRUE(request) << "line " << c.line;
      tools = index_request_tools(*request);
    }
    std::optional<std::size_t> fail_at;
    if (const auto* f = c.row.if_contains("fail_at")) fail_at = static_cast<std::size_t>(f->to_number<std::int64_t>());
    for (std::size_t chunk = 1; chunk <= input.size() + 1; ++chunk) {
      std::string got = concatenated(convert_recorded(direction->make(tools), input, chunk, fail_at));
      ASSERT_EQ(got, expected) << "line " << c.line << " (" << testing::str(c.row, "input") << ") at chunk size "
                               << chunk;
    }
  }
}

}  // namespace
}  // namespace velmora::proxy::streaming
