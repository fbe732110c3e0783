// EntryStore: the retained entries of an InMemoryLedger without a heap
// object per entry. An entry's fixed fields (sequence, stamp, link, own
// hash, content kind) sit in a slot of a chunked array; the variable part
// of its pre-image (id, actor and the content's anchor JSON, written once
// when it was appended) is copied into a chunked byte arena, and the
// content is parsed back from those bytes only when the entry is read.
// The rest of the pre-image is the fixed fields' text, cheaper to write
// again when verifying than to keep (it is most of the bytes). Evicting
// the oldest entry frees nothing until a whole chunk is dead, and dropping
// the store frees a few chunks instead of every entry's strings and trees.
//
// A trust block's pre-image holds its record's JSON form, not the block,
// so a block entry keeps the block itself beside its slot. An entry whose
// pre-image cannot be written (only a test edit makes one) keeps its whole
// LedgerEntry beside its slot instead of bytes.
//
//   EntryStore store;
//   store.push(slot, id, actor, json);   // the three copied into the arena
//   LedgerEntry e = store.entry(0);      // id and content read back
//   store.pop_front();
//
// Thread safety: none of its own. The ledger's lock guards it: const
// members may run at once from many threads, a mutating one alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "ovex/canonical.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::ledger {

struct EntrySlot {
  // The id, the actor and the content's anchor JSON, one after another in
  // the store's arena (null and sizes 0 for an unwritable entry).
  const char* data = nullptr;
  std::size_t id_size = 0;
  std::size_t actor_size = 0;
  std::size_t content_size = 0;
  std::uint64_t sequence = 0;
  records::UtcDateTime timestamp;
  records::Digest entry_hash{};
  records::Digest prev_entry_hash{};
  bool has_prev = false;
  bool unwritable = false;
  records::LedgerContent::Kind kind = records::LedgerContent::Kind::Evidence;

  // The fixed fields of an entry given whole; no bytes in the arena yet.
  static EntrySlot fixed_fields_of(const records::LedgerEntry& e);

  std::string_view id() const noexcept { return {data, id_size}; }
  std::string_view actor() const noexcept { return {data + id_size, actor_size}; }
  std::string_view content_json() const noexcept { return {data + id_size + actor_size, content_size}; }
};

class EntryStore {
 public:
  EntryStore() = default;
  EntryStore(const EntryStore&) = delete;
  EntryStore& operator=(const EntryStore&) = delete;

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const EntrySlot& operator[](std::size_t i) const noexcept {
    const std::size_t k = head_ + i;
    return slots_[k / kSlotsPerBlock][k % kSlotsPerBlock];
  }
  const EntrySlot& back() const noexcept { return (*this)[count_ - 1]; }

  // Entry i's id.
  std::string_view id(std::size_t i) const;

  // Appends an entry: `slot`'s fixed fields, pointing at copies of `id`,
  // `actor` and `content_json`. `block`, moved from, is the record of a
  // trust block entry.
  void push(EntrySlot slot, std::string_view id, std::string_view actor, std::string_view content_json,
            records::BoxedTrustBlock* block = nullptr);
  // Appends an entry whose pre-image cannot be written, held whole.
  void push_unwritable(records::LedgerEntry entry);
  void pop_front();
  void clear();

  // Entry i as a record: the id and content read back from its bytes. The
  // bytes are the store's own writing, so reading them fails only if
  // memory was overwritten; the content is then null. With `take_held`, a
  // content held for entry i (below) is moved out instead, once.
  records::LedgerEntry entry(std::size_t i, bool take_held = false) const;

  // Holds `content`, the value the newest entry's bytes were written from,
  // so that reading back the entry just appended (as the audit chain does
  // after every append) takes it instead of parsing the bytes again.
  // Returns what was held before, for the caller to drop outside its lock.
  canonical::JsonValue hold_newest_content(canonical::JsonValue content);

 private:
  // Small first chunks, doubling to the largest: a ledger bounded at a
  // few entries, of which a process may hold many, stays a few kilobytes.
  static constexpr std::size_t kSlotsPerBlock = 128;
  static constexpr std::size_t kFirstChunkBytes = 4 * 1024;
  static constexpr std::size_t kLargestChunkBytes = 256 * 1024;

  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
    std::size_t live = 0;  // entries whose pre-image is here
  };

  char* allocate(std::size_t n);
  std::uint64_t absolute(std::size_t i) const noexcept { return popped_ + i; }

  std::deque<std::unique_ptr<EntrySlot[]>> slots_;
  std::size_t head_ = 0;   // the first live slot in slots_.front()
  std::size_t count_ = 0;
  std::uint64_t popped_ = 0;  // entries ever removed from the front
  std::deque<Chunk> chunks_;
  // By absolute position (entries ever pushed before it).
  std::map<std::uint64_t, records::BoxedTrustBlock> blocks_;
  std::map<std::uint64_t, records::LedgerEntry> unwritable_;
  // The held content and its entry's absolute position. Readers, which
  // may run at once, take it under held_mutex_; mutating members run
  // alone and touch it without.
  static constexpr std::uint64_t kNoneHeld = ~std::uint64_t{0};
  mutable std::mutex held_mutex_;
  mutable canonical::JsonValue held_;
  mutable std::uint64_t held_at_ = kNoneHeld;
};

}  // namespace quorvel::ovex::ledger
