// ConfirmLedger: the only gate between a distillation outcome and the
// durable store. Staging asks governance how "rag_ingest_confirm" is
// classified for the distiller's role address, requires the held zone,
// files a held action in the ledger's own hold queue and keeps the outcome
// in memory; a confirm by a named principal re-checks the clearance,
// approves the held action and appends an immutable LedgerEntry. Only a
// confirmed entry lets the store write land rows.
//
//   ConfirmLedger ledger(*governance::Address::parse("D1-R1"));
//   co_await ledger.stage(request);                        // verdict, or a refusal
//   auto entry = co_await ledger.confirm(id, "  reviewer  ");   // confirmed_by "reviewer"
//   ledger.entry(id);                                      // a copy of that entry
//
// The ledger lives in memory only; entries are appended, never changed or
// removed, and keep no hash chain. Confirming an ingest again returns the
// entry recorded the first time, whoever confirms.
//
// Thread safety: all members may be called from any thread at once. One
// mutex guards entries, index and staged; the hold queue has its own lock.
// Confirm takes the ledger mutex and, under it, the hold queue's lock;
// staging takes the hold queue's lock, releases it, and only then the
// ledger mutex, so the two are never taken in the other order. No lock is
// held while governance decides, and none across a suspension.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "governance/address.hpp"
#include "governance/evaluation.hpp"
#include "governance/store/governance_stores.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"

namespace quorvel::tools::distill {

inline constexpr std::string_view kIngestConfirmAction = "rag_ingest_confirm";

struct Sensitivity {
  std::set<std::string> compartments;  // ascending byte order
  ClassificationLevel level = ClassificationLevel::TopSecret;
};

// What a confirm must be cleared for.
struct ClearanceEvaluation {
  Sensitivity sensitivity;
  ClassificationLevel who = ClassificationLevel::Public;
  ClassificationLevel subtree_classification = ClassificationLevel::TopSecret;
};

// Not satisfied when who is below the higher of the level and the subtree
// classification, or when that requirement is secret or above and any
// compartment is named; otherwise satisfied.
bool clearance_satisfied(const ClearanceEvaluation& evaluation) noexcept;

struct StageRequest {
  std::string ingest_id;
  std::vector<DistilledChunk> chunks;
  std::vector<ClusterDescription> descriptions;
  ClearanceEvaluation evaluated;
};

struct LedgerEntry {
  std::string ingest_id;
  std::string confirmed_by;  // trimmed of white space
  ClearanceEvaluation evaluated;
  LedgerDisposition disposition = LedgerDisposition::Confirmed;
  governance::GradientZone verdict_zone = governance::GradientZone::Held;
};

// The principal trimmed of white space, once validate_principal_identifier
// finds it names somebody; else LedgerPrincipalRefused with the reason.
Result<std::string, DistillError> checked_principal(std::string_view principal);

// The governance decision on (action, role address text).
using ActionDecision =
    std::function<governance::GovernanceVerdict(std::string_view action, std::string_view role_address)>;

// evaluate_against_envelope against an unconstrained envelope (no
// dimension set, a fresh id, "virn-governance", now) with an empty context:
// a never-delegated action such as "rag_ingest_confirm" lands in the held
// zone.
governance::GovernanceVerdict unconstrained_decision(std::string_view action, std::string_view role_address);

class ConfirmLedger {
 public:
  // An empty ledger for `role_address`; `decide` answers governance (a test
  // may answer another zone); the hold queue's first id is 1.
  explicit ConfirmLedger(governance::Address role_address, ActionDecision decide = unconstrained_decision);

  ConfirmLedger(const ConfirmLedger&) = delete;
  ConfirmLedger& operator=(const ConfirmLedger&) = delete;

  // In order: the clearance rule (LedgerClearanceRefused); the decision,
  // whose zone must be held (GovernanceVerificationFailed "durable ingest
  // write for action 'rag_ingest_confirm' resolved to zone '<zone>', ...");
  // a pending held action filed in the hold queue (its refusal:
  // GovernanceVerificationFailed "hold-queue store failed: ..."); then the
  // request staged under its id, replacing one staged there. The verdict.
  // A refusal changes nothing.
  boost::asio::awaitable<Result<governance::GovernanceVerdict, DistillError>> stage(StageRequest request);

  // In order: the principal as given (LedgerPrincipalRefused with the
  // reason), trimmed; under the lock: the recorded entry when the ingest
  // was confirmed before; LedgerUnknownIngest when it is not staged; the
  // clearance rule again (LedgerClearanceRefused); the held action approved
  // by the principal (GovernanceVerificationFailed "hold-queue drain failed:
  // ..."); the entry appended and the staged record dropped. A refused
  // clearance or drain leaves the ingest staged.
  boost::asio::awaitable<Result<LedgerEntry, DistillError>> confirm(std::string ingest_id, std::string confirmed_by);

  // A copy of the recorded entry; nothing for an ingest never confirmed
  // (a staged one included).
  std::optional<LedgerEntry> entry(std::string_view ingest_id) const;
  // The number of recorded entries (confirmed ingests).
  std::size_t entry_count() const;

  const governance::Address& role_address() const noexcept { return role_address_; }
  // The queue of held actions staging files (for inspection).
  const governance::MemoryHeldActionStore& hold_queue() const noexcept { return hold_queue_; }

 private:
  struct StagedIngest {
    StageRequest request;
    std::uint64_t held_action_id = 0;
  };

  governance::Address role_address_;
  std::string role_text_;
  ActionDecision decide_;
  governance::MemoryHeldActionStore hold_queue_;
  mutable std::mutex mutex_;
  std::vector<LedgerEntry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::map<std::string, StagedIngest, std::less<>> staged_;
};

}  // namespace quorvel::tools::distill
