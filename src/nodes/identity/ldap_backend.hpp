// The directory behind DirectoryIntegrationNode: the LdapBackend interface
// (authenticate a DN with a password, search below a base DN with a filter,
// list a member's groups) and its in-process implementation.
//
// InMemoryLdapBackend keeps entries, passwords and group memberships in
// three sharded maps (common::async::ShardedMap); it opens
// no connection and speaks no LDAP. Nothing in a workflow writes to it: the
// one a registry makes stays empty, so authenticate gives false and search
// and get_groups give empty lists. The seeding members are for embedding
// programs and tests.
//
// Filters are a small subset of RFC 4515 evaluated in memory: (attr=value)
// (exact, case-sensitive), (attr=*) (presence), (attr=prefix*) (only a final
// '*' is special), (&...) and (|...) over the top-level parenthesised groups
// (see split_filter_components). Anything else (negation, escapes, other
// operators) reads literally and usually matches nothing; a filter nested
// deeper than kMaxFilterDepth matches nothing. Malformed filters are no
// error; only a blank one is.
//
// Thread safety: every member may be called from any thread; reads take one
// shard's read lock at a time.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "core/node/node_error.hpp"

namespace quorvel::nodes::identity {

// Hashes text of any string type alike, so a lookup by string_view makes no
// copy of the name.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Attribute name (exact, case-sensitive) -> values in stored order.
using LdapAttributes = std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;

struct LdapEntry {
  std::string dn;
  LdapAttributes attributes;
  friend bool operator==(const LdapEntry&, const LdapEntry&) = default;
};

class LdapBackend {
 public:
  virtual ~LdapBackend() = default;
  virtual boost::asio::awaitable<Result<bool, core::NodeError>> authenticate(std::string dn,
                                                                             std::string password) const = 0;
  // Fails only for a filter that is blank after trimming Unicode white
  // space: InvalidInput named "filter".
  virtual boost::asio::awaitable<Result<std::vector<LdapEntry>, core::NodeError>> search(
      std::string base_dn, std::string filter, std::vector<std::string> attributes) const = 0;
  virtual boost::asio::awaitable<Result<std::vector<std::string>, core::NodeError>> get_groups(
      std::string user_dn) const = 0;
};

// Filters nested deeper than this match nothing, so evaluation never
// recurses without bound.
inline constexpr std::size_t kMaxFilterDepth = 256;

// Whether `entry` matches `filter` (trimmed of Unicode white space first).
bool matches_filter(const LdapEntry& entry, std::string_view filter);

// The top-level parenthesised groups of `text`, in order; text outside them
// is ignored, and a surplus ')' pushes the depth below zero, from where the
// next '(' only returns it to zero.
std::vector<std::string_view> split_filter_components(std::string_view text);

// Whether `dn` is `base_dn` or below it, compared after full Unicode
// lower-casing; an empty base holds every DN.
bool dn_in_scope(std::string_view dn, std::string_view base_dn);

class InMemoryLdapBackend final : public LdapBackend {
 public:
  InMemoryLdapBackend() = default;

  boost::asio::awaitable<Result<bool, core::NodeError>> authenticate(std::string dn,
                                                                     std::string password) const override;
  boost::asio::awaitable<Result<std::vector<LdapEntry>, core::NodeError>> search(
      std::string base_dn, std::string filter, std::vector<std::string> attributes) const override;
  boost::asio::awaitable<Result<std::vector<std::string>, core::NodeError>> get_groups(
      std::string user_dn) const override;

  // The same operations without a coroutine frame.
  bool authenticate_now(std::string_view dn, std::string_view password) const;
  Result<std::vector<LdapEntry>, core::NodeError> search_now(std::string_view base_dn, std::string_view filter,
                                                            const std::vector<std::string>& attributes) const;
  std::vector<std::string> get_groups_now(std::string_view user_dn) const;

  // Seeding: an entry replaces one of the same DN; a password replaces the
  // DN's earlier one; a member is added to the group's list once.
  void put_entry(LdapEntry entry);
  void set_password(std::string dn, std::string password);
  void add_group_member(std::string group, std::string member_dn);

 private:
  common::async::ShardedMap<LdapEntry> entries_;
  common::async::ShardedMap<std::string> passwords_;
  common::async::ShardedMap<std::vector<std::string>> groups_;
};

}  // namespace quorvel::nodes::identity
