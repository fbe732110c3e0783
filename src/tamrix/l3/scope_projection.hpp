// ScopeProjection: which keys a context scope may read or write, as allow
// and deny glob patterns (common/glob_pattern.hpp with every option: "*"
// crosses dots and slashes, so "user.*" matches "user.profile.email").
// A key is permitted when an allow pattern matches it and no deny pattern
// does; an empty allow list permits nothing.
//
//   auto p = ScopeProjection::create({"user.*", "config.*"}, {"user.password"});
//   p->permits("user.name")       // true
//   p->permits("user.password")   // false: deny wins
//
// Patterns compile once, at construction; a projection never changes
// afterwards and is safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/glob_pattern.hpp"
#include "common/result.hpp"
#include "tamrix/l3/context_scope_error.hpp"

namespace quorvel::tamrix::l3 {

class ScopeProjection {
 public:
  // InvalidPattern for the first pattern that does not compile, allow
  // patterns first.
  static Result<ScopeProjection, ContextScopeError> create(std::vector<std::string> allow_patterns,
                                                           std::vector<std::string> deny_patterns = {});
  // Allows "**" alone, denies nothing.
  static ScopeProjection unrestricted();

  bool permits(std::string_view key) const;
  // The conservative test a child's read projection must pass against its
  // parent's. True when the child allows nothing; else false unless every
  // parent deny pattern is among the child's; else true when the parent
  // allows "**"; else every child allow pattern must equal a parent one or
  // be literal (no "*?[]{}\\") and matched, as a key, by the parent's.
  bool is_subset_of(const ScopeProjection& parent) const;

  const std::vector<std::string>& allow_patterns() const noexcept { return allow_; }
  const std::vector<std::string>& deny_patterns() const noexcept { return deny_; }

 private:
  bool allowed(std::string_view key) const;

  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
  std::vector<common::GlobPattern> allow_matchers_;
  std::vector<common::GlobPattern> deny_matchers_;
};

}  // namespace quorvel::tamrix::l3
