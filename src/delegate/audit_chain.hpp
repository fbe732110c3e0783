// AuditChainEngine: the one append-only, hash-chained audit spine of
// delegated execution. Every accepted lifecycle step (lifecycle.hpp), every
// egress decision and every posture downgrade of a governed runtime
// (egress.hpp) is one LedgerEntry on it, its content the Evidence variant
// holding the JSON value that was recorded.
//
//   auto chain = AuditChainEngine::in_memory({.spec_version = "delegate-1.0"});
//   auto entry = chain->record(content);   // the entry as the ledger stored it
//   auto head = chain->head();             // the newest entry, none when empty
//
// The engine holds no entries: the ledger owns them and assigns each its
// id, sequence, hash link and own hash (ovex/ledger/ledger.hpp). record
// reads the entry back by the id the ledger returned, so the caller sees
// exactly what is stored; a ledger that reports an append it cannot return
// is Internal "ledger reported entry <id> appended but it is not
// retrievable", and that entry, if it exists, stays. head reads the
// ledger's export back through the ledger-entry reader and takes its last
// element (Serialization "<reason> at line L column C" when it does not
// read back); after the retention bound evicts old entries it is still the
// newest one, its sequence counting on. Ledger errors pass unchanged.
//
// Thread safety: the engine takes no lock of its own; the ledger serialises
// appends and reads. Another holder may append between record's append and
// its read-back, which is by id and so unaffected. Share the engine through
// std::shared_ptr: a lifecycle and a governed runtime wired to one chain
// hold the same engine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "delegate/chain_identity.hpp"
#include "ovex/canonical.hpp"
#include "ovex/error.hpp"
#include "ovex/ledger/ledger.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::delegate {

using ovex::OvexError;
using ovex::canonical::JsonValue;
using ovex::ledger::KnowledgeLedger;
using ovex::ledger::LedgerIntegrity;
using ovex::records::LedgerEntry;

class AuditChainEngine {
 public:
  AuditChainEngine(ChainIdentity identity, std::shared_ptr<KnowledgeLedger> ledger)
      : identity_(std::move(identity)), ledger_(std::move(ledger)) {}

  // An engine over a new, empty InMemoryLedger keeping `max_entries`.
  static std::shared_ptr<AuditChainEngine> in_memory(
      ChainIdentity identity, std::size_t max_entries = ovex::ledger::InMemoryLedger::kDefaultMaxEntries);

  Result<LedgerEntry, OvexError> record(JsonValue content) const;
  Result<std::optional<LedgerEntry>, OvexError> head() const;
  // The ledger's own walk, unchanged.
  Result<LedgerIntegrity, OvexError> verify_integrity() const { return ledger_->verify_integrity(); }

  const ChainIdentity& identity() const noexcept { return identity_; }
  const std::shared_ptr<KnowledgeLedger>& ledger() const noexcept { return ledger_; }

 private:
  const ChainIdentity identity_;
  const std::shared_ptr<KnowledgeLedger> ledger_;
};

}  // namespace quorvel::delegate
