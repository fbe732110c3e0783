/*
 * Compiles allow and deny globs into matchers, then uses them to decide whether a key is permitted
 * and whether a child projection stays within its parent's. The pattern texts and their matchers
 * are filled together in create and stay in step. Key checks run the matchers, while the subset
 * check compares texts and turns to the parent's matchers just for literal child patterns.
 */
#include "tamrix/l3/scope_projection.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::tamrix::l3 {
namespace {

constexpr std::string_view kEverything = "**";

Result<void, ContextScopeError> compile_all(const std::vector<std::string>& patterns,
                                            std::vector<common::GlobPattern>& out) {
  out.reserve(patterns.size());
  for (const std::string& p : patterns) {
    auto g = common::GlobPattern::compile(p, common::GlobOptions::full());
    if (!g) return Err(ContextScopeError::invalid_pattern(p, std::move(g).error()));
    out.push_back(std::move(*g));
  }
  return {};
}

bool any_matches(const std::vector<common::GlobPattern>& matchers, std::string_view key) {
  return std::any_of(matchers.begin(), matchers.end(), [&](const common::GlobPattern& g) { return g.matches(key); });
}

}  // namespace

Result<ScopeProjection, ContextScopeError> ScopeProjection::create(std::vector<std::string> allow_patterns,
                                                                   std::vector<std::string> deny_patterns) {
  ScopeProjection p;
  p.allow_ = std::move(allow_patterns);
  p.deny_ = std::move(deny_patterns);
  QV_TRY(compile_all(p.allow_, p.allow_matchers_));
  QV_TRY(compile_all(p.deny_, p.deny_matchers_));
  return p;
}

ScopeProjection ScopeProjection::unrestricted() {
  auto p = create({std::string(kEverything)});
  return std::move(*p);  // "**" always compiles
}

bool ScopeProjection::allowed(std::string_view key) const { return any_matches(allow_matchers_, key); }

bool ScopeProjection::permits(std::string_view key) const {
  return allowed(key) && !any_matches(deny_matchers_, key);
}

bool ScopeProjection::is_subset_of(const ScopeProjection& parent) const {
  // Comes before the deny check: a child that permits no key cannot exceed its parent, whatever
  // the parent denies.
  if (allow_.empty()) return true;
  // Without every parent deny, the child could see a key its parent hides.
  for (const std::string& d : parent.deny_) {
    // Denies compare as text, so a child deny of "user.*" does not cover a parent deny of
    // "user.password", though it hides more.
    if (std::find(deny_.begin(), deny_.end(), d) == deny_.end()) return false;
  }
  if (std::find(parent.allow_.begin(), parent.allow_.end(), kEverything) != parent.allow_.end()) return true;
  for (const std::string& p : allow_) {
    if (std::find(parent.allow_.begin(), parent.allow_.end(), p) != parent.allow_.end()) continue;
    // Only a literal pattern can be read as the one key it matches: "*"
    // tried as a key would pass a parent "?" that does not hold it.
    const bool literal = p.find_first_of("*?[]{}\\") == std::string::npos;
    // Under a parent allow of "user.*", child "user.name" passes by matching, but "user.n*" fails.
    // The parent's denies need no test here, as the child already carries them.
    if (!literal || !parent.allowed(p)) return false;
  }
  return true;
}

}  // namespace quorvel::tamrix::l3
