/*
 * Implements nested key-value scopes whose access is limited by read and write projections and by
 * a clearance level. A tree starts at root, and create_child gives each child a copy of its parent
 * as it was at that moment, so lookups fall back on a fixed view. A child's writes stay in the
 * child until the parent takes them in with merge_child_results, which compares write times with
 * the child's creation time to find conflicts. The caller owns the child; the parent records only
 * its id. An optional listener, inherited by children, hears of creations, denials and merges.
 */
#include "tamrix/l3/context_scope.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using ovex::records::variant_name;

UtcDateTime now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

constexpr std::string_view kReadDenied = "denied by read projection";
constexpr std::string_view kWriteDenied = "denied by write projection";
constexpr std::string_view kAboveClearance = "classification exceeds effective clearance";

}  // namespace

// --- errors -----------------------------------------------------------------

ContextScopeError ContextScopeError::projection_not_subset() { return ContextScopeError(Kind::ProjectionNotSubset); }
ContextScopeError ContextScopeError::write_projection_violation(std::string key) {
  ContextScopeError e(Kind::WriteProjectionViolation);
  e.text_ = std::move(key);
  return e;
}
// text_ holds the pattern and source_ the underlying cause; to_string prints only the pattern.
ContextScopeError ContextScopeError::invalid_pattern(std::string pattern, std::string source) {
  ContextScopeError e(Kind::InvalidPattern);
  e.text_ = std::move(pattern);
  e.source_ = std::move(source);
  return e;
}
ContextScopeError ContextScopeError::clearance_exceeds_parent(ClassificationLevel parent,
                                                              ClassificationLevel requested) {
  ContextScopeError e(Kind::ClearanceExceedsParent);
  e.first_ = parent;
  e.second_ = requested;
  return e;
}
ContextScopeError ContextScopeError::classification_exceeds_clearance(std::string key, ClassificationLevel value,
                                                                      ClassificationLevel clearance) {
  ContextScopeError e(Kind::ClassificationExceedsClearance);
  e.text_ = std::move(key);
  e.first_ = value;
  e.second_ = clearance;
  return e;
}
// text_ holds the expected parent's id, and an empty actual_ means the scope has no parent at all.
ContextScopeError ContextScopeError::not_a_child(std::string expected_parent_id,
                                                 std::optional<std::string> actual_parent_id) {
  ContextScopeError e(Kind::NotAChild);
  e.text_ = std::move(expected_parent_id);
  e.actual_ = std::move(actual_parent_id);
  return e;
}
ContextScopeError ContextScopeError::default_classification_exceeds_clearance(ClassificationLevel default_level,
                                                                              ClassificationLevel clearance) {
  ContextScopeError e(Kind::DefaultClassificationExceedsClearance);
  e.first_ = default_level;
  e.second_ = clearance;
  return e;
}

// The kinds share the same members, so each message depends on what its factory stored. For
// ClearanceExceedsParent, first_ is the parent's level and second_ the requested one, which is why
// second is printed before first.
std::string ContextScopeError::to_string() const {
  const std::string first(variant_name(first_)), second(variant_name(second_));
  switch (kind_) {
    case Kind::ProjectionNotSubset: return "projection not subset of parent";
    case Kind::WriteProjectionViolation: return "write projection denied key: " + text_;
    case Kind::InvalidPattern: return "invalid glob pattern: " + text_;
    case Kind::ClearanceExceedsParent: return "clearance " + second + " exceeds parent clearance " + first;
    case Kind::ClassificationExceedsClearance:
      return "classification " + first + " exceeds scope clearance " + second + " for key: " + text_;
    case Kind::NotAChild:
      return "scope is not a child: expected parent " + text_ + ", got " + (actual_ ? "Some(" + *actual_ + ")" : "None");
    case Kind::DefaultClassificationExceedsClearance:
      return "default classification " + first + " exceeds effective clearance " + second;
  }
  return {};
}

// --- scopes -----------------------------------------------------------------

ContextScope::ContextScope(ScopeProjection read, ScopeProjection write, std::string owner_id)
    : read_projection_(std::move(read)),
      write_projection_(std::move(write)),
      scope_id_(common::uuid_v4()),
      owner_id_(std::move(owner_id)) {}

ContextScope::~ContextScope() {
  // Each ancestor we hold the last handle to is unlinked from its own
  // parent before it goes, so a chain of any length costs no stack.
  std::shared_ptr<const ContextScope> p = std::move(parent_);
  // Stops at the first ancestor that someone else still holds, since that holder keeps the rest of
  // the chain alive.
  while (p && p.use_count() == 1) {
    // Sole owner, and every parent copy is made non-const by make_shared.
    std::shared_ptr<const ContextScope> next = std::move(const_cast<ContextScope&>(*p).parent_);
    // Destroys the ancestor held until now. Its parent_ is already empty, so its own destructor
    // finds nothing to walk and the calls do not nest.
    p = std::move(next);
  }
}

ContextScope ContextScope::root(std::string owner_id) {
  ContextScope s(ScopeProjection::unrestricted(), ScopeProjection::unrestricted(), std::move(owner_id));
  s.created_at_ = now();
  return s;
}

// All checks come before the first change, so a refused call leaves this scope as it was.
// Clearance and default level are inherited when not given, and a child can never have a higher
// clearance than its parent.
Result<ContextScope, ContextScopeError> ContextScope::create_child(std::string owner_id,
                                                                   ScopeProjection read_projection,
                                                                   ScopeProjection write_projection,
                                                                   std::optional<ClassificationLevel> clearance,
                                                                   std::optional<ClassificationLevel> default_level) {
  if (!read_projection.is_subset_of(read_projection_)) return Err(ContextScopeError::projection_not_subset());
  const ClassificationLevel child_clearance = clearance.value_or(effective_clearance_);
  if (child_clearance > effective_clearance_) {
    return Err(ContextScopeError::clearance_exceeds_parent(effective_clearance_, child_clearance));
  }
  // An inherited default is checked too: if the requested clearance lies below this scope's
  // default level, the caller must also pass a lower default_level or the call fails.
  const ClassificationLevel child_default = default_level.value_or(default_classification_);
  if (child_default > child_clearance) {
    return Err(ContextScopeError::default_classification_exceeds_clearance(child_default, child_clearance));
  }
  ContextScope child(std::move(read_projection), std::move(write_projection), std::move(owner_id));
  // Recorded before the copy below is made, so the child's view of its parent lists the child as
  // well.
  children_.push_back(child.scope_id_);
  const UtcDateTime at = now();
  // The child reads from this copy, so later writes to this scope do not reach it. The copy keeps
  // the same scope_id_, which is how a merge recognises the parent.
  child.parent_ = std::make_shared<ContextScope>(*this);
  child.listener_ = listener_;
  child.created_at_ = at;
  child.effective_clearance_ = child_clearance;
  child.default_classification_ = child_default;
  if (listener_) {
    listener_->child_created(scope_id_, child.scope_id_, child.owner_id_, child_clearance, at);
    // Reported only for a clearance passed explicitly; an inherited one appears just in
    // child_created.
    if (clearance) listener_->clearance_assigned(scope_id_, child.scope_id_, child_clearance, at);
  }
  return child;
}

void ContextScope::denied(std::string_view key, std::string_view reason) const {
  if (listener_) listener_->access_denied(scope_id_, std::string(key), reason, now());
}

// Looks in this scope first, then in its ancestors from nearest to farthest. The result points at
// the stored entry and is not a copy, so do not keep it across changes to the scope. A missing key
// and a refused one both give nullptr.
const ContextValue* ContextScope::get(std::string_view key) const {
  if (!read_projection_.permits(key)) {
    denied(key, kReadDenied);
    return nullptr;
  }
  if (auto it = values_.find(key); it != values_.end()) {
    if (it->second.classification <= effective_clearance_) return &it->second;
    denied(key, kAboveClearance);
    return nullptr;
  }
  for (const ContextScope* a = parent_.get(); a != nullptr; a = a->parent_.get()) {
    if (auto it = a->values_.find(key); it != a->values_.end()) {
      // The nearest ancestor holding the key settles the lookup: if its value is above this
      // scope's clearance, the search does not go on to an older value farther up. The level
      // compared is the reader's, not the ancestor's.
      return it->second.classification <= effective_clearance_ ? &it->second : nullptr;
    }
  }
  return nullptr;
}

Result<void, ContextScopeError> ContextScope::set(std::string key, core::Value value,
                                                  std::optional<ClassificationLevel> classification) {
  if (!write_projection_.permits(key)) {
    // Must run before the key is moved into the error, or the listener would be given an emptied
    // key.
    denied(key, kWriteDenied);
    return Err(ContextScopeError::write_projection_violation(std::move(key)));
  }
  // A value without a level of its own takes the scope's default, and the clearance check below
  // applies to it all the same.
  const ClassificationLevel level = classification.value_or(default_classification_);
  if (level > effective_clearance_) {
    denied(key, kAboveClearance);
    return Err(ContextScopeError::classification_exceeds_clearance(std::move(key), level, effective_clearance_));
  }
  // Replaces an existing entry as a whole, including its time of writing, which
  // merge_child_results later compares.
  values_.insert_or_assign(std::move(key), ContextValue{std::move(value), owner_id_, now(), level});
  return {};
}

// Touches only this scope's own values. If an ancestor holds the same key, get can find that value
// again afterwards.
std::optional<ContextValue> ContextScope::remove(std::string_view key) {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  ContextValue removed = std::move(it->second);
  values_.erase(it);
  return removed;
}

std::vector<std::string> ContextScope::visible_keys() const {
  std::vector<std::string> keys;
  for (const ContextScope* s = this; s != nullptr; s = s->parent_.get()) {
    for (const auto& [key, entry] : s->values_) {
      // Ancestors' entries are filtered by this scope's clearance and read projection, not by
      // their own.
      if (entry.classification <= effective_clearance_ && read_projection_.permits(key)) keys.push_back(key);
    }
  }
  // A key held at several levels is collected once for each; sorting puts the copies side by side
  // so that unique can drop them.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::map<std::string, core::Value> ContextScope::snapshot() const {
  std::map<std::string, core::Value> out;
  for (std::string& key : visible_keys()) {
    // A listed key can still give nullptr: when the nearest ancestor's value is above the
    // clearance but a farther one is not, visible_keys includes the key while get stops at the
    // nearer value. Keys arrive sorted, so the end is always the right insertion hint.
    if (const ContextValue* v = get(key)) out.emplace_hint(out.end(), std::move(key), v->value);
  }
  return out;
}

Result<MergeResult, ContextScopeError> ContextScope::merge_child_results(const ContextScope& child) {
  // Compares ids, not addresses, because the child holds a copy of its parent and never this
  // object itself.
  if (!child.parent_ || child.parent_->scope_id_ != scope_id_) {
    std::optional<std::string> actual;
    if (child.parent_) actual = child.parent_->scope_id_;
    return Err(ContextScopeError::not_a_child(scope_id_, std::move(actual)));
  }
  MergeResult result;
  for (const auto& [key, entry] : child.values_) {
    if (!child.write_projection_.permits(key)) {
      result.skipped_keys.push_back(key);
      continue;
    }
    auto it = values_.find(key);
    if (it != values_.end()) {
      // A conflict means this scope's value was written after the child was created, so the child
      // never saw it. With the child created at 10:00 and this value written at 10:05, both write
      // times are recorded, and the child's value still wins. The test has to come before the
      // assignment below, which overwrites written_at.
      if (it->second.written_at > child.created_at_) {
        result.conflicts.push_back({key, it->second.written_at, entry.written_at});
      }
      // Copies the whole entry, so the owner, write time and level remain those set in the child.
      it->second = entry;
    } else {
      values_.emplace(key, entry);
    }
    result.merged_keys.push_back(key);
  }
  // Drops the child from the list of open children; the child object itself is not changed.
  std::erase(children_, child.scope_id_);
  if (listener_) {
    listener_->merged(scope_id_, child.scope_id_, result.merged_keys.size(), result.skipped_keys.size(),
                      result.conflicts.size(), now());
  }
  return result;
}

}  // namespace quorvel::tamrix::l3
