/*
 * Exercises signed human decisions and the trust clock that issues signed instants. A pseudo agent
 * turns overrides and approvals into records whose signatures are checked against a payload
 * rebuilt from the record, so a changed field shows up as a failed verification. Its bulk
 * revocation works on a delegation chain and returns the ids it revoked. The trust clock mints
 * tokens and verifies each of them once, within a freshness window; manual clocks place the tests
 * at exact boundaries, and the last test runs minting and verifying on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "ovex/human/pseudo_agent.hpp"
#include "ovex/human/trust_clock.hpp"

namespace quorvel::ovex::human {
namespace {

using namespace std::chrono_literals;

// The same fill gives the same key pair on each call, which is how a verifier built from
// keys(2).public_key() accepts tokens minted with keys(2).
KeyPair keys(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *KeyPair::from_seed(seed);
}

// Takes seconds since the Unix epoch.
common::async::SystemTime at(std::int64_t seconds) { return common::async::SystemTime{} + std::chrono::seconds(seconds); }

TEST(PseudoAgent, OverrideBlockSignsEachDecisionAfresh) {
  common::async::ManualClock clock(at(1'740'830'400));  // 2025-03-01T12:00:00Z
  PseudoAgent agent(HumanOrigin{"alice", "supervisor", std::nullopt}, keys(1), &clock);
  // The expiry is given with an offset of two hours: midnight on 2 March at +02:00 is 22:00 on 1
  // March in UTC, the form in which it is stored and signed.
  auto a = agent.override_block("llm_call", "incident", std::string_view("2025-03-02T00:00:00+02:00"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->capability, records::Capability::LlmCall);
  EXPECT_EQ(a->authorized_by, "alice");
  EXPECT_EQ(decision_time_text(a->authorized_at), "2025-03-01T12:00:00+00:00");
  EXPECT_EQ(decision_time_text(*a->expires_at), "2025-03-01T22:00:00+00:00");
  // The payload is rebuilt from the returned record, so the record alone, with the public key, is
  // enough to check the decision.
  EXPECT_TRUE(verify_strict(a->signature, agent.public_key(), *override_signing_payload(*a)));
  EXPECT_EQ(*override_signing_payload(*a),
            "{\"action\":\"override_block\",\"authorized_at\":\"2025-03-01T12:00:00+00:00\",\"authorized_by\":\"alice\","
            "\"capability\":\"llm_call\",\"expires_at\":\"2025-03-01T22:00:00+00:00\",\"justification\":\"incident\","
            "\"override_id\":\"" +
                a->override_id + "\"}");
  auto b = agent.override_block("llm_call", "incident", std::string_view("2025-03-02T00:00:00+02:00"));
  ASSERT_TRUE(b);
  EXPECT_NE(a->override_id, b->override_id);
  // Ed25519 gives the same signature for the same message, and neither the clock nor the arguments
  // changed, so the difference comes from the fresh override id inside the payload.
  EXPECT_NE(a->signature, b->signature);
  // Changing, dropping or adding the expiry breaks the signature.
  for (std::optional<UtcDateTime> expiry : {std::optional<UtcDateTime>(), std::optional(a->expires_at->plus(1ms))}) {
    // Works on a copy and keeps the original signature, so the expiry is the one thing that
    // differs.
    OverrideRecord changed = *a;
    changed.expires_at = expiry;
    EXPECT_FALSE(verify_strict(a->signature, agent.public_key(), *override_signing_payload(changed)));
  }
  auto none = agent.override_block("file_write", "x", std::nullopt);
  ASSERT_TRUE(none);
  OverrideRecord added = *none;
  // Covers the opposite direction: a decision signed without an expiry cannot be given one later.
  added.expires_at = a->authorized_at;
  EXPECT_FALSE(verify_strict(none->signature, agent.public_key(), *override_signing_payload(added)));
}

TEST(PseudoAgent, InputErrorsComeBeforeAnySigning) {
  PseudoAgent agent(HumanOrigin{"alice", "supervisor", std::nullopt}, keys(1));
  // Capability names are matched exactly, including case, and an empty name is reported like any
  // other unknown one.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"LLM_CALL", std::nullopt}, {"Llm_call", std::nullopt}, {"teleport", std::nullopt}, {"", std::nullopt}};
  for (const auto& [cap, expiry] : cases) {
    auto r = agent.override_block(cap, "x", expiry);
    ASSERT_FALSE(r) << cap;
    EXPECT_EQ(r.error(), "unknown capability: '" + cap + "'");
  }
  // Uses a valid capability, so that the expiry is what gets refused.
  auto bad_expiry = agent.override_block("tool_call", "x", std::string_view("tomorrow"));
  ASSERT_FALSE(bad_expiry);
  // Only the prefix is fixed; the rest is the date parser's own explanation.
  EXPECT_TRUE(bad_expiry.error().starts_with("invalid expires_at: ")) << bad_expiry.error();
  auto empty = agent.approve_escalation("", "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "agent ID must not be empty");
  auto ok = agent.approve_escalation("agent-7", "checked");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->conditions, "checked");
  EXPECT_EQ(ok->hold_id.size(), 36u);
  EXPECT_TRUE(verify_strict(ok->signature, agent.public_key(), *escalation_signing_payload(*ok, "agent-7")));
  // The agent id is handed to the payload beside the record, and it is signed, so an approval for
  // agent-7 does not verify for agent-8.
  EXPECT_FALSE(verify_strict(ok->signature, agent.public_key(), *escalation_signing_payload(*ok, "agent-8")));
}

TEST(PseudoAgent, RevokesOnlyTheActiveDelegationsTheOriginIssued) {
  common::async::ManualClock clock(at(1'740'830'400));
  const auto now = UtcDateTime::from_system(clock.system_now());
  chain::DelegationChain chain(keys(9));
  // Leaves the expiry unset, which means the delegation does not lapse; the rows that need one set
  // it before the record is accepted.
  auto record = [&](std::string id, std::string delegator, std::optional<std::string> parent) {
    records::DelegationRecord r;
    r.delegation_id = std::move(id);
    r.delegator = std::move(delegator);
    r.delegate = "x";
    r.parent_delegation_id = std::move(parent);
    r.created_at = now;
    return r;
  };
  chain.accept(record("d1", "alice", std::nullopt));
  auto expired = record("d2", "alice", std::nullopt);
  // Lapsed by one nanosecond, just enough to count as inactive and be passed over.
  expired.expires_at = now.plus(-1ns);
  chain.accept(expired);
  auto at_now = record("d3", "alice", std::nullopt);
  at_now.expires_at = now;  // an expiry equal to now is still active
  chain.accept(at_now);
  // Issued by somebody else, but a child of d1, so it falls with its parent.
  chain.accept(record("d4", "bob", "d1"));
  chain.accept(record("d5", "alice", "d1"));  // revoked by d1's cascade first
  // Differs from the origin's name in case alone, and so belongs to a different issuer.
  chain.accept(record("d6", "Alice", std::nullopt));
  PseudoAgent agent(HumanOrigin{"alice", "supervisor", std::nullopt}, keys(1), &clock);
  auto ids = agent.revoke_all_delegations(chain);
  ASSERT_TRUE(ids) << ids.error().message();
  // The order is d1, then its children d4 and d5, then d3. The id d5 is listed once, although it
  // is reached both through its parent and through its issuer.
  EXPECT_EQ(*ids, (std::vector<std::string>{"d1", "d4", "d5", "d3"}));
  EXPECT_FALSE(chain.records().at("d2").revoked);
  EXPECT_FALSE(chain.records().at("d6").revoked);
  // A second call finds nothing active left and succeeds with an empty list.
  EXPECT_TRUE(agent.revoke_all_delegations(chain)->empty());
}

TEST(TrustClock, MintsOnceVerifiableTokensWithinTheWindow) {
  common::async::ManualClock clock(at(1'740'830'400));
  auto tc = TrustClock::with_signing_key(keys(2), {.freshness_window = 30s, .clock = &clock});
  auto token = tc->mint();
  ASSERT_TRUE(token) << token.error().message();
  // A successful verification returns the signed instant and uses up the nonce, so the same token
  // is refused on the next line.
  EXPECT_EQ(*tc->verify(*token), UtcDateTime::from_system(clock.system_now()));
  EXPECT_EQ(tc->verify(*token).error().message(),
            "trust-clock token unverifiable: nonce freshness check failed: nonce replay detected");

  // Exactly the window old verifies; one nanosecond more is stale, and a
  // token as far ahead of now likewise.
  struct Case {
    std::chrono::nanoseconds age;
    const char* error;  // nullptr: verifies
  };
  const Case cases[] = {
      {30s, nullptr},
      {30s + 1ns, "trust-clock token unverifiable: token instant is stale: age 30s exceeds max 30s"},
      {95s, "trust-clock token unverifiable: token instant is stale: age 95s exceeds max 30s"},
      {-30s, nullptr},
      {-30s - 1ns, "trust-clock token unverifiable: token instant is in the future: 30s ahead of now"},
  };
  // Each row mints on one clock and verifies on another set to the start plus the age; a negative
  // age puts the token in the verifier's future. The messages give whole seconds, so 30s + 1ns is
  // reported as 30s although it is over the limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    common::async::ManualClock minting(at(1'740'830'400));
    auto minter = TrustClock::with_signing_key(keys(2), {.clock = &minting});
    auto t = *minter->mint();
    // The age is in nanoseconds, while the clock's own tick may be coarser on some platforms, so
    // the conversion has to be explicit.
    common::async::ManualClock checking(at(1'740'830'400) + std::chrono::duration_cast<common::async::SystemTime::duration>(c.age));
    auto checker = TrustClock::verifier_only(keys(2).public_key(), {.freshness_window = 30s, .clock = &checking});
    auto verdict = checker->verify(t);
    if (c.error) {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error().message(), c.error);
      // A recorded nonce would turn the second answer into a replay message. Getting the same text
      // again shows that the instant is judged first.
      EXPECT_TRUE(checker->verify(t).error().message() == c.error);  // the nonce was never recorded
    } else {
      EXPECT_TRUE(verdict) << verdict.error().message();
    }
  }
}

TEST(TrustClock, VerifierOnlyAndForeignTokensAreRefused) {
  common::async::ManualClock clock(at(1'740'830'400));
  auto verifier = TrustClock::verifier_only(keys(2).public_key(), {.clock = &clock});
  // Holding just a public key, this clock can check tokens but not issue them.
  EXPECT_FALSE(verifier->can_mint());
  EXPECT_EQ(verifier->mint().error().message(),
            "trust-clock token unverifiable: verifier-only clock cannot mint a token");
  auto foreign = TrustClock::with_signing_key(keys(3), {.clock = &clock});
  auto token = *foreign->mint();
  auto refused = verifier->verify(token);
  ASSERT_FALSE(refused);
  // Fixes the prefix and leaves the signature library's detail open.
  EXPECT_TRUE(refused.error().message().starts_with("trust-clock token unverifiable: signature check failed: signature error"))
      << refused.error().message();
  // The forged token's nonce was not recorded: the genuine owner still
  // verifies it once.
  EXPECT_TRUE(foreign->verify(token));
  auto tampered = *foreign->mint();
  // One nanosecond stays well inside the window, so what refuses the token is the signature over
  // its instant.
  tampered.instant = tampered.instant.plus(1ns);
  EXPECT_EQ(foreign->verify(tampered).error().kind(), OvexError::Kind::TrustClockUnverifiable);
}

// Verifying has to check and record a nonce as one step; otherwise two threads could both accept
// the same token.
TEST(TrustClock, ConcurrentMintAndVerifyAcceptEachTokenOnce) {
  auto tc = TrustClock::with_signing_key(keys(4), {});
  std::vector<TrustClockToken> tokens;
  // Guards the token list alone; the counters are atomic, and minting and verifying stay outside
  // the lock so that they really overlap.
  std::mutex mu;
  std::atomic<int> first_ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto token = tc->mint();
        ASSERT_TRUE(token);
        if (tc->verify(*token)) ++first_ok;
        std::lock_guard lock(mu);
        tokens.push_back(*token);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Eight threads with 50 tokens each make 400 first verifications, and each must succeed.
  EXPECT_EQ(first_ok.load(), 400);
  std::atomic<int> replays_ok{0};
  // The joined threads are removed so that the vector can be filled again.
  threads.clear();
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Read without the lock, because the writers have been joined and nothing changes the list
      // any more.
      for (const auto& token : tokens) {
        if (tc->verify(token)) ++replays_ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each of the eight threads tries all 400 tokens, and none of these 3200 attempts may pass.
  EXPECT_EQ(replays_ok.load(), 0);
}

}  // namespace
}  // namespace quorvel::ovex::human
