/*
 * Runs the Gemini URL table and fails if no case ran.
 */
#include <gtest/gtest.h>

#include "proxy/transform_cases.hpp"

namespace velmora::proxy {
namespace {

TEST(GeminiUrl, CaseTable) { EXPECT_GT(testing::run_transform_cases("proxy_gemini_url.jsonl"), 0); }

}  // namespace
}  // namespace velmora::proxy
