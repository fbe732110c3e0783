#include "enterprise/tokens/token_storage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace quorvel::enterprise::tokens {
namespace {

using common::time::UtcDateTime;
constexpr std::int64_t kNow = 1'700'000'000;

IssuedToken token(std::string value, std::optional<std::int64_t> expires_at, std::string subject = "s") {
  IssuedToken t;
  t.value = std::move(value);
  t.claims.subject = std::move(subject);
  t.created_at = UtcDateTime{kNow - 100, 0};
  if (expires_at) t.expires_at = UtcDateTime{*expires_at, 0};
  return t;
}

std::vector<std::string> values(const std::vector<IssuedToken>& tokens) {
  std::vector<std::string> out;
  for (const auto& t : tokens) out.push_back(t.value);
  return out;
}

class TokenStorageTest : public ::testing::Test {
 protected:
  TokenStorageTest() : clock_(common::async::SystemTime{} + std::chrono::seconds(kNow)), storage_(clock_) {}
  common::async::ManualClock clock_;
  InMemoryTokenStorage storage_;
};

TEST_F(TokenStorageTest, StoresRevokesListsAndCleansUp) {
  ASSERT_TRUE(storage_.store(token("a", kNow + 10)));
  ASSERT_TRUE(storage_.store(token("now", kNow)));       // expires exactly now
  ASSERT_TRUE(storage_.store(token("past", kNow - 1)));
  ASSERT_TRUE(storage_.store(token("forever", std::nullopt)));
  ASSERT_TRUE(storage_.store(token("a", kNow + 99, "second")));  // same value twice: both kept
  EXPECT_EQ(storage_.get("a")->claims.subject, "s");              // the first wins
  EXPECT_FALSE(storage_.get("A"));
  EXPECT_EQ(values(storage_.list_active()), (std::vector<std::string>{"a", "forever", "a"}));

  ASSERT_TRUE(storage_.revoke("a"));
  ASSERT_TRUE(storage_.revoke("never-issued"));
  ASSERT_TRUE(storage_.revoke("a"));
  EXPECT_TRUE(storage_.is_revoked("a"));
  EXPECT_TRUE(storage_.is_revoked("never-issued"));
  EXPECT_FALSE(storage_.is_revoked("forever"));
  EXPECT_TRUE(storage_.get("a"));  // a revoked record stays
  EXPECT_EQ(values(storage_.list_active()), std::vector<std::string>{"forever"});

  ASSERT_TRUE(storage_.update_expiry("a", UtcDateTime{kNow + 500, 0}));
  EXPECT_EQ(storage_.get("a")->expires_at, (UtcDateTime{kNow + 500, 0}));
  auto missing = storage_.update_expiry("zz", UtcDateTime{kNow, 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Token store error: token not found for expiry update");

  EXPECT_EQ(storage_.cleanup_expired(), 2u);  // "now" and "past"
  EXPECT_FALSE(storage_.get("now"));
  EXPECT_TRUE(storage_.get("forever"));
  EXPECT_TRUE(storage_.is_revoked("a"));
  EXPECT_EQ(storage_.cleanup_expired(), 0u);
  // Only the first of the two "a" records had its expiry changed.
  clock_.advance(std::chrono::seconds(200));
  EXPECT_EQ(storage_.cleanup_expired(), 1u);
  EXPECT_EQ(storage_.get("a")->expires_at, (UtcDateTime{kNow + 500, 0}));
  InMemoryTokenStorage empty(clock_);
  EXPECT_EQ(empty.cleanup_expired(), 0u);
}

TEST_F(TokenStorageTest, ADamagedLockRefusesWritesAndReadsFindNothing) {
  ASSERT_TRUE(storage_.store(token("a", kNow + 10)));
  ASSERT_TRUE(storage_.revoke("r"));
  const std::string poisoned = "Token store error: lock poisoned: poisoned lock: another task failed inside";
  EXPECT_THROW(storage_.run_under_write_lock(InMemoryTokenStorage::Collection::Revoked,
                                             [] { throw std::runtime_error("midway"); }),
               std::runtime_error);
  EXPECT_EQ(storage_.revoke("b").error().to_string(), poisoned);
  EXPECT_FALSE(storage_.is_revoked("r"));
  EXPECT_TRUE(storage_.list_active().empty());  // either collection damaged
  EXPECT_TRUE(storage_.get("a"));                // the other collection still answers
  ASSERT_TRUE(storage_.store(token("c", kNow + 10)));

  EXPECT_THROW(storage_.run_under_write_lock(InMemoryTokenStorage::Collection::Tokens,
                                             [] { throw std::runtime_error("midway"); }),
               std::runtime_error);
  EXPECT_EQ(storage_.store(token("d", kNow + 10)).error().to_string(), poisoned);
  EXPECT_EQ(storage_.update_expiry("a", UtcDateTime{kNow + 99, 0}).error().to_string(), poisoned);
  EXPECT_FALSE(storage_.get("a"));
  EXPECT_EQ(storage_.cleanup_expired(), 0u);
  // A lock left normally is not damaged.
  InMemoryTokenStorage fine(clock_);
  fine.run_under_write_lock(InMemoryTokenStorage::Collection::Tokens, [] {});
  EXPECT_TRUE(fine.store(token("x", std::nullopt)));
}

TEST_F(TokenStorageTest, DebugFormShowsAFingerprintForTheValue) {
  const IssuedToken t = token("quorvel_0123456789abcdef0123456789abcdef", kNow);
  const std::string debug = t.debug();
  EXPECT_EQ(debug.find("0123456789abcdef"), std::string::npos) << debug;
  EXPECT_NE(debug.find("fp="), std::string::npos) << debug;
}

}  // namespace
}  // namespace quorvel::enterprise::tokens
