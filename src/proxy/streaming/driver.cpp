#include "proxy/streaming/driver.hpp"

#include <cstring>

#include "base/unicode.hpp"
#include "proxy/sse.hpp"

namespace velmora::proxy::streaming {

std::string FrameQueue::pop() {
  std::string frame = std::move(frames_[head_++]);
  if (head_ == frames_.size()) {
    frames_.clear();
    head_ = 0;
  }
  return frame;
}

StreamDriver::StreamDriver(std::unique_ptr<StreamConverter> converter) : converter_(std::move(converter)) {}

StreamDriver::~StreamDriver() = default;

std::string_view StreamDriver::rest() const noexcept {
  return std::string_view(text_).substr(start_);
}

void StreamDriver::push_chunk(std::string_view bytes) {
  if (input_ != Input::Open) return;
  // Drop the text already cut before appending: what stays is at most the
  // unfinished event.
  if (start_ > 0) {
    text_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  append_utf8_chunk(text_, utf8_remainder_, bytes);
  if (!document_ && converter_->accepts_document()) {
    std::string_view head = base::trim_start(rest());
    document_ = !head.empty() && (head.front() == '{' || head.front() == '[');
  }
}

void StreamDriver::push_error(std::string_view text) {
  if (input_ != Input::Open) return;
  input_ = Input::Error;
  error_text_.assign(text);
}

void StreamDriver::push_end() {
  if (input_ != Input::Open) return;
  // The end counts as one more, empty chunk: it flushes nothing of an
  // incomplete character (append_utf8_chunk keeps it), and the document
  // test runs once more.
  push_chunk({});
  input_ = Input::Ended;
}

// The earliest of "\r\n\r\n" and "\n\n" after start_, as take_sse_event
// cuts it, without scanning the same text twice.
std::optional<std::string_view> StreamDriver::cut_event() {
  const char* base = text_.data();
  const std::size_t n = text_.size();
  std::size_t i = scan_ < start_ ? start_ : scan_;
  while (i < n) {
    const void* hit = std::memchr(base + i, '\n', n - i);
    if (!hit) {
      scan_ = n;
      return std::nullopt;
    }
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    // Every delimiter has a line feed as its first or second byte: the
    // first one found decides, once the bytes after it are there.
    if (i + 1 >= n) break;
    std::size_t begin = 0, end = 0;
    if (i > start_ && base[i - 1] == '\r' && base[i + 1] == '\r') {
      if (i + 2 >= n) break;
      if (base[i + 2] == '\n') begin = i - 1, end = i + 3;
    }
    if (end == 0 && base[i + 1] == '\n') begin = i, end = i + 2;
    if (end != 0) {
      std::string_view block(base + start_, begin - start_);
      start_ = end;
      scan_ = end;
      return block;
    }
    ++i;
  }
  scan_ = i;
  return std::nullopt;
}

StreamDriver::Step StreamDriver::next(std::string& frame) {
  for (;;) {
    if (!queue_.empty()) {
      frame = queue_.pop();
      return Step::Frame;
    }
    if (phase_ == Phase::Closed) return Step::End;
    if (converter_->stopped()) {
      converter_->on_end(queue_);
      phase_ = Phase::Closed;
      continue;
    }
    if (!document_) {
      if (auto block = cut_event()) {
        converter_->on_event(*block, queue_);
        continue;
      }
    }
    if (input_ == Input::Open) return Step::NeedInput;
    if (input_ == Input::Error) {
      converter_->on_read_error(error_text_, queue_);
      phase_ = Phase::Closed;
      continue;
    }
    // The upstream has ended.
    if (document_) {
      converter_->on_document(rest(), queue_);
      start_ = text_.size();
    } else if (!final_cut_) {
      // A last event that the upstream did not end with a blank line.
      final_cut_ = true;
      if (!base::trim(rest()).empty()) {
        text_.append("\n\n");
        continue;
      }
    }
    converter_->on_end(queue_);
    phase_ = Phase::Closed;
  }
}

std::vector<std::string> convert_recorded(std::unique_ptr<StreamConverter> converter, std::string_view body,
                                          std::size_t chunk, std::optional<std::size_t> fail_at,
                                          std::string_view error_text) {
  if (chunk == 0) chunk = 1;
  std::string_view feed = body;
  if (fail_at && *fail_at < feed.size()) feed = feed.substr(0, *fail_at);
  StreamDriver driver(std::move(converter));
  std::vector<std::string> frames;
  std::string frame;
  std::size_t offset = 0;
  for (;;) {
    switch (driver.next(frame)) {
      case StreamDriver::Step::Frame:
        frames.push_back(std::move(frame));
        break;
      case StreamDriver::Step::NeedInput:
        if (offset < feed.size()) {
          std::size_t n = std::min(chunk, feed.size() - offset);
          driver.push_chunk(feed.substr(offset, n));
          offset += n;
        } else if (fail_at) {
          driver.push_error(error_text);
        } else {
          driver.push_end();
        }
        break;
      case StreamDriver::Step::End:
        return frames;
    }
  }
}

}  // namespace velmora::proxy::streaming
