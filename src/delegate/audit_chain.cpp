/*
 * Appends JSON evidence to a shared ledger and returns entries as the ledger holds them, keeping
 * no copy of its own. A failed append or export returns its error at once.
 */
#include "delegate/audit_chain.hpp"

namespace quorvel::delegate {

using ovex::records::LedgerContent;

std::shared_ptr<AuditChainEngine> AuditChainEngine::in_memory(ChainIdentity identity, std::size_t max_entries) {
  return std::make_shared<AuditChainEngine>(
      std::move(identity), std::make_shared<ovex::ledger::InMemoryLedger>(
                               ovex::ledger::InMemoryLedger::Options{.max_entries = max_entries}));
}

Result<LedgerEntry, OvexError> AuditChainEngine::record(JsonValue content) const {
  QV_TRY_ASSIGN(std::string id, ledger_->append(LedgerContent{LedgerContent::Evidence{std::move(content)}}));
  std::optional<LedgerEntry> stored = ledger_->get_entry(id);
  if (!stored) {
    return Err(OvexError(OvexError::Internal{"ledger reported entry " + id + " appended but it is not retrievable"}));
  }
  return std::move(*stored);
}

Result<std::optional<LedgerEntry>, OvexError> AuditChainEngine::head() const {
  // The whole ledger is exported and parsed to reach one entry, so the cost grows with the entries
  // kept.
  QV_TRY_ASSIGN(std::string text, ledger_->export_json());
  auto entries = ovex::records::read_ledger_export(text);
  if (!entries) return Err(ovex::serialization_error(entries.error()));
  // An empty ledger is a success without a value; back() needs at least one element.
  if (entries->empty()) return std::optional<LedgerEntry>();
  return std::optional<LedgerEntry>(std::move(entries->back()));
}

}  // namespace quorvel::delegate
