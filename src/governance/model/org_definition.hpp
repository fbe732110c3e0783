// The organisation definition: an organisation holds departments; a
// department has a head role, teams, roles of its own and sub-departments
// (to any depth); a team has a lead role and roles. It is what the engine
// compiles an organisation from; the readers check form only (identifiers
// need not be unique nor name anything).
//
//   auto org = from_json<OrgDefinition>(R"({"org_id":"o","name":"n","departments":[]})");
//   auto text = to_json(*org);                  // the same bytes back
//   auto same = from_yaml<OrgDefinition>(yaml);
//
// JSON: an object (keys in any order, unknown keys skipped with their
// values, a key given twice "duplicate field `id`", the first missing
// required key in field order "missing field `departments`") or an array
// of the values in field order ("invalid length 2, expected struct
// OrgDefinition with 3 elements"); defaulted fields may be left out of
// both. Only the three optional texts of a role take null; a null list or
// flag is a type error. The writer writes every key in field order, absent
// texts as null, without whitespace. Nesting is the reader's: 127
// containers open at once, so departments nest 61 levels deep with a team
// holding a role each, and a 64th level fails ("recursion limit exceeded").
// YAML: the same keys as mappings (record_yaml_reader.hpp), no array form.
//
// Plain values; the codecs (org_model.hpp) are pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovex/records/record_fields.hpp"

namespace quorvel::governance {

struct RoleConfig {
  std::string id;
  std::string name;
  std::optional<std::string> reports_to_role_id;
  bool is_vacant = false;
  bool is_external = false;
  std::optional<std::string> agent_id;
  bool is_primary_for_unit = false;
  std::optional<std::string> unit_id;
  // While this role is vacant, the roles whose parent it is count as suspended.
  bool auto_suspend_on_vacancy = false;
  friend bool operator==(const RoleConfig&, const RoleConfig&) = default;
};

struct TeamConfig {
  std::string id;
  std::string name;
  std::string lead_role_id;
  std::vector<RoleConfig> roles;
  friend bool operator==(const TeamConfig&, const TeamConfig&) = default;
};

struct DepartmentConfig {
  std::string id;
  std::string name;
  std::string head_role_id;
  std::vector<TeamConfig> teams;
  std::vector<RoleConfig> roles;
  std::vector<DepartmentConfig> departments;

  DepartmentConfig() = default;
  DepartmentConfig(const DepartmentConfig&) = default;
  DepartmentConfig(DepartmentConfig&&) noexcept = default;
  DepartmentConfig& operator=(const DepartmentConfig&) = default;
  DepartmentConfig& operator=(DepartmentConfig&&) noexcept = default;
  // Releases nested sub-departments from a list of its own rather than by
  // recursion, so a tree of any depth built in C++ cannot overflow the stack.
  ~DepartmentConfig();
  friend bool operator==(const DepartmentConfig&, const DepartmentConfig&) = default;
};

struct OrgDefinition {
  std::string org_id;
  std::string name;
  std::vector<DepartmentConfig> departments;
  friend bool operator==(const OrgDefinition&, const OrgDefinition&) = default;
};

// --- member tables, in wire order --------------------------------------------

namespace model_fields {
using ovex::records::field;
using ovex::records::record_table;
inline constexpr auto kNull = ovex::records::Presence::NullWhenAbsent;
inline constexpr auto kOmit = ovex::records::Presence::OmittedWhenAbsent;
inline constexpr auto kAlways = ovex::records::Presence::Always;
}  // namespace model_fields

constexpr auto record_fields(std::type_identity<RoleConfig>) {
  using namespace model_fields;
  using R = RoleConfig;
  return record_table("RoleConfig", field("id", &R::id), field("name", &R::name),
                      field("reports_to_role_id", &R::reports_to_role_id, kNull).or_default(),
                      field("is_vacant", &R::is_vacant).or_default(),
                      field("is_external", &R::is_external).or_default(),
                      field("agent_id", &R::agent_id, kNull).or_default(),
                      field("is_primary_for_unit", &R::is_primary_for_unit).or_default(),
                      field("unit_id", &R::unit_id, kNull).or_default(),
                      field("auto_suspend_on_vacancy", &R::auto_suspend_on_vacancy).or_default());
}

constexpr auto record_fields(std::type_identity<TeamConfig>) {
  using namespace model_fields;
  using R = TeamConfig;
  return record_table("TeamConfig", field("id", &R::id), field("name", &R::name),
                      field("lead_role_id", &R::lead_role_id), field("roles", &R::roles).or_default());
}

constexpr auto record_fields(std::type_identity<DepartmentConfig>) {
  using namespace model_fields;
  using R = DepartmentConfig;
  return record_table("DepartmentConfig", field("id", &R::id), field("name", &R::name),
                      field("head_role_id", &R::head_role_id), field("teams", &R::teams).or_default(),
                      field("roles", &R::roles).or_default(), field("departments", &R::departments).or_default());
}

constexpr auto record_fields(std::type_identity<OrgDefinition>) {
  using namespace model_fields;
  using R = OrgDefinition;
  return record_table("OrgDefinition", field("org_id", &R::org_id), field("name", &R::name),
                      field("departments", &R::departments));
}

}  // namespace quorvel::governance
