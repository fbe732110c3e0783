#include "ovex/ledger/entry_store.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::ovex::ledger {

using canonical::JsonValue;
using records::LedgerContent;
using records::LedgerEntry;

// --- the store ---------------------------------------------------------------

char* EntryStore::allocate(std::size_t n) {
  if (!chunks_.empty()) {
    Chunk& last = chunks_.back();
    // Only the newest chunk can be dead while held (older ones are freed
    // as their last entry goes), and a dead one is written over.
    if (last.live == 0) last.used = 0;
    if (last.capacity - last.used >= n) {
      char* at = last.data.get() + last.used;
      last.used += n;
      return at;
    }
  }
  std::size_t capacity = chunks_.empty() ? kFirstChunkBytes : std::min(chunks_.back().capacity * 2, kLargestChunkBytes);
  capacity = std::max(capacity, n);
  Chunk fresh{std::make_unique_for_overwrite<char[]>(capacity), capacity, n, 0};
  if (!chunks_.empty() && chunks_.back().live == 0) chunks_.pop_back();
  chunks_.push_back(std::move(fresh));
  return chunks_.back().data.get();
}

std::string_view EntryStore::id(std::size_t i) const {
  const EntrySlot& slot = (*this)[i];
  return slot.unwritable ? std::string_view(unwritable_.at(absolute(i)).entry_id) : slot.id();
}

void EntryStore::push(EntrySlot slot, std::string_view id, std::string_view actor, std::string_view content_json,
                      records::BoxedTrustBlock* block) {
  const std::size_t k = head_ + count_;
  if (k == slots_.size() * kSlotsPerBlock) slots_.push_back(std::make_unique<EntrySlot[]>(kSlotsPerBlock));
  char* at = allocate(id.size() + actor.size() + content_json.size());
  // Copied before the block is moved: `actor` may be the block's own.
  std::memcpy(at, id.data(), id.size());
  std::memcpy(at + id.size(), actor.data(), actor.size());
  std::memcpy(at + id.size() + actor.size(), content_json.data(), content_json.size());
  if (block) blocks_.insert_or_assign(absolute(count_), std::move(*block));
  // Counted only once nothing can fail, so a failed push leaves dead bytes
  // and no entry.
  ++chunks_.back().live;
  slot.data = at;
  slot.id_size = id.size();
  slot.actor_size = actor.size();
  slot.content_size = content_json.size();
  slot.unwritable = false;
  slots_[k / kSlotsPerBlock][k % kSlotsPerBlock] = slot;
  ++count_;
}

EntrySlot EntrySlot::fixed_fields_of(const LedgerEntry& e) {
  EntrySlot slot;
  slot.sequence = e.sequence;
  slot.timestamp = e.timestamp;
  slot.entry_hash = e.entry_hash;
  slot.has_prev = e.prev_entry_hash.has_value();
  if (e.prev_entry_hash) slot.prev_entry_hash = *e.prev_entry_hash;
  slot.kind = e.content.kind();
  return slot;
}

void EntryStore::push_unwritable(LedgerEntry entry) {
  const std::size_t k = head_ + count_;
  if (k == slots_.size() * kSlotsPerBlock) slots_.push_back(std::make_unique<EntrySlot[]>(kSlotsPerBlock));
  EntrySlot slot = EntrySlot::fixed_fields_of(entry);
  slot.unwritable = true;
  unwritable_.emplace(absolute(count_), std::move(entry));
  slots_[k / kSlotsPerBlock][k % kSlotsPerBlock] = slot;
  ++count_;
}

JsonValue EntryStore::hold_newest_content(JsonValue content) {
  // A mutating member: it runs alone, so no reader is taking the value.
  JsonValue before = std::move(held_);
  held_ = std::move(content);
  held_at_ = absolute(count_ - 1);
  return before;
}

void EntryStore::pop_front() {
  if (count_ == 0) return;
  if (held_at_ == absolute(0)) {
    held_ = JsonValue();
    held_at_ = kNoneHeld;
  }
  const EntrySlot& slot = (*this)[0];
  if (slot.unwritable) {
    unwritable_.erase(absolute(0));
  } else {
    if (slot.kind == LedgerContent::Kind::TrustBlock) blocks_.erase(absolute(0));
    // Entries' bytes are laid down in entry order, so the oldest written
    // entry's are in the oldest chunk.
    if (--chunks_.front().live == 0 && chunks_.size() > 1) chunks_.pop_front();
  }
  ++popped_;
  --count_;
  if (++head_ == kSlotsPerBlock) {
    slots_.pop_front();
    head_ = 0;
  }
}

void EntryStore::clear() {
  held_ = JsonValue();
  held_at_ = kNoneHeld;
  slots_.clear();
  chunks_.clear();
  blocks_.clear();
  unwritable_.clear();
  popped_ += count_;
  head_ = 0;
  count_ = 0;
}

LedgerEntry EntryStore::entry(std::size_t i, bool take_held) const {
  const EntrySlot& slot = (*this)[i];
  if (slot.unwritable) return unwritable_.at(absolute(i));
  LedgerEntry e;
  e.entry_id.assign(slot.id());
  e.sequence = slot.sequence;
  if (slot.has_prev) e.prev_entry_hash = slot.prev_entry_hash;
  e.entry_hash = slot.entry_hash;
  e.timestamp = slot.timestamp;
  if (slot.kind == LedgerContent::Kind::TrustBlock) {
    e.content.value = blocks_.at(absolute(i));
    return e;
  }
  JsonValue content;
  bool taken = false;
  if (take_held) {
    std::lock_guard lock(held_mutex_);
    if (held_at_ == absolute(i)) {
      content = std::move(held_);
      held_ = JsonValue();
      held_at_ = kNoneHeld;
      taken = true;
    }
  }
  if (!taken) {
    // The writer bounded the nesting when the text was made, at the codec's
    // depth, not the general reader's.
    canonical::JsonReadOptions read;
    read.max_depth = static_cast<int>(canonical::MAX_DEPTH);
    auto parsed = canonical::parse_json(slot.content_json(), read);
    content = parsed ? std::move(*parsed) : JsonValue();
  }
  if (slot.kind == LedgerContent::Kind::Evidence) {
    e.content.value = LedgerContent::Evidence{std::move(content)};
  } else {
    e.content.value = LedgerContent::PolicyDecision{std::move(content)};
  }
  return e;
}

}  // namespace quorvel::ovex::ledger
