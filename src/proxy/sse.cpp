/*
 * Decodes byte chunks into text, cuts the text into event blocks and picks the event name and data
 * out of a block. append_utf8_chunk joins the bytes held back from the previous chunk to the new
 * ones, and decode_into alternates between copying a valid run and replacing one invalid sequence.
 * No state is kept here between calls: what is unfinished stays in the caller's text and pending
 * strings, so the same pair must be passed for the whole of a stream.
 */
#include "proxy/sse.hpp"

#include "base/unicode.hpp"

namespace velmora::proxy {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// At an ill-formed position: the length of the invalid sequence (the
// longest prefix that could have started a character), or 0 when the
// bytes are the beginning of a character that the end of input cut off.
std::size_t invalid_length(std::string_view bytes) {
  auto b = static_cast<unsigned char>(bytes[0]);
  std::size_t need;
  // The bounds apply to the second byte only. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and code points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) need = 2;
  else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  for (std::size_t i = 1; i < need; ++i) {
    // E2 82 at the end of input gives 0, as a third byte may still come. E2 82 41 gives 2, so both
    // bytes become one replacement and 41 is read again as "A".
    if (i >= bytes.size()) return 0;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return i;
  }
  return need;  // not reached for bytes that failed validation
}

void decode_into(std::string& text, std::string& pending, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t valid = base::utf8_valid_prefix(bytes);
    text.append(bytes.data(), valid);
    bytes.remove_prefix(valid);
    if (bytes.empty()) return;
    std::size_t bad = invalid_length(bytes);
    if (bad == 0) {
      pending.assign(bytes);
      return;
    }
    text.append(kReplacement);
    bytes.remove_prefix(bad);
  }
}

}  // namespace

void append_utf8_chunk(std::string& text, std::string& pending, std::string_view chunk) {
  if (pending.empty()) {
    decode_into(text, pending, chunk);
    return;
  }
  if (pending.size() >= 4) {
    // Never left behind by this function; a caller's own bytes are
    // flushed as they are.
    text.append(base::utf8_lossy(pending));
    pending.clear();
    decode_into(text, pending, chunk);
    return;
  }
  // A moved-from string has no specified content, so pending is cleared before decode_into, which
  // writes it only when a character is cut off again.
  std::string joined = std::move(pending);
  pending.clear();
  joined.append(chunk);
  decode_into(text, pending, joined);
}

std::optional<std::string> take_sse_event(std::string& text) {
  std::size_t crlf = text.find("\r\n\r\n");
  std::size_t lf = text.find("\n\n");
  std::size_t pos = crlf;
  std::size_t len = 4;
  // npos is the largest size_t, so a delimiter that was not found loses the comparison without a
  // special case. In "a\n\nb\r\n\r\n" lf is 1 and crlf is 4: "a" is taken with a delimiter of 2.
  if (lf < pos) {
    pos = lf;
    len = 2;
  }
  if (pos == std::string::npos) return std::nullopt;
  std::string event(text, 0, pos);
  text.erase(0, pos + len);
  return event;
}

std::optional<std::string_view> strip_sse_field(std::string_view line, std::string_view name) {
  // The size test comes first so that the colon can be read at name.size(). "eventual: x" is no
  // "event" line, as a "u" stands where the colon must be.
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') return std::nullopt;
  line.remove_prefix(name.size() + 1);
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

bool read_sse_event(std::string_view block, SseEventFields& out) {
  // Cleared before the blank test, so a reused out carries nothing over even when the result is
  // false.
  out.event = {};
  out.data = {};
  out.has_data = false;
  out.joined.clear();
  if (base::trim(block).empty()) return false;
  int data_lines = 0;
  std::string_view first_data;
  while (!block.empty()) {
    std::size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    if (lf == std::string_view::npos) {
      block = {};
    } else {
      block.remove_prefix(lf + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (auto v = strip_sse_field(line, "event")) {
      out.event = base::trim(*v);
    } else if (auto d = strip_sse_field(line, "data")) {
      // One data line stays a view into the block without a copy. Only a second line starts the
      // joined buffer: "data: a" and "data: b" give "a\nb".
      if (data_lines == 0) {
        first_data = *d;
      } else {
        if (data_lines == 1) out.joined.assign(first_data);
        out.joined.push_back('\n');
        out.joined.append(*d);
      }
      ++data_lines;
    }
  }
  if (data_lines > 0) {
    out.has_data = true;
    // The view of joined is taken after the last append, since appending can move the buffer. A
    // copy of out would still view the original's joined.
    out.data = data_lines == 1 ? first_data : std::string_view(out.joined);
  }
  return true;
}

}  // namespace velmora::proxy
