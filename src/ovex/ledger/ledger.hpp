// The knowledge ledger: an append-only, hash-linked list of LedgerEntry
// values (records/trust_records.hpp). Each entry carries its sequence, the
// hash of the entry before it and its own hash, so verify_integrity finds
// any later edit of a retained entry, any reordering and any removal from
// the middle.
//
//   InMemoryLedger ledger(InMemoryLedger::Options{.max_entries = 3, .clock = &clock});
//   auto id = ledger.append(LedgerContent{LedgerContent::Evidence{obj}});
//   auto verdict = ledger.verify_integrity();   // verified, entries_checked 1
//
// An entry's hash is SHA-256 of AnchorInput::canonical_form of
// (entry_id, sequence, prev hash hex or 64 "0", actor, action,
// "AUTO_APPROVED", "", "success", timestamp with six fraction digits and
// +00:00, {"content": ..., "variant": ...}); the actor is the content's
// top-level string `agent_id` (else "unknown-agent", or "policy-engine"
// for a policy decision; a trust block's agent) and the action
// "evidence_recorded", "trust_block_issued" or "policy_decision".
//
// Retention: at most max_entries are kept; an append beyond evicts the
// oldest (warning on target "ovex::ledger") and remembers its hash, which
// the oldest retained entry must then link to. The new entry is linked and
// hashed before anything is evicted, so a ledger of any bound (even 1)
// verifies after any number of appends. Sequence numbers keep counting
// across evictions and stop at 2^64-1.
//
// Storage (entry_store.hpp): each entry's id, actor and content JSON are
// written once, when it is appended, and kept as bytes beside its fixed
// fields; verify_integrity writes the rest of each pre-image from those
// fields and hashes it, and an entry read back (get_entry, entries_between,
// export_json) has its content parsed from the bytes.
//
// Thread safety: every operation may be called from any thread; appends
// are serialised by the write lock and take their sequence under it, so
// sequences follow the order of the entries (the content's JSON and the
// id are made before it). Reads share the lock; verify_integrity hashes
// the entries in parallel on the shared worker pool meanwhile and still
// reports the first broken one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/ledger/entry_store.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::ovex::ledger {

using records::Digest;
using records::LedgerContent;
using records::LedgerEntry;
using records::UtcDateTime;

inline constexpr std::string_view kLedgerTarget = "ovex::ledger";

// The verdict of verify_integrity: verified (entries_checked walked) or
// not determined (an empty ledger). Only verified is a pass.
struct LedgerIntegrity {
  enum class Status : std::uint8_t { Verified, NotDetermined };
  Status status = Status::NotDetermined;
  std::uint64_t entries_checked = 0;
  bool verified() const noexcept { return status == Status::Verified; }
  // "verified" or "not_determined".
  std::string_view status_name() const noexcept;
  friend bool operator==(const LedgerIntegrity&, const LedgerIntegrity&) = default;
};

// The operation table of a knowledge ledger.
class KnowledgeLedger {
 public:
  virtual ~KnowledgeLedger() = default;
  // The new entry's entry_id.
  virtual Result<std::string, OvexError> append(LedgerContent content) = 0;
  // A copy of the entry with this id (ids are drawn fresh for every
  // append, so there is at most one).
  virtual std::optional<LedgerEntry> get_entry(std::string_view entry_id) const = 0;
  // Copies of the entries stamped within from..to (both ends), oldest first.
  virtual std::vector<LedgerEntry> entries_between(const UtcDateTime& from, const UtcDateTime& to) const = 0;
  // The first broken link as ChainIntegrity.
  virtual Result<LedgerIntegrity, OvexError> verify_integrity() const = 0;
  // The entries as one whitespace-free JSON array.
  virtual Result<std::string, OvexError> export_json() const = 0;
};

// The hash an entry with these fields carries (the pre-image above).
Result<Digest, OvexError> compute_entry_hash(const LedgerEntry& entry);
// The pre-image itself.
Result<std::string, OvexError> entry_preimage(const LedgerEntry& entry);

// Every hash equality of the ledger: all 32 bytes, in constant time.
bool digest_equal(const Digest& a, const Digest& b) noexcept;

class InMemoryLedger final : public KnowledgeLedger {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 10'000;
  struct Options {
    std::size_t max_entries = kDefaultMaxEntries;
    // Stamps entries; the process's system clock when null. Must outlive
    // the ledger.
    const common::async::Clock* clock = nullptr;
  };

  InMemoryLedger() : InMemoryLedger(Options{}) {}
  explicit InMemoryLedger(Options options);
  InMemoryLedger(const InMemoryLedger&) = delete;
  InMemoryLedger& operator=(const InMemoryLedger&) = delete;

  // Fails with Serialization when the content has a text that is not
  // UTF-8 or nests too deep; the sequence number is then spent, nothing
  // is evicted and nothing appended.
  Result<std::string, OvexError> append(LedgerContent content) override;
  std::optional<LedgerEntry> get_entry(std::string_view entry_id) const override;
  std::vector<LedgerEntry> entries_between(const UtcDateTime& from, const UtcDateTime& to) const override;
  Result<LedgerIntegrity, OvexError> verify_integrity() const override;
  Result<std::string, OvexError> export_json() const override;

  std::size_t len() const;
  std::size_t max_entries() const noexcept { return max_entries_; }
  std::optional<Digest> last_evicted_hash() const;

  // Test access: runs `edit` on copies of the retained entries (a
  // std::vector<LedgerEntry>&, oldest first) under the write lock and
  // keeps what it leaves, hashes untouched, so a test can tamper with them
  // the way a memory fault or a bad actor would.
  template <class Edit>
  void edit_entries_for_test(Edit&& edit) {
    std::unique_lock lock(mutex_);
    std::vector<LedgerEntry> entries = entries_locked();
    edit(entries);
    replace_locked(std::move(entries));
  }

 private:
  const std::size_t max_entries_;
  const common::async::Clock& clock_;
  mutable std::shared_mutex mutex_;
  EntryStore store_;
  std::uint64_t next_sequence_ = 0;
  std::optional<Digest> last_evicted_hash_;
  std::string scratch_;  // the appends' pre-image buffer, under the write lock

  // Entry i against its predecessor (or the last evicted hash) and its own
  // hash. Under the lock, shared or not.
  Result<void, OvexError> check_entry(std::size_t i) const;
  // Copies of the entries; under the lock.
  std::vector<LedgerEntry> entries_locked() const;
  // The entries become `entries`, their pre-images written from their
  // fields; under the write lock.
  void replace_locked(std::vector<LedgerEntry> entries);
};

}  // namespace quorvel::ovex::ledger
