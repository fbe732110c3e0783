/*
 * Checks that a Result holds either a value or an error, and that QV_TRY and QV_TRY_ASSIGN leave
 * the enclosing function early with the error. The helpers form a chain with parse_digit at its
 * root, so a "not a digit" message made there must reach the test unchanged through one or two
 * levels of early return.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using quorvel::Err;
using quorvel::Result;

namespace {

struct ParseError {
  std::string what;
};

Result<int, ParseError> parse_digit(char c) {
  // The literal is wrapped in std::string so that + appends the character; on a bare literal it
  // would be pointer arithmetic.
  if (c < '0' || c > '9') return Err(ParseError{std::string("not a digit: ") + c});
  return c - '0';
}

Result<int, ParseError> sum_two(const char* s) {
  QV_TRY_ASSIGN(int a, parse_digit(s[0]));
  // s[1] is read only once s[0] has proved to be a digit, so an empty C string stops at its
  // terminator.
  QV_TRY_ASSIGN(auto b, parse_digit(s[1]));  // a second use in one scope must not clash
  return a + b;
}

Result<void, ParseError> check_all(std::string_view s, std::vector<int>& seen) {
  for (char c : s) {
    QV_TRY(parse_digit(c));
    // Digits before the failure stay in `seen`: "12x3" leaves 1 and 2, and the 3 is not reached.
    seen.push_back(c - '0');
  }
  return {};
}

Result<std::unique_ptr<int>, ParseError> boxed(char c) {
  QV_TRY_ASSIGN(int v, parse_digit(c));
  return std::make_unique<int>(v);
}

Result<int, ParseError> unbox(char c) {
  QV_TRY_ASSIGN(std::unique_ptr<int> p, boxed(c));  // move-only values pass through
  return *p * 10;
}

TEST(Result, HoldsValueOrError) {
  auto ok = parse_digit('7');
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(*ok, 7);
  EXPECT_EQ(ok.value_or(-1), 7);

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what, "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, SameTypeForValueAndErrorStaysDistinct) {
  Result<std::string, std::string> v = std::string("value");
  // Both sides are std::string, so the Err wrapper alone marks this one as an error.
  Result<std::string, std::string> e = Err(std::string("error"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "value");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "error");
}

TEST(Result, ErrConvertsToCompatibleErrorType) {
  Result<int, std::string> r = Err("literal");  // Err<const char*> into E = std::string
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "literal");
}

TEST(Result, ArrowAndMoveOut) {
  Result<std::string, ParseError> r = std::string("abc");
  EXPECT_EQ(r->size(), 3u);
  // The rvalue call lets the string be moved out, so r's value is not read again afterwards.
  std::string taken = std::move(r).value();
  EXPECT_EQ(taken, "abc");
}

TEST(Result, VoidResult) {
  Result<void, ParseError> ok;
  EXPECT_TRUE(ok.ok());
  Result<void, ParseError> bad = Err(ParseError{"nope"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what, "nope");
}

TEST(Result, TryAssignPropagatesFirstError) {
  auto good = sum_two("34");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  auto first_bad = sum_two("a4");
  ASSERT_FALSE(first_bad.ok());
  EXPECT_EQ(first_bad.error().what, "not a digit: a");

  auto second_bad = sum_two("3b");
  ASSERT_FALSE(second_bad.ok());
  EXPECT_EQ(second_bad.error().what, "not a digit: b");
}

TEST(Result, TryStopsAtFailureInVoidFunction) {
  std::vector<int> seen;
  auto r = check_all("12x3", seen);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().what, "not a digit: x");
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  seen.clear();
  EXPECT_TRUE(check_all("45", seen).ok());
  EXPECT_EQ(seen, (std::vector<int>{4, 5}));
}

TEST(Result, TryAssignMovesMoveOnlyValues) {
  auto r = unbox('4');
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 40);
  auto bad = unbox('z');
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().what, "not a digit: z");
}

}  // namespace
