/*
 * One-shot compressors that return a complete encoded body as a string. deflate_with covers the
 * three zlib framings through its window bits, gzip is a shorthand for one of them, and brotli
 * uses its own library. Failures are recorded as non-fatal in the calling test.
 */
#pragma once
// Compressing test bodies with zlib and brotli, as a client or an upstream
// would send them.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace velmora::proxy::testing {

// window_bits: 15 + 16 gzip, 15 zlib, -15 raw deflate.
inline std::string deflate_with(std::string_view in, int window_bits, int level = 6) {
  // Zeroed allocator fields make zlib use its default allocator.
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. It lets
  // a single Z_FINISH call take all the input.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string gzip(std::string_view in) { return deflate_with(in, 15 + 16); }

inline std::string brotli(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 16, '\0');
  // Holds the capacity going in and the bytes written coming out.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const uint8_t*>(in.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

}  // namespace velmora::proxy::testing
