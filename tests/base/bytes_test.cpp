/*
 * Checks the hex and dashed forms of sixteen bytes, and that version 4 marking sets the right
 * bits.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/bytes.hpp"

namespace {

using velmora::base::UuidBytes;

TEST(Bytes, HexAndUuidText) {
  UuidBytes bytes{0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
  EXPECT_EQ(velmora::base::hex_lower(bytes), "00010aff102030405060708090a0b0c0");
  EXPECT_EQ(velmora::base::uuid_text(bytes), "00010aff-1020-3040-5060-708090a0b0c0");
  // Marking works in place: byte 6 goes from 0x30 to 0x40 and byte 8 from 0x50 to 0x90.
  velmora::base::mark_uuid_v4(bytes);
  // Version nibble 4, variant bits 10.
  EXPECT_EQ(velmora::base::uuid_text(bytes), "00010aff-1020-4040-9060-708090a0b0c0");
}

TEST(Bytes, RandomUuidsAreMarkedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto text = velmora::base::uuid_text(velmora::base::random_uuid_v4());
    ASSERT_EQ(text.size(), 36u);
    // Index 14 follows 8 digits, a dash, 4 digits and a dash.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
