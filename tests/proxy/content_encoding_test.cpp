/*
 * Checks how a body's declared content codings are read, undone and limited in size. The test
 * compresses known text with the helpers here and in deflate.hpp, then hands the bytes to the
 * decoding functions and compares the result. Header parsing comes first, then plain body
 * decoding, whose result has two layers: an error, or a success that may hold no decoded body. The
 * request variant builds on the same codings but turns failures into a client error and edits the
 * headers. The last test feeds highly compressed input to show that decoding stops at a byte
 * limit.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>
#include <zstd.h>

#include <boost/beast/http/fields.hpp>

#include "base/log.hpp"
#include "deflate.hpp"
#include "proxy/content_encoding.hpp"

namespace velmora::proxy {
namespace {

using testing::brotli;
using testing::deflate_with;
using testing::gzip;

// The buffer starts at the worst-case size for this input, so the one-shot call cannot run out of
// room. It is then cut to the number of bytes actually written.
std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
  return out;
}

const std::string kJson = R"({"model":"m","input":[{"role":"user","content":"héllo 中文"}]})";

// Values are trimmed, lowercased and joined with ", " in field order, and "identity" counts as no
// coding at all. In Beast, set replaces every field of that name while insert adds another, so the
// fields build up from one step to the next.
TEST(ContentEncoding, DeclaredCodings) {
  boost::beast::http::fields h;
  EXPECT_FALSE(content_encodings(h));
  h.insert("Content-Encoding", "identity");
  EXPECT_FALSE(content_encodings(h));
  h.set("Content-Encoding", "GZIP");
  EXPECT_EQ(content_encodings(h), "gzip");
  h.set("Content-Encoding", "gzip");
  h.insert("content-encoding", " br ");
  EXPECT_EQ(content_encodings(h), "gzip, br");
  // A blank value and one with a control byte add nothing, so the list from the step before must
  // come back unchanged.
  h.insert("content-encoding", "  ");
  h.insert("content-encoding", "bad\x01value");
  EXPECT_EQ(content_encodings(h), "gzip, br");
  // This set drops all the earlier fields, whatever their letter case. Identity entries and an
  // empty list element leave no coding, which gives an empty result rather than an empty string.
  h.set("content-encoding", "identity, , identity");
  EXPECT_FALSE(content_encodings(h));
  // The lookup is case-sensitive: "GZIP" is refused here although content_encodings accepts it,
  // because that function has already lowercased the names.
  for (auto c : {"gzip", "x-gzip", "deflate", "br", "zstd", "zst"}) EXPECT_TRUE(is_supported_coding(c)) << c;
  for (auto c : {"compress", "GZIP", "identity", ""}) EXPECT_FALSE(is_supported_coding(c)) << c;
}

TEST(ContentEncoding, EveryCodingDecodes) {
  struct Case {
    const char* coding;
    std::string body;
  } cases[] = {
      {"gzip", gzip(kJson)},
      {"x-gzip", gzip(kJson)},
      {"deflate", deflate_with(kJson, 15)},
      {"br", brotli(kJson)},
      {"zstd", zstd(kJson)},
      {"zst", zstd(kJson)},
      // Applied in header order, undone from the last.
      {"gzip, br", brotli(gzip(kJson))},
      {"br, zstd, identity", zstd(brotli(kJson))},
      {"", kJson},
  };
  for (const auto& c : cases) {
    auto decoded = decompress_body(c.coding, c.body);
    // The outer check is for a decoding error; the inner one, further down, is for whether a
    // decoded body exists.
    ASSERT_TRUE(decoded) << c.coding << ": " << decoded.error();
    // With no coding there is nothing to undo, so the call succeeds with an empty inner value and
    // the caller keeps its own body.
    if (std::string_view(c.coding).empty()) {
      EXPECT_FALSE(*decoded);
      continue;
    }
    ASSERT_TRUE(*decoded) << c.coding;
    EXPECT_EQ(**decoded, kJson) << c.coding;
  }
}

// Window bits of -15 leave out the zlib header, so the first try as zlib fails and the second, as
// raw deflate, succeeds.
TEST(ContentEncoding, RawDeflateFallsBackWithADebugLine) {
  base::log::Capture capture;
  auto decoded = decompress_body("deflate", deflate_with(kJson, -15));
  ASSERT_TRUE(decoded && *decoded);
  EXPECT_EQ(**decoded, kJson);
  // The line is matched in two pieces, before and after the zlib error text, so the test does not
  // depend on that text. A count of one also shows that the fallback ran once.
  EXPECT_EQ(capture.count(base::log::Level::Debug, "deflate 按 zlib 解压失败（"), 1u);
  EXPECT_EQ(capture.count(base::log::Level::Debug, "），回退 raw deflate"), 1u);
}

// One unsupported coding stops the whole list: gzip alone could be undone, but no partial decoding
// happens. The outcome is a success without a body plus a warning, not an error.
TEST(ContentEncoding, UnsupportedCodingsLeaveTheBodyAlone) {
  base::log::Capture capture;
  auto decoded = decompress_body("gzip, compress", gzip(kJson));
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(*decoded);
  EXPECT_TRUE(capture.contains(base::log::Level::Warn, "zembra_lib::proxy::content_encoding",
                               "不支持的 content-encoding: gzip, compress，跳过解压"));
}

TEST(ContentEncoding, RequestBodies) {
  using Fields = boost::beast::http::fields;
  {
    Fields h;
    h.set("Content-Encoding", "gzip");
    // These two headers describe the encoded transfer, so they must go with Content-Encoding once
    // the body is decoded. The sum of the three counts is zero only if each one is gone.
    h.set("Content-Length", "10");
    h.set("Transfer-Encoding", "chunked");
    h.set("X-Keep", "1");
    auto body = decompress_request_body(h, gzip(kJson));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, kJson);
    EXPECT_EQ(h.count("content-encoding") + h.count("content-length") + h.count("transfer-encoding"), 0u);
    EXPECT_EQ(h.count("x-keep"), 1u);
  }
  {
    // Without a declared coding the body passes through and Content-Length still fits it, so it
    // stays.
    Fields h;
    h.set("Content-Length", "3");
    auto body = decompress_request_body(h, std::string("abc"));
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, "abc");
    EXPECT_EQ(h["content-length"], "3");
  }
  // The message is a prefix: for br and zstd the library's own wording follows and is not fixed
  // here. The gzip body cut to 20 bytes keeps its 10-byte header, so it fails on the missing rest
  // and not on the header.
  struct Failure {
    const char* coding;
    std::string body;
    std::string message;
  } failures[] = {
      {"gzip, compress", gzip(kJson), "无效的请求: Unsupported request content-encoding: gzip, compress"},
      {"gzip", "not gzip at all", "无效的请求: Failed to decompress request body (gzip): incorrect header check"},
      {"gzip", gzip(kJson).substr(0, 20), "无效的请求: Failed to decompress request body (gzip): unexpected end of file"},
      {"br", "\xff\xff\xff", "无效的请求: Failed to decompress request body (br): "},
      {"zstd", "\x28\xb5\x2f\xfd garbage", "无效的请求: Failed to decompress request body (zstd): "},
  };
  // Unlike decompress_body, the request variant treats an unsupported coding as an error, reported
  // to the client as status 400.
  for (const auto& f : failures) {
    Fields h;
    h.set("Content-Encoding", f.coding);
    h.set("Content-Length", "1");
    auto body = decompress_request_body(h, f.body);
    ASSERT_FALSE(body) << f.coding;
    EXPECT_EQ(body.error().kind(), ProxyErrorKind::InvalidRequest);
    EXPECT_EQ(proxy_error_status(body.error()), 400);
    EXPECT_TRUE(body.error().to_string().starts_with(f.message)) << body.error().to_string();
    // Nothing was decoded, so the request keeps its headers.
    EXPECT_EQ(h.count("content-encoding"), 1u);
  }
}

// The kernel reports a high-water mark that never falls during the life of the process, in KiB on
// Linux. Only the difference between two readings says what the code in between added.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A few megabytes that would expand to gigabytes are refused at the cap.
TEST(ContentEncoding, DecompressionBombsStopAtTheCap) {
  const std::string zeros(1 << 20, '\0');
  std::string gzip_member = gzip(zeros);
  std::string gzip_bomb;
  // Gzip members may be placed one after another, so a single compressed 1 MiB member repeated
  // 8192 times is one valid body.
  for (int i = 0; i < 8192; ++i) gzip_bomb += gzip_member;  // 8 GiB decoded

  std::string zstd_frame;
  {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::string out(1 << 20, '\0');
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // The same context with ZSTD_e_continue keeps all 64 rounds in one frame. The inner loop
    // repeats until the round's input is used up.
    for (int i = 0; i < 64; ++i) {  // 64 MiB in one frame
      ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
      while (in.pos < in.size) ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_continue);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    // Ending the frame returns the number of bytes still to be flushed, so the loop runs until
    // that is zero.
    while (ZSTD_compressStream2(cctx, &o, &none, ZSTD_e_end) != 0) {
    }
    out.resize(o.pos);
    ZSTD_freeCCtx(cctx);
    zstd_frame = out;
  }
  std::string zstd_bomb;
  for (int i = 0; i < 128; ++i) zstd_bomb += zstd_frame;  // 8 GiB decoded

  // Read after both bodies are built, so that their own memory does not count as the decoder's.
  long before = peak_rss_kib();
  for (auto [coding, body] : {std::pair<const char*, const std::string*>{"gzip", &gzip_bomb}, {"zstd", &zstd_bomb}}) {
    ASSERT_LT(body->size(), 16u << 20) << coding;
    boost::beast::http::fields h;
    h.set("Content-Encoding", coding);
    auto decoded = decompress_request_body(h, *body);
    ASSERT_FALSE(decoded) << coding;
    // The limit is 200 * 1024 * 1024 bytes and counts across members and frames. It is crossed in
    // the 201st gzip member and in the fourth zstd frame, since 3 * 64 MiB is still only 192 MiB.
    EXPECT_EQ(decoded.error().to_string(), std::string("无效的请求: Failed to decompress request body (") + coding +
                                               "): decoded body exceeds 209715200 bytes");
  }
  // The decoder never holds more than the cap, not the gigabytes.
  EXPECT_LT(peak_rss_kib() - before, 600L * 1024);

  // The same cap holds for every decoder, whatever its framing.
  std::string big(4 << 20, 'a');
  for (auto [coding, body] : {std::pair<const char*, std::string>{"deflate", deflate_with(big, 15)},
                              {"deflate", deflate_with(big, -15)},
                              {"br", brotli(big)}}) {
    // The third argument lowers the limit to 1 MiB against 4 MiB of decoded data. The raw deflate
    // case shows that the limit also holds on the fallback path.
    auto decoded = decompress_body(coding, body, 1 << 20);
    ASSERT_FALSE(decoded) << coding;
    EXPECT_EQ(decoded.error(), "decoded body exceeds 1048576 bytes");
  }
}

}  // namespace
}  // namespace velmora::proxy
