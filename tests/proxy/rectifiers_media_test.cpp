/*
 * Runs the media fallback table through the shared transform case runner and fails if no case ran.
 */
#include <gtest/gtest.h>

#include "proxy/transform_cases.hpp"

namespace velmora::proxy {
namespace {

TEST(MediaFallback, CaseTable) { EXPECT_GT(testing::run_transform_cases("proxy_media_fallback.jsonl"), 0); }

}  // namespace
}  // namespace velmora::proxy
