/*
 * Checks how a byte stream is cut into events: chunks are added to a text buffer, complete events
 * are taken out, and the remainder waits for the next chunk. The chunks are hex-coded, so one can
 * end inside a character. Splitting a field line is tested without the buffer.
 */
#include <gtest/gtest.h>

#include <boost/json/array.hpp>

#include "proxy/cases.hpp"
#include "proxy/sse.hpp"

namespace velmora::proxy {
namespace {

using testing::load_cases;
using testing::str;

// Two digits make one byte, so "7b0a" gives a brace and a newline; an odd last digit is dropped.
std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(EventStreamFraming, CaseTable) {
  for (const auto& c : load_cases("proxy_sse.jsonl")) {
    SCOPED_TRACE("proxy_sse.jsonl:" + std::to_string(c.line));
    std::string text;
    std::string pending;
    std::vector<std::string> events;
    for (const auto& chunk : c.row.at("chunks").as_array()) {
      append_utf8_chunk(text, pending, unhex(chunk.as_string()));
      // A UTF-8 character has at most four bytes, so an unfinished one holds back three at most.
      EXPECT_LE(pending.size(), 3u);
      while (auto event = take_sse_event(text)) events.push_back(std::move(*event));
    }
    std::vector<std::string> expected;
    for (const auto& e : c.row.at("events").as_array()) expected.emplace_back(e.as_string());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(text, str(c.row, "rest"));
    EXPECT_EQ(pending, unhex(str(c.row, "pending")));
  }
}

TEST(EventStreamFraming, NoDelimiterLeavesTheBufferAlone) {
  // One line end closes the field line; the event needs a blank line too.
  std::string text = "data: {\"a\":1}\r\n";
  EXPECT_FALSE(take_sse_event(text));
  EXPECT_EQ(text, "data: {\"a\":1}\r\n");
}

TEST(EventStreamFraming, FieldLines) {
  struct Case {
    std::string_view line, name;
    // No value means the field did not match, as with "data" lacking its colon; "data:" matches
    // with an empty value. Only one space after the colon goes.
    std::optional<std::string_view> value;
  } cases[] = {
      {"data: {\"a\":1}", "data", "{\"a\":1}"},
      {"data:{\"a\":1}", "data", "{\"a\":1}"},
      {"data:  x", "data", " x"},
      {"data:", "data", ""},
      {"data: ", "data", ""},
      {"data", "data", std::nullopt},
      {"datax: 1", "data", std::nullopt},
      {"event: message_start", "data", std::nullopt},
      {"event: message_start", "event", "message_start"},
      {"data: [DONE]\r", "data", "[DONE]\r"},
      {"", "data", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_sse_field(c.line, c.name), c.value) << c.line;
}

}  // namespace
}  // namespace velmora::proxy
