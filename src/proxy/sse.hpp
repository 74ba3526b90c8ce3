#pragma once
// Framing of server-sent event streams, shared by every reader of an
// upstream stream. The caller owns two buffers per stream: the decoded
// text not yet taken as events, and the 1 to 3 bytes of a UTF-8 character
// cut off at the end of the last chunk. For each chunk: append_utf8_chunk,
// then take_sse_event until it gives nothing; split each event into lines
// at "\n" and read fields with strip_sse_field. Nothing here fails.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::proxy {

// Appends the chunk's text to `text`: a character split across chunks is
// carried in `pending` until its last byte arrives; each invalid sequence
// becomes one U+FFFD.
void append_utf8_chunk(std::string& text, std::string& pending, std::string_view chunk);

// Cuts the next complete event (the text before the first "\r\n\r\n" or
// "\n\n", whichever comes first) off the front of `text`, delimiter
// included; none, and `text` unchanged, when no delimiter is there yet.
std::optional<std::string> take_sse_event(std::string& text);

// The value of a field line ("name: value" or "name:value"; one blank after
// the colon is removed, nothing else); none when the line is not of that
// field.
std::optional<std::string_view> strip_sse_field(std::string_view line, std::string_view name);

// The event name and data of one event block: the value of its last
// "event:" line, trimmed, and its "data:" lines joined with "\n". Lines end
// at "\n", a carriage return just before it going with it; other lines
// (comments, "id:", "retry:") are ignored.
struct SseEventFields {
  std::string_view event;
  std::string_view data;
  bool has_data = false;
  // Holds the joined text when the block has more than one data line.
  std::string joined;
};

// Reads the block into `out` (the views point into the block or into
// out.joined). False for a block that is blank.
bool read_sse_event(std::string_view block, SseEventFields& out);

}  // namespace velmora::proxy
