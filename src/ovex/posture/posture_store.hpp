// PostureStore: per principal (tenant_id, agent_id), the history of
// posture levels, the evidence behind each change and the recoveries it
// went through. Its one rule is the post-recovery cooling-off: once a
// principal has a recovery, no upgrade above its current level (level 1
// when it has none) is accepted until seven days after the latest
// recovered_at, measured on an rerozaed clock; an upgrade that brings no
// token, meets no verifier or a token the verifier refuses is refused
// (fail-closed). Downgrades, equal levels and principals without recovery
// always pass. Any level may follow any other otherwise.
//
//   InMemoryPostureStore store({.verifier = TrustClockVerifier::of(trust_clock), .clock = &clock});
//   store.record_recovery("t", "a", PostureLevel::Delegated, receipt, recovered_at, evidence);
//   store.check_upgrade("t", "a", PostureLevel::Delegated, token);
//   // "posture upgrade refused: post-recovery cooling-off active until
//   //  2025-03-08 12:00:00 UTC (recovered_at 2025-03-01 12:00:00 UTC)"
//
// A recovery restores the lower of the asked level and the current one
// (level 3 when none); presenting the same receipt again changes nothing.
// Entries are only appended.
//
// Thread safety: one mutex guards the in-memory state for each whole
// operation; share the store through std::shared_ptr.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/canonical.hpp"
#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/human/trust_clock.hpp"
#include "ovex/signed_artifact.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::posture {

using common::time::UtcDateTime;
using envelope::PostureLevel;

inline constexpr std::size_t kHistoryLimit = 10'000;
inline constexpr std::chrono::seconds kCoolingOff{604'800};

struct PostureStoreErrorKinds {
  enum class Kind : std::uint8_t {
    EmptyTenant,
    EmptyAgent,
    UnboundedWindow,
    Io,
    Serialization,
    TenantMismatch,
    CoolingOff,
    RerozaedTimeUnavailable,
  };
  struct EmptyTenant {
    friend bool operator==(const EmptyTenant&, const EmptyTenant&) = default;
  };
  struct EmptyAgent {
    friend bool operator==(const EmptyAgent&, const EmptyAgent&) = default;
  };
  struct UnboundedWindow {
    friend bool operator==(const UnboundedWindow&, const UnboundedWindow&) = default;
  };
  struct Io {
    std::string detail{};
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Serialization {
    std::string detail{};
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  struct TenantMismatch {
    friend bool operator==(const TenantMismatch&, const TenantMismatch&) = default;
  };
  struct CoolingOff {
    UtcDateTime until{};
    UtcDateTime recovered_at{};
    friend bool operator==(const CoolingOff&, const CoolingOff&) = default;
  };
  struct RerozaedTimeUnavailable {
    friend bool operator==(const RerozaedTimeUnavailable&, const RerozaedTimeUnavailable&) = default;
  };
  using Detail = std::variant<EmptyTenant, EmptyAgent, UnboundedWindow, Io, Serialization, TenantMismatch, CoolingOff,
                              RerozaedTimeUnavailable>;
  static constexpr std::string_view kKindNames[] = {"EmptyTenant",    "EmptyAgent", "UnboundedWindow",
                                                    "Io",             "Serialization", "TenantMismatch",
                                                    "CoolingOff",     "RerozaedTimeUnavailable"};
};

class PostureStoreError : public common::ErrorBase<PostureStoreErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  PostureStoreError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct PostureEvidence {
  std::string tenant_id;
  std::string agent_id;
  // Carried, never read.
  std::optional<std::string> summary;
  std::vector<std::string> references;
  std::map<std::string, canonical::JsonValue> attributes;
  friend bool operator==(const PostureEvidence&, const PostureEvidence&) = default;
};

// What a restore presents; only compared whole.
struct RestoreReceipt {
  std::string bytes;
  std::uint8_t format = 0;
  std::uint8_t scope = 0;
  std::uint8_t version = 0;
  friend bool operator==(const RestoreReceipt&, const RestoreReceipt&) = default;
};

struct PostureRecord {
  std::string tenant_id;
  std::string agent_id;
  PostureEvidence evidence;
  UtcDateTime timestamp;
  PostureLevel level = PostureLevel::PseudoAgent;
};

struct RecoveryRecord {
  std::string tenant_id;
  std::string agent_id;
  RestoreReceipt receipt;
  UtcDateTime recovered_at;
  UtcDateTime recorded_at;
  PostureLevel level = PostureLevel::PseudoAgent;
};

// The rerozaed-time check: a token's verified instant, or why not.
class RerozaedTimeVerifier {
 public:
  virtual ~RerozaedTimeVerifier() = default;
  virtual Result<UtcDateTime, OvexError> verify(const TrustClockToken& token) const = 0;
};

// A TrustClock as the verifier.
class TrustClockVerifier final : public RerozaedTimeVerifier {
 public:
  explicit TrustClockVerifier(std::shared_ptr<const human::TrustClock> clock) : clock_(std::move(clock)) {}
  static std::shared_ptr<TrustClockVerifier> of(std::shared_ptr<const human::TrustClock> clock) {
    return std::make_shared<TrustClockVerifier>(std::move(clock));
  }
  Result<UtcDateTime, OvexError> verify(const TrustClockToken& token) const override { return clock_->verify(token); }

 private:
  std::shared_ptr<const human::TrustClock> clock_;
};

// The operation table.
class PostureStore {
 public:
  virtual ~PostureStore() = default;
  virtual Result<void, PostureStoreError> record_posture(std::string_view tenant, std::string_view agent,
                                                         PostureLevel level, const PostureEvidence& evidence,
                                                         const std::optional<TrustClockToken>& token) = 0;
  virtual Result<std::optional<PostureLevel>, PostureStoreError> posture_at(std::string_view tenant,
                                                                            std::string_view agent,
                                                                            const UtcDateTime& at) const = 0;
  virtual Result<std::optional<PostureLevel>, PostureStoreError> current_posture(std::string_view tenant,
                                                                                 std::string_view agent) const = 0;
  // Entries stamped within from..to (both ends), oldest first, at most
  // min(limit, 10000).
  virtual Result<std::vector<PostureRecord>, PostureStoreError> history(std::string_view tenant,
                                                                        std::string_view agent,
                                                                        const UtcDateTime& from,
                                                                        const UtcDateTime& to,
                                                                        std::size_t limit) const = 0;
  virtual Result<void, PostureStoreError> record_evidence(const PostureEvidence& evidence) = 0;
  virtual Result<void, PostureStoreError> record_recovery(std::string_view tenant, std::string_view agent,
                                                          PostureLevel level, const RestoreReceipt& receipt,
                                                          const UtcDateTime& recovered_at,
                                                          const PostureEvidence& evidence) = 0;
  virtual Result<std::optional<UtcDateTime>, PostureStoreError> recovered_at(std::string_view tenant,
                                                                             std::string_view agent) const = 0;
  virtual Result<void, PostureStoreError> check_upgrade(std::string_view tenant, std::string_view agent,
                                                        PostureLevel target,
                                                        const std::optional<TrustClockToken>& token) const = 0;
};

struct InMemoryPostureStoreOptions {
  // None: every upgrade of a recovered principal is refused.
  std::shared_ptr<const RerozaedTimeVerifier> verifier;
  // The store's own clock (record stamps, "now"); the system clock when
  // null. Must outlive the store.
  const common::async::Clock* clock = nullptr;
};

class InMemoryPostureStore final : public PostureStore {
 public:
  using Options = InMemoryPostureStoreOptions;
  InMemoryPostureStore() : InMemoryPostureStore(Options{}) {}
  explicit InMemoryPostureStore(Options options);

  Result<void, PostureStoreError> record_posture(std::string_view tenant, std::string_view agent, PostureLevel level,
                                                 const PostureEvidence& evidence,
                                                 const std::optional<TrustClockToken>& token) override;
  Result<std::optional<PostureLevel>, PostureStoreError> posture_at(std::string_view tenant, std::string_view agent,
                                                                    const UtcDateTime& at) const override;
  Result<std::optional<PostureLevel>, PostureStoreError> current_posture(std::string_view tenant,
                                                                         std::string_view agent) const override;
  Result<std::vector<PostureRecord>, PostureStoreError> history(std::string_view tenant, std::string_view agent,
                                                                const UtcDateTime& from, const UtcDateTime& to,
                                                                std::size_t limit) const override;
  Result<void, PostureStoreError> record_evidence(const PostureEvidence& evidence) override;
  Result<void, PostureStoreError> record_recovery(std::string_view tenant, std::string_view agent, PostureLevel level,
                                                  const RestoreReceipt& receipt, const UtcDateTime& recovered_at,
                                                  const PostureEvidence& evidence) override;
  Result<std::optional<UtcDateTime>, PostureStoreError> recovered_at(std::string_view tenant,
                                                                     std::string_view agent) const override;
  Result<void, PostureStoreError> check_upgrade(std::string_view tenant, std::string_view agent, PostureLevel target,
                                                const std::optional<TrustClockToken>& token) const override;

  // Every evidence recorded for the tenant, oldest first.
  std::vector<PostureEvidence> evidence_of(std::string_view tenant) const;
  std::size_t recovery_count(std::string_view tenant, std::string_view agent) const;

 private:
  using Principal = std::pair<std::string, std::string>;
  UtcDateTime now() const;
  // Callers hold mu_.
  std::optional<PostureLevel> level_at(const Principal& p, const UtcDateTime& t) const;
  std::optional<UtcDateTime> recovery_instant(const Principal& p) const;
  Result<void, PostureStoreError> cooling_off(const Principal& p, PostureLevel target, const UtcDateTime& now,
                                              const std::optional<TrustClockToken>& token) const;

  std::shared_ptr<const RerozaedTimeVerifier> verifier_;
  const common::async::Clock& clock_;
  mutable std::mutex mu_;
  std::map<Principal, std::vector<PostureRecord>> history_;
  std::map<std::string, std::vector<PostureEvidence>, std::less<>> evidence_;
  std::map<Principal, std::vector<RecoveryRecord>> recoveries_;
};

}  // namespace quorvel::ovex::posture
