// ShadowEnforcer: tries a candidate verification configuration (the shadow)
// beside the live one (the production) before switching over. Every action
// is judged by the verification gradient under both; the caller gets the
// production verdict and the pair goes into a bounded history, oldest
// first, from which `report` tells how often the two disagreed.
//
//   ShadowEnforcer e(*VerificationConfig::create(0.80, 0.95, false),
//                    *VerificationConfig::create(0.50, 0.70, false), 0);   // 0: 10000 records
//   Verdict v = co_await e.evaluate(ShadowAction::LlmCall, TrustLevel::Supervised,
//                                   {30, 0, 0, 0}, ShadowEnforcer::kDefaultLimits);
//   // v.kind == AutoApproved; the record holds the shadow's Flagged, divergent
//   ShadowReport r = co_await e.report();   // total 1, divergent 1, Revert
//   co_await e.promote();                   // production := shadow, history emptied
//
// Two asynchronous reader-writer locks order the work: the production lock
// (evaluate reads it for the production verdict only; promote writes it)
// and the records lock (report and records read; evaluate's append,
// clear_records and promote write). promote takes the production lock and
// then, holding it, the records lock; nothing else holds both, so no wait
// cycle can form. An evaluate that read the production configuration
// before a concurrent promote may append its record, with the old verdict,
// after promote emptied the history. A record is appended whole under the
// records lock, so readers never see half of one.
//
// Thread-safe: every operation may run on any thread and any runtime; the
// object must outlive its operations (hold it in a shared_ptr). Nothing
// fails once the arguments are accepted. The clock gives the records'
// timestamps and must outlive the enforcer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/rw_lock.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/trust/verification_gradient.hpp"

namespace quorvel::tamrix::trust {

// The kinds of action judged, each standing for the capability the
// gradient checks: LlmCall, UserInteraction and PolicyDecision need
// llm_call, ToolCall tool_call, DataAccess database_read, SubAgentSpawn
// delegation.
enum class ShadowAction : std::uint8_t { LlmCall, ToolCall, DataAccess, SubAgentSpawn, UserInteraction, PolicyDecision };

// "llm_call", "tool_call", "data_access", "sub_agent_spawn",
// "user_interaction", "policy_decision".
std::string_view shadow_action_name(ShadowAction action) noexcept;
// The action of exactly that name (case-sensitive, untrimmed), or nullopt.
std::optional<ShadowAction> shadow_action_from_name(std::string_view name) noexcept;
Capability shadow_action_capability(ShadowAction action) noexcept;

struct ShadowRecord {
  ShadowAction action = ShadowAction::LlmCall;
  TrustLevel trust_level = TrustLevel::Untrusted;
  Verdict production;
  Verdict shadow;
  bool divergent = false;  // the verdicts' kinds differ
  common::time::UtcDateTime timestamp;
};

enum class ShadowRecommendation : std::uint8_t { Promote, Keep, Revert };
// "Promote", "Keep", "Revert".
std::string_view recommendation_name(ShadowRecommendation r) noexcept;

struct ShadowReport {
  std::uint64_t total_evaluated = 0;
  std::uint64_t divergent_count = 0;
  double divergence_rate = 0.0;
  // Shares of all records that diverged with a less / more severe shadow verdict.
  double lenient_rate = 0.0;
  double stricter_rate = 0.0;
  // Rate below 0.05 Promote, up to 0.20 inclusive Keep, above it Revert.
  ShadowRecommendation recommendation = ShadowRecommendation::Promote;
};

class ShadowEnforcer {
 public:
  static constexpr std::size_t kDefaultMaxRecords = 10000;
  // LLM calls, tool calls, tokens, seconds.
  static constexpr ResourceBudget kDefaultLimits{50, 20, 100000, 300};

  // max_records 0 means kDefaultMaxRecords. Room for min(max_records,
  // 1024) records is taken now; the history grows past that as needed.
  ShadowEnforcer(VerificationConfig production, VerificationConfig shadow, std::size_t max_records,
                 const common::async::Clock& clock = common::async::system_clock());

  std::size_t max_records() const noexcept { return max_records_; }

  // The production verdict; the record of both verdicts is appended, the
  // oldest dropped once max_records are held.
  boost::asio::awaitable<Verdict> evaluate(ShadowAction action, TrustLevel level, ResourceUsage used,
                                           ResourceBudget limits);
  // The figures over the records held now.
  boost::asio::awaitable<ShadowReport> report();
  // Copies of the records held now, oldest first.
  boost::asio::awaitable<std::vector<ShadowRecord>> records();
  boost::asio::awaitable<void> clear_records();
  // The production configuration becomes the shadow one, and the history
  // is emptied (its baseline changed). Always succeeds.
  boost::asio::awaitable<void> promote();

 private:
  // A ring over a vector that grows up to max_records and then overwrites
  // its oldest slot: constant-time drop and append.
  class History {
   public:
    explicit History(std::size_t bound);
    void append(ShadowRecord record);
    void clear() noexcept;
    std::size_t size() const noexcept { return slots_.size(); }
    template <class F>
    void for_each(F f) const {
      for (std::size_t i = 0, n = slots_.size(); i < n; ++i) f(slots_[(head_ + i) % n]);
    }

   private:
    std::size_t bound_;
    std::size_t head_ = 0;  // the oldest slot once the ring is full
    std::vector<ShadowRecord> slots_;
  };

  const std::size_t max_records_;
  const VerificationConfig shadow_;
  const common::async::Clock& clock_;
  common::async::AsyncRwLock production_lock_;
  VerificationConfig production_;
  common::async::AsyncRwLock records_lock_;
  History history_;
};

// The figures from the counts over `total` records (the enforcer's rule).
ShadowReport shadow_report_of(std::uint64_t total, std::uint64_t divergent, std::uint64_t lenient,
                              std::uint64_t stricter) noexcept;

}  // namespace quorvel::tamrix::trust
