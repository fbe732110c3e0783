// The engine's compiled organisation: the definition's departments, teams
// and roles placed at positional addresses, in a node map keyed by the
// address text and a role-id index.
//
//   auto org = compile_org(definition);       // Result<CompiledOrg, CompilationError>
//   org->nodes.at("D1-R1-T1-R1").children;    // the team's members
//   org->node_by_role_id("qa1");              // the node at D1-R1-D1-R1
//
// Six passes, the first failure ending it: role collection (duplicate ids),
// reporting references, reporting cycles, unit compilation, depth (50
// segments), suspension. A department's head is at <parent head>-D<n>-R1,
// its own roles from R2 on whatever the head's place in the list, each
// team's lead at <head>-T<n>-R1 with its members from R2, nested
// departments after the teams; a head or lead takes at most 500 children,
// an organisation 100,000 nodes. The node map is in byte order of the
// address text (D10-R1 before D2-R1).
//
// Chosen for safety: a role-id index entry written twice (a head or lead
// id that is also placed as a role elsewhere, or two heads or leads with
// one id) fails with DuplicateRoleId ("duplicate role ID: 'x'") instead of
// letting the later node take over the entry, which would hand one role's
// envelopes and clearances to another.
//
// The definition is walked with explicit stacks, never by recursion, so a
// definition built in C++ of any depth fails at the address limit
// ("address has 102 segments, maximum is 100") instead of overflowing the
// stack (and DepartmentConfig releases its sub-departments iteratively).
//
// A CompiledOrg never changes after compilation; share it read-only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "governance/address.hpp"
#include "governance/model/org_definition.hpp"
#include "governance/virn_error.hpp"

namespace quorvel::governance {

inline constexpr std::size_t kMaxAddressDepth = 50;
inline constexpr std::size_t kMaxChildren = 500;
inline constexpr std::size_t kMaxOrgNodes = 100000;

struct OrgNode {
  Address address;
  std::string name;
  std::string node_id;  // the configuration role id; the key of clearances
  NodeType node_type = NodeType::Role;
  bool is_vacant = false;
  bool is_external = false;
  std::optional<RoleConfig> config;
  // Below a vacant role whose configuration has auto_suspend_on_vacancy.
  bool suspended = false;
  std::optional<Address> parent_address;
  std::vector<Address> children;
};

struct CompiledOrg {
  std::string org_id;
  std::string name;
  std::map<std::string, OrgNode, std::less<>> nodes;     // by address text
  std::map<std::string, Address, std::less<>> role_index;  // by role id
  // The node-map key of each role id, filled by compile_org, so that a
  // lookup by id (every access check makes several) hashes once instead of
  // rendering the address and searching two ordered maps. An organisation
  // assembled without it is looked up through role_index.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> role_keys;

  const OrgNode* node_by_role_id(std::string_view role_id) const;

  // Whether the node keyed byte for byte by `address_text` may act: none
  // when there is no such node, else an empty text (usable) or why not, the
  // suspension tested before the vacancy ("role at address '<text>' is
  // suspended due to vacant parent with auto_suspend_on_vacancy", "... is
  // vacant with no acting designation").
  std::optional<std::string> check_vacancy(std::string_view address_text) const;
};

Result<CompiledOrg, CompilationError> compile_org(const OrgDefinition& definition);

}  // namespace quorvel::governance
