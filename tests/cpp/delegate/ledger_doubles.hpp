// Ledgers that misbehave the ways a real one can: an InMemoryLedger whose
// appends fail from the Nth on (a full disk, a lost store), that loses the
// entries it reports as appended, or whose export does not read back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ovex/ledger/ledger.hpp"

namespace quorvel::delegate::testing {

using ovex::OvexError;
using ovex::ledger::InMemoryLedger;
using ovex::ledger::LedgerIntegrity;
using ovex::records::LedgerContent;
using ovex::records::LedgerEntry;
using ovex::records::UtcDateTime;

class ScriptedLedger final : public ovex::ledger::KnowledgeLedger {
 public:
  struct Script {
    // Appends numbered from 1; this one and every later one fail (0: none).
    std::uint64_t fail_from = 0;
    bool lose_entries = false;  // get_entry finds nothing
    std::string export_override{};  // returned by export_json when not empty
  };
  explicit ScriptedLedger(Script script) : script_(std::move(script)) {}

  Result<std::string, OvexError> append(LedgerContent content) override {
    const std::uint64_t n = ++appends_;
    if (script_.fail_from != 0 && n >= script_.fail_from) {
      return Err(OvexError(OvexError::LedgerError{"injected append failure " + std::to_string(n)}));
    }
    return inner_.append(std::move(content));
  }
  std::optional<LedgerEntry> get_entry(std::string_view id) const override {
    if (script_.lose_entries) return std::nullopt;
    return inner_.get_entry(id);
  }
  std::vector<LedgerEntry> entries_between(const UtcDateTime& from, const UtcDateTime& to) const override {
    return inner_.entries_between(from, to);
  }
  Result<LedgerIntegrity, OvexError> verify_integrity() const override { return inner_.verify_integrity(); }
  Result<std::string, OvexError> export_json() const override {
    if (!script_.export_override.empty()) return script_.export_override;
    return inner_.export_json();
  }

  std::uint64_t appends() const { return appends_; }
  std::size_t len() const { return inner_.len(); }
  InMemoryLedger& inner() { return inner_; }

 private:
  Script script_;
  std::atomic<std::uint64_t> appends_{0};
  InMemoryLedger inner_;
};

}  // namespace quorvel::delegate::testing
