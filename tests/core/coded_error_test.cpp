/*
 * Checks the exact JSON text that build_coded_error_json returns, including member order, escaping
 * and a missing suggestion.
 */
#include <gtest/gtest.h>

#include "core/coded_error.hpp"

namespace velmora::core {
namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

TEST(CodedError, MembersInOrderWithNullSuggestion) {
  EXPECT_EQ(build_coded_error_json("SKILL_NOT_FOUND", {}, std::nullopt),
            R"({"code":"SKILL_NOT_FOUND","context":{},"suggestion":null})");
  // The quote inside x"y has to come out escaped, or the result would not be valid JSON.
  Pairs pairs = {{"repo", "a/b"}, {"dir", "x\"y"}};
  EXPECT_EQ(build_coded_error_json("DOWNLOAD_TIMEOUT", pairs, "checkNetwork"),
            R"({"code":"DOWNLOAD_TIMEOUT","context":{"repo":"a/b","dir":"x\"y"},"suggestion":"checkNetwork"})");
}

TEST(CodedError, RepeatedKeyKeepsFirstPlaceAndLaterValue) {
  // The second "a" overwrites 1 with 3 in place instead of moving behind "b".
  Pairs pairs = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(build_coded_error_json("C", pairs, std::nullopt), R"({"code":"C","context":{"a":"3","b":"2"},"suggestion":null})");
}

}  // namespace
}  // namespace velmora::core
