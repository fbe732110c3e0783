#include "ovex/ledger/entry_store.hpp"

#include <algorithm>
#include <charconv>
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

void EntryStore::push_unwritable(LedgerEntry entry) {
  const std::size_t k = head_ + count_;
  if (k == slots_.size() * kSlotsPerBlock) slots_.push_back(std::make_unique<EntrySlot[]>(kSlotsPerBlock));
  EntrySlot slot;
  slot.sequence = entry.sequence;
  slot.timestamp = entry.timestamp;
  slot.entry_hash = entry.entry_hash;
  slot.has_prev = entry.prev_entry_hash.has_value();
  if (entry.prev_entry_hash) slot.prev_entry_hash = *entry.prev_entry_hash;
  slot.kind = entry.content.kind();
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
  if (!taken && !read_anchor_json(slot.content_json(), content)) content = JsonValue();
  if (slot.kind == LedgerContent::Kind::Evidence) {
    e.content.value = LedgerContent::Evidence{std::move(content)};
  } else {
    e.content.value = LedgerContent::PolicyDecision{std::move(content)};
  }
  return e;
}

// --- reading the anchor JSON back --------------------------------------------

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(const char*& p, const char* end, std::uint32_t& unit) noexcept {
  if (end - p < 4) return false;
  unit = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(p[k]);
    if (d < 0) return false;
    unit = (unit << 4) | static_cast<std::uint32_t>(d);
  }
  p += 4;
  return true;
}

void put_utf8(std::uint32_t cp, std::string& out) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

// The quoted text at `p` (its opening quote), unescaped into `out`.
bool read_string(const char*& p, const char* end, std::string& out) {
  if (p == end || *p != '"') return false;
  ++p;
  auto run = [&] {
    const char* start = p;
    while (p != end && *p != '"' && *p != '\\') ++p;
    out.append(start, p);
  };
  out.clear();
  run();
  while (true) {
    if (p == end) return false;
    if (*p == '"') {
      ++p;
      return true;
    }
    if (++p == end) return false;  // past the backslash
    switch (*p++) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t unit;
        if (!read_hex4(p, end, unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
          p += 2;
          if (!read_hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(unit, out);
        break;
      }
      default: return false;
    }
    run();
  }
}

bool read_number(const char*& p, const char* end, JsonValue& out) {
  const char* start = p;
  bool fractional = false;
  if (p != end && *p == '-') ++p;
  while (p != end) {
    const char c = *p;
    if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
      fractional = true;
    } else if (c < '0' || c > '9') {
      break;
    }
    ++p;
  }
  if (fractional) {
    double d;
    const auto r = std::from_chars(start, p, d);
    if (r.ec != std::errc() || r.ptr != p) return false;
    out = JsonValue(d);
  } else if (*start == '-') {
    std::int64_t n;
    const auto r = std::from_chars(start, p, n);
    if (r.ec != std::errc() || r.ptr != p || n >= 0) return false;
    out = JsonValue(n);
  } else {
    std::uint64_t n;
    const auto r = std::from_chars(start, p, n);
    if (r.ec != std::errc() || r.ptr != p) return false;
    out = JsonValue(n);
  }
  return true;
}

bool literal(const char*& p, const char* end, std::string_view word) noexcept {
  if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
  p += word.size();
  return true;
}

}  // namespace

bool read_anchor_json(std::string_view text, JsonValue& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  struct Open {
    JsonValue* container;
    bool object;
    bool first;
  };
  // The containers being filled, innermost last. Each is the newest child
  // of the one below it, so growing it never moves another open one.
  std::vector<Open> stack;
  std::string text_buf;
  // One value into `dst`; a container is opened, to be filled by the loop.
  auto value = [&](JsonValue& dst) -> bool {
    if (p == end) return false;
    switch (*p) {
      case '{':
        ++p;
        dst = JsonValue::object();
        stack.push_back({&dst, true, true});
        return true;
      case '[':
        ++p;
        dst = JsonValue::array();
        stack.push_back({&dst, false, true});
        return true;
      case '"':
        if (!read_string(p, end, text_buf)) return false;
        dst = JsonValue(std::move(text_buf));
        return true;
      case 't':
        dst = JsonValue(true);
        return literal(p, end, "true");
      case 'f':
        dst = JsonValue(false);
        return literal(p, end, "false");
      case 'n':
        dst = JsonValue();
        return literal(p, end, "null");
      default: return read_number(p, end, dst);
    }
  };
  if (!value(out)) return false;
  std::string key;
  while (!stack.empty()) {
    if (p == end) return false;
    Open& top = stack.back();
    const char close = top.object ? '}' : ']';
    if (*p == close) {
      ++p;
      stack.pop_back();
      continue;
    }
    if (!top.first) {
      if (*p != ',') return false;
      ++p;
    }
    top.first = false;
    JsonValue* dst;
    if (top.object) {
      if (!read_string(p, end, key) || p == end || *p != ':') return false;
      ++p;
      auto* members = top.container->as_object();
      // Keys come in the map's own order, so each lands at the end.
      dst = &members->emplace_hint(members->end(), std::move(key), JsonValue())->second;
    } else {
      dst = &top.container->as_array()->emplace_back();
    }
    if (!value(*dst)) return false;  // may push: `top` is not used after this
  }
  return p == end;
}

}  // namespace quorvel::ovex::ledger
