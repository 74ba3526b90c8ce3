#pragma once
// The converter driver: one upstream event stream in, the client's frames
// out, one frame per pull. Every stream converter (one per direction) is a
// StreamConverter driven by a StreamDriver, which owns the reading:
// decoding UTF-8 across chunk cuts, cutting the text into event blocks at
// the first blank line ("\r\n\r\n" or "\n\n", whichever starts first),
// collecting a body that is one JSON document, the last event that lacks
// its blank line, read errors and the end of the upstream.
//
// Use:
//   StreamDriver d(std::make_unique<MyConverter>(...));
//   std::string frame;
//   for (;;) {
//     switch (d.next(frame)) {
//       case StreamDriver::Step::Frame: write(frame); break;
//       case StreamDriver::Step::NeedInput:  // read the upstream once, then one of:
//         d.push_chunk(bytes); / d.push_error(text); / d.push_end();
//         break;
//       case StreamDriver::Step::End: return;
//     }
//   }
//
// The upstream is read only when no frame is waiting and no complete event
// is left in the text, so a slow client slows the reading and nothing is
// held beyond the unread text and the frames of the event in hand (a body
// that is one JSON document is held whole, as it must be).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/sse.hpp"

namespace velmora::proxy::streaming {

// The frames a converter hands out for one input, in order.
class FrameQueue {
 public:
  void push(std::string frame) { frames_.push_back(std::move(frame)); }
  bool empty() const noexcept { return head_ == frames_.size(); }
  // The oldest frame; the queue must not be empty.
  std::string pop();

 private:
  std::vector<std::string> frames_;
  std::size_t head_ = 0;
};

// One direction of conversion. The driver calls on_event for every event
// block in order; then exactly one of on_read_error (the upstream failed;
// nothing follows) or on_end (the upstream ended; on_document comes first
// when the body was one JSON document).
class StreamConverter {
 public:
  virtual ~StreamConverter() = default;

  // Whether a body whose text begins, after white space, with "{" or "["
  // is collected whole and handed to on_document instead of being cut
  // into events. The test is made on the uncut text whenever a chunk
  // arrives.
  virtual bool accepts_document() const { return false; }

  // One event block: the text before its blank line, delimiter removed.
  virtual void on_event(std::string_view block, FrameQueue& out) = 0;

  // The collected body at the end of the upstream, untrimmed.
  virtual void on_document(std::string_view /*text*/, FrameQueue& /*out*/) {}

  // Reading the upstream failed with this text; the stream then ends.
  virtual void on_read_error(std::string_view text, FrameQueue& out) = 0;

  // The upstream ended (after the last event, or after on_document).
  virtual void on_end(FrameQueue& out) = 0;

  // True once the converter wants no more input: the driver stops cutting
  // and reading and calls on_end.
  virtual bool stopped() const { return false; }
};

class StreamDriver {
 public:
  enum class Step { Frame, NeedInput, End };

  explicit StreamDriver(std::unique_ptr<StreamConverter> converter);
  ~StreamDriver();
  StreamDriver(const StreamDriver&) = delete;
  StreamDriver& operator=(const StreamDriver&) = delete;

  // The next frame, or what the driver needs: input (push exactly one of
  // the three below, then call next again) or nothing more (the stream
  // has ended; every later call says End again).
  Step next(std::string& frame);

  // One chunk of the upstream body, cut anywhere (also inside a UTF-8
  // character); an empty chunk is allowed and changes nothing.
  void push_chunk(std::string_view bytes);
  // Reading the upstream failed; the text is the reader's own.
  void push_error(std::string_view text);
  // The upstream body ended.
  void push_end();

  StreamConverter& converter() noexcept { return *converter_; }

 private:
  enum class Input { Open, Error, Ended };
  enum class Phase { Reading, Closed };

  std::optional<std::string_view> cut_event();
  std::string_view rest() const noexcept;

  std::unique_ptr<StreamConverter> converter_;
  FrameQueue queue_;
  // Decoded text; the uncut part starts at start_. No delimiter starts
  // before scan_ (scanning resumes there when more text arrives).
  std::string text_;
  std::size_t start_ = 0;
  std::size_t scan_ = 0;
  // The 1 to 3 bytes of a character cut off at the end of the last chunk.
  std::string utf8_remainder_;
  bool document_ = false;
  bool final_cut_ = false;
  Input input_ = Input::Open;
  std::string error_text_;
  Phase phase_ = Phase::Reading;
};

// Drives a converter over a whole recorded body for tools, tests and
// benchmarks: the body is pushed in chunks of `chunk` bytes (at least 1);
// with `fail_at`, the bytes before that offset are pushed and then a read
// error with `error_text`. Returns every frame in order.
std::vector<std::string> convert_recorded(std::unique_ptr<StreamConverter> converter, std::string_view body,
                                          std::size_t chunk, std::optional<std::size_t> fail_at = std::nullopt,
                                          std::string_view error_text = "connection reset by peer");

}  // namespace velmora::proxy::streaming
