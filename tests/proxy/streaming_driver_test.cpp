// The converter driver: cutting, UTF-8 across chunks, documents, ends and
// read errors, the same at every chunk size.

#include <gtest/gtest.h>

#include "proxy/streaming/driver.hpp"

namespace velmora::proxy::streaming {
namespace {

// Writes one frame per call, naming what the driver handed over.
class Recorder : public StreamConverter {
 public:
  explicit Recorder(bool documents = false, int stop_after = -1) : documents_(documents), stop_after_(stop_after) {}
  bool accepts_document() const override { return documents_; }
  void on_event(std::string_view block, FrameQueue& out) override {
    ++events_;
    SseEventFields f;
    if (!read_sse_event(block, f)) {
      out.push("blank");
      return;
    }
    out.push("event[" + std::string(f.event) + "]" + (f.has_data ? "data[" + std::string(f.data) + "]" : "nodata"));
  }
  void on_document(std::string_view text, FrameQueue& out) override { out.push("document[" + std::string(text) + "]"); }
  void on_read_error(std::string_view text, FrameQueue& out) override { out.push("error[" + std::string(text) + "]"); }
  void on_end(FrameQueue& out) override { out.push("end"); }
  bool stopped() const override { return stop_after_ >= 0 && events_ >= stop_after_; }

 private:
  bool documents_;
  int stop_after_;
  int events_ = 0;
};

std::string joined(const std::vector<std::string>& frames) {
  std::string out;
  for (const auto& f : frames) out += f + "|";
  return out;
}

struct DriverCase {
  const char* name;
  std::string body;
  bool documents;
  std::optional<std::size_t> fail_at;
  std::string expected;
};

TEST(StreamingDriver, SameFramesAtEveryChunkSize) {
  const std::vector<DriverCase> cases = {
      {"lf and crlf delimiters, earliest wins; a carriage return ending the block stays",
       "event: a\ndata: 1\n\nevent: b\r\ndata: 2\r\n\r\ndata: x\r\n\n", false, {},
       "event[a]data[1]|event[b]data[2]|event[]data[x\r]|end|"},
      {"last event without blank line is still cut", "data: 1\n\ndata: last", false, {},
       "event[]data[1]|event[]data[last]|end|"},
      {"blank rest adds nothing", "data: 1\n\n \n", false, {}, "event[]data[1]|end|"},
      {"joined data lines, trimmed event name, comments ignored",
       ": hi\nevent:  named \nid: 7\ndata:a\ndata: b\nretry: 1\n\n", false, {}, "event[named]data[a\nb]|end|"},
      {"empty block between delimiters", "\n\ndata: 1\n\n", false, {}, "blank|event[]data[1]|end|"},
      {"character cut across chunks", "data: \xE4\xB8\xAD\xE6\x96\x87\n\n", false, {},
       "event[]data[\xE4\xB8\xAD\xE6\x96\x87]|end|"},
      {"invalid byte becomes U+FFFD", "data: a\xFF" "b\n\n", false, {}, "event[]data[a\xEF\xBF\xBD" "b]|end|"},
      {"document collected whole", "  {\"a\":\n\n1}\n", true, {}, "document[  {\"a\":\n\n1}\n]|end|"},
      {"document test only when accepted", "[1]\n\n", false, {}, "event[]nodata|end|"},
      {"read error ends the stream", "data: 1\n\ndata: 2\n\n", false, 12, "event[]data[1]|error[reset]|"},
      {"read error after the whole body", "data: 1\n\n", false, 100, "event[]data[1]|error[reset]|"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk = 1; chunk <= c.body.size() + 1; ++chunk) {
      auto frames = convert_recorded(std::make_unique<Recorder>(c.documents), c.body, chunk, c.fail_at, "reset");
      ASSERT_EQ(joined(frames), c.expected) << c.name << " at chunk " << chunk;
    }
  }
}

TEST(StreamingDriver, PullsInputOnlyWhenNoFrameOrEventIsLeft) {
  StreamDriver d(std::make_unique<Recorder>());
  std::string frame;
  ASSERT_EQ(d.next(frame), StreamDriver::Step::NeedInput);
  d.push_chunk("data: 1\n\ndata: 2\n\ndata: 3");
  ASSERT_EQ(d.next(frame), StreamDriver::Step::Frame);
  EXPECT_EQ(frame, "event[]data[1]");
  ASSERT_EQ(d.next(frame), StreamDriver::Step::Frame);
  EXPECT_EQ(frame, "event[]data[2]");
  EXPECT_EQ(d.next(frame), StreamDriver::Step::NeedInput);
  d.push_end();
  ASSERT_EQ(d.next(frame), StreamDriver::Step::Frame);
  EXPECT_EQ(frame, "event[]data[3]");
  ASSERT_EQ(d.next(frame), StreamDriver::Step::Frame);
  EXPECT_EQ(frame, "end");
  EXPECT_EQ(d.next(frame), StreamDriver::Step::End);
  EXPECT_EQ(d.next(frame), StreamDriver::Step::End);
}

TEST(StreamingDriver, StoppedConverterIsNotFedFurther) {
  auto frames = convert_recorded(std::make_unique<Recorder>(false, 1), "data: 1\n\ndata: 2\n\n", 3);
  EXPECT_EQ(joined(frames), "event[]data[1]|end|");
}

}  // namespace
}  // namespace velmora::proxy::streaming
