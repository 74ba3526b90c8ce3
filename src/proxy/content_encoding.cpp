/*
 * Undoes the codings of HTTP bodies with zlib, brotli and zstd, and turns header values into the
 * list of codings to undo. content_encodings_of joins the values into one text, coding_list splits
 * it, and decompress_body runs decode_one for each coding, every step reading the output of the
 * one before. The three decoder loops write through Output, which hands out windows until the size
 * cap is reached. Errors travel as plain text up to decompress_request_body_text, which turns them
 * into a request error.
 */
#include "proxy/content_encoding.hpp"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <span>

#include "base/log.hpp"
#include "base/messages.hpp"
#include "base/unicode.hpp"
#include "proxy/messages.hpp"

namespace velmora::proxy {

namespace {

using base::msg::fill;

bool usable_header_value(std::string_view v) {
  // One bad byte rejects the whole value. Accepted are tab and 0x20 to 0x7E; DEL (0x7F) is out.
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b < 0x7F);
  });
}

std::string_view trim_ascii(std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

// Output in blocks that refuses to grow past the cap. Blocks are not
// cleared before use and never moved, so a body is touched once while it
// is decoded and once when it is joined.
class Output {
 public:
  explicit Output(std::size_t limit) : limit_(limit) {}
  // The window the decoder writes into next; empty once the cap is
  // reached.
  std::span<char> window() {
    // A partly filled block is handed out again from where the decoder stopped; a new one opens
    // only when the last is full.
    if (blocks_.empty() || used_in_last_ == block_size_.back()) {
      // The last block shrinks to what the cap leaves. A limit of 2.5 MiB gives blocks of 1, 1 and
      // 0.5 MiB, then an empty window.
      std::size_t size = std::min(kBlock, limit_ - total_);
      if (size == 0) return {};
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      block_size_.push_back(size);
      used_in_last_ = 0;
    }
    return {blocks_.back().get() + used_in_last_, block_size_.back() - used_in_last_};
  }
  // `n` must not exceed the size of the window last handed out, or the subtraction from the limit
  // in window() would wrap.
  void commit(std::size_t n) {
    used_in_last_ += n;
    total_ += n;
  }
  std::string take() {
    std::string out;
    out.reserve(total_);
    // Blocks before the last are full, because window() opens a new one only then; the last counts
    // up to what was committed.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
      out.append(blocks_[i].get(), i + 1 == blocks_.size() ? used_in_last_ : block_size_[i]);
    return out;
  }
  std::string too_large() const { return fill(msg::kDecodedTooLarge, {std::to_string(limit_)}); }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  std::size_t limit_;
  std::size_t total_ = 0;
  std::size_t used_in_last_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> block_size_;
};

// zlib in one of its framings: 15 + 16 gzip (members one after another),
// 15 zlib, -15 raw deflate.
std::expected<std::string, std::string> inflate_all(std::string_view in, int window_bits, std::size_t limit) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return std::unexpected(std::string("decoder initialisation failed"));
  // Set up only after inflateInit2 has succeeded, so that every later return releases the decoder
  // state.
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
  Output out(limit);
  // zlib declares its input pointer without const by default, though inflate does not write
  // through it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    auto window = out.window();
    if (window.empty()) return std::unexpected(out.too_large());
    zs.next_out = reinterpret_cast<Bytef*>(window.data());
    zs.avail_out = static_cast<uInt>(window.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.commit(window.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      // Another gzip member may follow.
      if (window_bits > 15 && zs.avail_in > 0) {
        // The reset keeps the input position and the output written so far, so the members' data
        // is joined. Bytes after a member that do not form another gzip header make the next round
        // fail.
        if (inflateReset(&zs) != Z_OK) return std::unexpected(std::string("decoder reset failed"));
        continue;
      }
      return out.take();
    }
    if (rc == Z_OK) continue;
    // A stream that is cut off can return Z_OK for its last bytes. The following call has room but
    // no input, makes no progress and ends here; an empty body does so at once.
    if (rc == Z_BUF_ERROR && zs.avail_out > 0 && zs.avail_in == 0) return std::unexpected(std::string("unexpected end of file"));
    if (rc == Z_BUF_ERROR) continue;
    // zlib does not set a message for each code. A stream that asks for a preset dictionary also
    // ends here.
    return std::unexpected(std::string(zs.msg ? zs.msg : "corrupt deflate stream"));
  }
}

std::expected<std::string, std::string> brotli_all(std::string_view in, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("decoder initialisation failed"));
  Output out(limit);
  auto next_in = reinterpret_cast<const uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  for (;;) {
    auto window = out.window();
    if (window.empty()) return std::unexpected(out.too_large());
    std::size_t avail_out = window.size();
    auto next_out = reinterpret_cast<uint8_t*>(window.data());
    auto rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.commit(window.size() - avail_out);
    switch (rc) {
      case BROTLI_DECODER_RESULT_SUCCESS: return out.take();
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      // The whole body was given to the decoder up front, so a wish for more input means that it
      // was cut off.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return std::unexpected(std::string("unexpected end of file"));
      default:
        return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get()))));
    }
  }
}

std::expected<std::string, std::string> zstd_all(std::string_view in, std::size_t limit) {
  std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) return std::unexpected(std::string("decoder initialisation failed"));
  ZSTD_initDStream(ds.get());
  Output out(limit);
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  for (;;) {
    auto window = out.window();
    if (window.empty()) return std::unexpected(out.too_large());
    ZSTD_outBuffer output{window.data(), window.size(), 0};
    // The result is an error code, 0 when a frame is fully decoded and flushed, or a size hint for
    // the next input. Further frames in the body are decoded by the same loop.
    std::size_t hint = ZSTD_decompressStream(ds.get(), &output, &input);
    out.commit(output.pos);
    if (ZSTD_isError(hint)) return std::unexpected(std::string(ZSTD_getErrorName(hint)));
    if (input.pos == input.size && output.pos < output.size) {
      // Everything read and the decoder had room to spare: it is done
      // unless a frame was cut off.
      if (hint != 0) return std::unexpected(std::string("unexpected end of file"));
      return out.take();
    }
  }
}

std::expected<std::string, std::string> decode_one(std::string_view coding, std::string_view data, std::size_t limit) {
  // Names that match none of these tests are treated as deflate, so callers must check
  // is_supported_coding first.
  if (coding == "gzip" || coding == "x-gzip") return inflate_all(data, 15 + 16, limit);
  if (coding == "br") return brotli_all(data, limit);
  if (coding == "zstd" || coding == "zst") return zstd_all(data, limit);
  // deflate: a zlib stream, or raw deflate data without the zlib wrapper.
  auto zlib = inflate_all(data, 15, limit);
  // A stream above the cap was a readable zlib stream, so it is not tried again as raw data. It is
  // recognised by its text, which needs the same limit on both sides.
  if (zlib || zlib.error() == Output(limit).too_large()) return zlib;
  base::log::debug(msg::kContentEncodingTarget, "{}", fill(msg::kDeflateFallback, {zlib.error()}));
  return inflate_all(data, -15, limit);
}

}  // namespace

std::optional<std::string> content_encodings_of(std::span<const std::string_view> values) {
  std::string joined;
  for (auto v : values) {
    if (!usable_header_value(v)) continue;
    v = trim_ascii(v);
    if (v.empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += v;
  }
  // coding_list and is_supported_coding compare in lower case only. The values "GZIP" and
  // "identity" give the text "gzip, identity", whose list holds just gzip.
  joined = base::ascii_lowercase(joined);
  if (coding_list(joined).empty()) return std::nullopt;
  return joined;
}

std::vector<std::string_view> coding_list(std::string_view text) {
  // The pieces are views into `text`, which must outlive them. Empty pieces are dropped: "gzip, ,
  // br" gives gzip and br.
  std::vector<std::string_view> out;
  while (true) {
    auto comma = text.find(',');
    auto piece = trim_ascii(text.substr(0, comma));
    if (!piece.empty() && piece != "identity") out.push_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

bool is_supported_coding(std::string_view c) {
  return c == "gzip" || c == "x-gzip" || c == "deflate" || c == "br" || c == "zstd" || c == "zst";
}

std::expected<std::optional<std::string>, std::string> decompress_body(std::string_view coding_text,
                                                                       std::string_view body, std::size_t limit) {
  auto codings = coding_list(coding_text);
  if (codings.empty()) return std::optional<std::string>{};
  // Checked for the whole list before anything is decoded, so a body is not left half undone.
  if (!std::all_of(codings.begin(), codings.end(), is_supported_coding)) {
    base::log::warn(msg::kContentEncodingTarget, "{}", fill(msg::kUnsupportedCoding, {coding_text}));
    return std::optional<std::string>{};
  }
  std::string current;
  std::string_view data = body;
  // For "gzip, br" the brotli layer is removed first, then gzip. The limit applies to the output
  // of each layer.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    auto decoded = decode_one(*it, data, limit);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // The decoder has finished reading `data` by now, so the old buffer behind that view may be
    // replaced.
    current = std::move(*decoded);
    data = current;
  }
  return std::optional<std::string>(std::move(current));
}

ProxyResult<std::string> decompress_request_body_text(std::string_view coding_text, std::string_view body,
                                                      std::size_t limit) {
  auto codings = coding_list(coding_text);
  auto unsupported = [&] { return ProxyError::invalid_request(fill(msg::kUnsupportedRequestCoding, {coding_text})); };
  // decompress_body would pass an unsupported coding through with a warning; for a request it has
  // to be an error.
  if (!std::all_of(codings.begin(), codings.end(), is_supported_coding)) return std::unexpected(unsupported());
  base::log::debug(msg::kHandlersTarget, "{}", fill(msg::kDecompressingRequest, {coding_text}));
  auto decoded = decompress_body(coding_text, body, limit);
  if (!decoded) {
    base::log::warn(msg::kHandlersTarget, "{}", fill(msg::kRequestDecompressFailedWarn, {coding_text, decoded.error()}));
    return std::unexpected(
        ProxyError::invalid_request(fill(msg::kRequestDecompressFailed, {coding_text, decoded.error()})));
  }
  // Reached when the text names no coding at all, such as "identity": the check above accepts an
  // empty list.
  if (!*decoded) return std::unexpected(unsupported());
  return std::move(**decoded);
}

}  // namespace velmora::proxy
