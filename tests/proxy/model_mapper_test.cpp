/*
 * Passes the model mapper's case table to run_transform_cases, which must return more than zero.
 */
#include <gtest/gtest.h>

#include "proxy/transform_cases.hpp"

namespace velmora::proxy {
namespace {

TEST(ModelMapper, CaseTable) { EXPECT_GT(testing::run_transform_cases("proxy_model_mapper.jsonl"), 0); }

}  // namespace
}  // namespace velmora::proxy
