/*
 * Checks the helpers that chain fallible steps without an if after each one: then() feeds a value
 * onward, sequence() and for_each() run steps in order, and forward_error() carries a failure into
 * another result type. In each case the first failure must come out unchanged and later work must
 * not run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/result.hpp"

namespace velmora::base {
namespace {

// Gives both outcomes on demand: the length of the text as value, or an error for an empty one.
Result<int> parsed(std::string_view text) {
  if (text.empty()) return std::unexpected(AppError::invalid_input("empty"));
  return static_cast<int>(text.size());
}

TEST(Result, ThenPassesTheValueOnOrTheFailureThrough) {
  // A continuation returning a result, a plain value, or nothing.
  EXPECT_EQ(then(parsed("abc"), [](int n) { return parsed(std::string(n, 'x')); }), 3);
  // A plain return value is wrapped into a result: 2 * 10 gives 20.
  EXPECT_EQ(then(parsed("ab"), [](int n) { return n * 10; }), 20);
  int seen = 0;
  EXPECT_TRUE(then(parsed("a"), [&](int n) { seen = n; }));
  EXPECT_EQ(seen, 1);

  // A failure skips the continuation and keeps its error.
  bool called = false;
  auto failed = then(parsed(""), [&](int n) {
    called = true;
    return n;
  });
  EXPECT_FALSE(called);
  EXPECT_EQ(failed.error(), AppError::invalid_input("empty"));

  // A result without value continues without arguments.
  Result<void> done;
  EXPECT_EQ(then(done, [] { return std::string("next"); }), "next");
  // A value the continuation takes by reference can be moved out.
  auto moved = then(Result<std::vector<int>>(std::vector<int>{1, 2}), [](std::vector<int> v) { return v.size(); });
  EXPECT_EQ(moved, 2u);
}

TEST(Result, SequenceAndForEachStopAtTheFirstFailure) {
  std::vector<std::string> ran;
  auto step = [&](std::string name, bool ok) {
    // name and ok are copied because the returned step runs after the call that received them has
    // ended.
    return [&ran, name, ok]() -> Result<int> {
      ran.push_back(name);
      if (!ok) return std::unexpected(AppError::message(name + " failed"));
      return 1;
    };
  };
  EXPECT_TRUE(sequence(step("a", true), step("b", true)));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

  ran.clear();
  auto failed = sequence(step("a", true), step("b", false), step("c", true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "b failed");
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

  std::vector<int> visited;
  auto each = for_each(std::vector<int>{1, 2, 3, 4}, [&](int n) -> Result<void> {
    // The visit is recorded before the check, so the failing 3 is in the list but 4 is not.
    visited.push_back(n);
    if (n == 3) return std::unexpected(AppError::message("three"));
    return {};
  });
  EXPECT_EQ(each.error().to_string(), "three");
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(for_each(std::vector<int>{}, [](int) { return Result<void>{}; }));
}

TEST(Result, ForwardErrorPassesAFailureToAnotherValueType) {
  Result<int> failed = std::unexpected(AppError::database("x"));
  // The call names no type; the error fits whatever result it initializes.
  Result<std::string> passed = forward_error(failed);
  EXPECT_EQ(passed.error(), AppError::database("x"));
}

}  // namespace
}  // namespace velmora::base
