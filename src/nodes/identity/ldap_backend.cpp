/*
 * Answers directory queries from maps held in memory. A search walks the stored entries, keeps
 * those that both dn_in_scope and matches_filter accept, and copies out the wanted attributes
 * through project. Filters are read straight from their text for each entry, as string views, so
 * no parsed form has to be kept. The coroutine members only forward to their _now counterparts,
 * which hold the logic.
 */
#include "nodes/identity/ldap_backend.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "auth/api_key.hpp"
#include "common/white_space.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::identity {

namespace {

using core::NodeError;

// Calls `visit` with each top-level parenthesised group of `text`, in
// order, until it returns true; the scan of split_filter_components without
// a list, since filters are evaluated once per entry.
template <class Visit>
void for_each_component(std::string_view text, Visit&& visit) {
  // A group ends where the depth falls from 1 to 0, so (a=1)(|(b=2)(c=3)) gives two groups, the
  // second with its inner ones. A group that is never closed is never visited.
  long depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      if (depth == 0) start = i;
      ++depth;
    } else if (text[i] == ')') {
      if (depth == 1) {
        depth = 0;
        if (visit(text.substr(start, i - start + 1))) return;
      } else {
        --depth;
      }
    }
  }
}

// Evaluates one level and calls itself for the components of & and |. A malformed or too deep
// component gives false, which drops one branch of an | but fails a whole &.
bool matches_at_depth(const LdapEntry& entry, std::string_view filter, std::size_t depth) {
  if (depth > kMaxFilterDepth) return false;
  const std::string_view text = common::trim_white_space(filter);
  if (text.empty() || text.front() != '(' || text.back() != ')') return false;
  if (text.size() > 2 && (text[1] == '&' || text[1] == '|')) {
    const bool all = text[1] == '&';
    bool decided = false;
    // The first component that differs from `all` settles the result: a false one ends an & with
    // false, a true one ends an | with true. Without components nothing is decided, so (&) matches
    // and (|) does not.
    for_each_component(text.substr(2, text.size() - 3), [&](std::string_view component) {
      if (matches_at_depth(entry, component, depth + 1) != all) decided = true;
      return decided;
    });
    return decided ? !all : all;
  }
  const std::string_view assertion = text.substr(1, text.size() - 2);
  // Only the first '=' splits, so (a=b=c) looks under a for the value b=c.
  const std::size_t eq = assertion.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = assertion.substr(0, eq);
  const std::string_view value = assertion.substr(eq + 1);
  if (entry.attributes.empty()) return false;
  const auto it = entry.attributes.find(name);
  if (it == entry.attributes.end()) return false;
  const std::vector<std::string>& values = it->second;
  if (value == "*") return !values.empty();
  // A lone * is handled above, so the prefix is never empty here: ad* keeps ad.
  if (value.size() > 1 && value.back() == '*') {
    const std::string_view prefix = value.substr(0, value.size() - 1);
    return std::any_of(values.begin(), values.end(), [prefix](const std::string& v) { return v.starts_with(prefix); });
  }
  return std::any_of(values.begin(), values.end(), [value](const std::string& v) { return v == value; });
}

// An empty attribute list asks for the whole entry. Names the entry lacks are left out, and a name
// listed twice is added once.
LdapEntry project(const LdapEntry& entry, const std::vector<std::string>& attributes) {
  if (attributes.empty()) return entry;
  LdapEntry out;
  out.dn = entry.dn;
  for (const std::string& name : attributes) {
    if (const auto it = entry.attributes.find(name); it != entry.attributes.end()) out.attributes.emplace(*it);
  }
  return out;
}

}  // namespace

bool matches_filter(const LdapEntry& entry, std::string_view filter) { return matches_at_depth(entry, filter, 0); }

std::vector<std::string_view> split_filter_components(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_component(text, [&out](std::string_view component) {
    out.push_back(component);
    return false;
  });
  return out;
}

bool dn_in_scope(std::string_view dn, std::string_view base_dn) {
  if (base_dn.empty()) return true;
  const std::string d = unicode_lower(dn);
  const std::string b = unicode_lower(base_dn);
  if (d == b) return true;
  // The comma test keeps out a mere text suffix: with base dc=x, uid=a,dc=x has a comma at 10 - 4
  // - 1 = 5 and is in scope, while abcdc=x is not. The size test must come first, or the index
  // could wrap.
  return d.size() > b.size() && d.ends_with(b) && d[d.size() - b.size() - 1] == ',';
}

bool InMemoryLdapBackend::authenticate_now(std::string_view dn, std::string_view password) const {
  return passwords_.read(dn, [&](const std::string* stored) {
    return stored != nullptr && auth::constant_time_equal(*stored, password);
  });
}

Result<std::vector<LdapEntry>, NodeError> InMemoryLdapBackend::search_now(
    std::string_view base_dn, std::string_view filter, const std::vector<std::string>& attributes) const {
  if (common::trim_white_space(filter).empty()) {
    return Err(NodeError::invalid_input("filter", "a non-empty LDAP filter, e.g. \"(objectClass=*)\" (RFC 4515)",
                                        "empty filter string"));
  }
  std::vector<LdapEntry> out;
  entries_.for_each([&](const std::string&, const LdapEntry& entry) {
    if (dn_in_scope(entry.dn, base_dn) && matches_filter(entry, filter)) out.push_back(project(entry, attributes));
  });
  return out;
}

std::vector<std::string> InMemoryLdapBackend::get_groups_now(std::string_view user_dn) const {
  std::vector<std::string> out;
  groups_.for_each([&](const std::string& group, const std::vector<std::string>& members) {
    // Members are compared byte for byte, unlike the lower-cased DNs of dn_in_scope.
    if (std::find(members.begin(), members.end(), user_dn) != members.end()) out.push_back(group);
  });
  return out;
}

boost::asio::awaitable<Result<bool, NodeError>> InMemoryLdapBackend::authenticate(std::string dn,
                                                                                 std::string password) const {
  // An awaitable's body starts only when it is awaited, so the arguments are taken by value to
  // live in the coroutine frame.
  co_return authenticate_now(dn, password);
}

boost::asio::awaitable<Result<std::vector<LdapEntry>, NodeError>> InMemoryLdapBackend::search(
    std::string base_dn, std::string filter, std::vector<std::string> attributes) const {
  co_return search_now(base_dn, filter, attributes);
}

boost::asio::awaitable<Result<std::vector<std::string>, NodeError>> InMemoryLdapBackend::get_groups(
    std::string user_dn) const {
  co_return get_groups_now(user_dn);
}

void InMemoryLdapBackend::put_entry(LdapEntry entry) {
  std::string key = entry.dn;
  entries_.insert(std::move(key), std::move(entry));
}

void InMemoryLdapBackend::set_password(std::string dn, std::string password) {
  passwords_.insert(std::move(dn), std::move(password));
}

void InMemoryLdapBackend::add_group_member(std::string group, std::string member_dn) {
  groups_.write(group, [&](auto& table) {
    auto& members = table[std::move(group)];
    if (std::find(members.begin(), members.end(), member_dn) == members.end()) members.push_back(std::move(member_dn));
  });
}

}  // namespace quorvel::nodes::identity
