// ContextScope: one node of the tree of working context that layer-3
// agents share. A scope holds JSON values, each with a classification
// level, under a read and a write projection and an effective clearance.
// Reads look at the scope's own values, then up its ancestors; writes are
// always local. A child sees its ancestors as they stood when it was made
// (an immutable copy), and its local writes are merged back into the
// parent on request.
//
//   ContextScope root = ContextScope::root(owner);
//   root.set("user.name", "Alice");                      // Restricted, under TopSecret
//   auto child = root.create_child(agent, *ScopeProjection::create({"user.*"}),
//                                  ScopeProjection::unrestricted());
//   child->get("user.name")->value                        // "Alice"
//   child->get("config.x")                                // nullptr: outside the read projection
//   root.merge_child_results(*child)                      // the child's permitted writes win
//
// Thread safety: a scope has no lock of its own; reads may share it,
// create_child, set, remove and merge need it exclusively. Parent copies
// are immutable and shared by reference count across threads; a listener
// must accept calls from any thread. Dropping the last scope of a long
// chain releases the ancestors in a loop, never by recursion.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tamrix/l3/context_scope_error.hpp"
#include "tamrix/l3/scope_projection.hpp"

namespace quorvel::tamrix::l3 {

using common::time::UtcDateTime;

struct ContextValue {
  core::Value value;
  std::string written_by;  // owner id of the scope that wrote it
  UtcDateTime written_at;
  ClassificationLevel classification = ClassificationLevel::Public;
  friend bool operator==(const ContextValue&, const ContextValue&) = default;
};

// One merged key whose parent entry was written after the child was made.
// The child's value is always the one taken.
struct MergeConflict {
  std::string key;
  UtcDateTime parent_written_at;
  UtcDateTime child_written_at;
  enum class Resolution : std::uint8_t { ChildWins } resolution = Resolution::ChildWins;
};

struct MergeResult {
  std::vector<std::string> merged_keys;   // in the order the child's values were walked
  std::vector<std::string> skipped_keys;  // outside the child's write projection
  std::vector<MergeConflict> conflicts;
};

// An observer of a scope tree; `at` is the time of the operation calling.
class ScopeListener {
 public:
  virtual ~ScopeListener() = default;
  virtual void child_created(const std::string& parent_scope_id, const std::string& child_scope_id,
                             const std::string& child_owner_id, ClassificationLevel child_clearance,
                             const UtcDateTime& at) = 0;
  virtual void clearance_assigned(const std::string& parent_scope_id, const std::string& child_scope_id,
                                  ClassificationLevel clearance, const UtcDateTime& at) = 0;
  // reason: "denied by read projection", "denied by write projection" or
  // "classification exceeds effective clearance".
  virtual void access_denied(const std::string& scope_id, const std::string& key, std::string_view reason,
                             const UtcDateTime& at) = 0;
  virtual void merged(const std::string& parent_scope_id, const std::string& child_scope_id, std::size_t merged,
                      std::size_t skipped, std::size_t conflicts, const UtcDateTime& at) = 0;
};

class ContextScope {
 public:
  // Local values; looked up by any string-like key without a copy.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  using ValueTable = std::unordered_map<std::string, ContextValue, KeyHash, std::equal_to<>>;

  // Unrestricted projections, clearance TopSecret, default Restricted, no
  // parent, values, children or listener, a fresh scope id.
  static ContextScope root(std::string owner_id);

  ContextScope(const ContextScope&) = default;
  ContextScope(ContextScope&&) noexcept = default;
  ContextScope& operator=(const ContextScope&) = default;
  ContextScope& operator=(ContextScope&&) noexcept = default;
  ~ContextScope();

  // ProjectionNotSubset when the read projection is not a subset of this
  // scope's; ClearanceExceedsParent; DefaultClassificationExceedsClearance.
  // Unset clearance and default are inherited. On success this scope lists
  // the child, and the child's parent is a copy of this scope as it now
  // stands. This scope is unchanged on failure.
  Result<ContextScope, ContextScopeError> create_child(std::string owner_id, ScopeProjection read_projection,
                                                       ScopeProjection write_projection,
                                                       std::optional<ClassificationLevel> clearance = std::nullopt,
                                                       std::optional<ClassificationLevel> default_classification =
                                                           std::nullopt);

  // The entry this scope may see: its own (a local entry ends the search,
  // also when refused), else the nearest ancestor's; nullptr outside the
  // read projection or above the clearance.
  const ContextValue* get(std::string_view key) const;
  // WriteProjectionViolation; ClassificationExceedsClearance. Stores
  // locally, replacing an earlier local entry.
  Result<void, ContextScopeError> set(std::string key, core::Value value,
                                      std::optional<ClassificationLevel> classification = std::nullopt);
  // Removes a local entry only, with no projection or clearance test.
  std::optional<ContextValue> remove(std::string_view key);
  // Sorted, without duplicates; filtered per map, so a listed key may still
  // read as nothing when a local entry of higher classification shadows it.
  std::vector<std::string> visible_keys() const;
  // Each visible key that get() gives a value for.
  std::map<std::string, core::Value> snapshot() const;
  // NotAChild unless `child`'s parent copy is of this scope. Copies each
  // local value the child's write projection permits (the child wins),
  // counts a conflict where this scope's entry is newer than the child,
  // and stops listing the child. The child is left unchanged.
  Result<MergeResult, ContextScopeError> merge_child_results(const ContextScope& child);

  void set_listener(std::shared_ptr<ScopeListener> listener) { listener_ = std::move(listener); }

  const std::string& scope_id() const noexcept { return scope_id_; }
  const std::string& owner_id() const noexcept { return owner_id_; }
  const ScopeProjection& read_projection() const noexcept { return read_projection_; }
  const ScopeProjection& write_projection() const noexcept { return write_projection_; }
  const std::vector<std::string>& children() const noexcept { return children_; }
  const ValueTable& values() const noexcept { return values_; }
  const std::shared_ptr<const ContextScope>& parent() const noexcept { return parent_; }
  const UtcDateTime& created_at() const noexcept { return created_at_; }
  ClassificationLevel effective_clearance() const noexcept { return effective_clearance_; }
  ClassificationLevel default_classification() const noexcept { return default_classification_; }

 private:
  ContextScope(ScopeProjection read, ScopeProjection write, std::string owner_id);
  void denied(std::string_view key, std::string_view reason) const;

  ScopeProjection read_projection_;
  ScopeProjection write_projection_;
  std::vector<std::string> children_;
  ValueTable values_;
  std::string scope_id_;
  std::shared_ptr<const ContextScope> parent_;
  std::string owner_id_;
  std::shared_ptr<ScopeListener> listener_;
  UtcDateTime created_at_;
  ClassificationLevel effective_clearance_ = ClassificationLevel::TopSecret;
  ClassificationLevel default_classification_ = ClassificationLevel::Restricted;
};

}  // namespace quorvel::tamrix::l3
