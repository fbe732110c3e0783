// TenantAssignmentNode: explicit user-to-tenant assignments with a role, in
// a process-wide store shared by every instance, and the resource ownership
// check against a second store that only the embedding program fills
// (register_resource_tenant). An assignment is keyed by the pair of ids in
// one length-prefixed text (text_pair_key), so ids holding ":" can never
// meet another pair.
#include <memory>
#include <string>
#include <utility>

#include "common/async/sharded_map.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/security/security_frame.hpp"

namespace quorvel::nodes::enterprise {

namespace tenant_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Repeats both ids although the key is made from them, because the listing filters on `user_id`
// and the outputs read the ids from here instead of taking the key apart.
struct TenantAssignment {
  std::string user_id;
  std::string tenant_id;
  std::string role;
  std::int64_t assigned_at = 0;
};

// Built on first use, which C++ guards against concurrent callers, so start-up order between
// source files does not matter.
common::async::ShardedMap<TenantAssignment>& assignment_store() {
  static common::async::ShardedMap<TenantAssignment> store;
  return store;
}

// Maps a resource id to the id of the tenant that owns it. It is separate from the assignments:
// assigning or revoking a user changes nothing here.
common::async::ShardedMap<std::string>& resource_registry() {
  static common::async::ShardedMap<std::string> store;
  return store;
}

EntTypeSpec spec() {
  return {"TenantAssignmentNode",
          "Multi-tenant user and resource assignment with isolation checks",
          {"enterprise", "tenant", "multi-tenancy", "isolation"},
          {
              {"operation", K::String, "Operation: assign, revoke, get_tenant, list_tenants, check_isolation", true},
              {"user_id", K::String, "User identifier"},
              {"tenant_id", K::String, "Tenant identifier"},
              {"role_in_tenant", K::String, "Role within the tenant"},
              {"resource_id", K::String, "Resource identifier for isolation checks"},
          },
          {
              {"assigned", K::Boolean, "Whether assignment succeeded"},
              {"tenant", K::Object, "Tenant details"},
              {"user_tenants", ParamType::array(K::Object), "List of user's tenant assignments"},
              {"isolation_valid", K::Boolean, "Whether isolation check passed"},
          }};
}

// Gives every successful operation the same four keys. `isolation_valid` is false in all
// operations but check_isolation, where it is a verdict; elsewhere it only means that nothing was
// checked.
ValueMap outputs(bool assigned, Value tenant, core::Array user_tenants, bool isolation_valid) {
  ValueMap out;
  out.insert("assigned", Value(assigned));
  out.insert("isolation_valid", Value(isolation_valid));
  out.insert("tenant", std::move(tenant));
  out.insert("user_tenants", Value(std::move(user_tenants)));
  return out;
}

// A non-empty string input, or nothing.
std::optional<std::string> id_input(const ValueMap& in, std::string_view key) {
  // An empty id counts as missing, so "" can never become part of a key or name an owner in a
  // check.
  const core::SharedText* s = security::string_input(in, key);
  if (s == nullptr || s->view().empty()) return std::nullopt;
  return s->str();
}

// A pair without an assignment is a normal answer, not an error: `assigned` is false and `tenant`
// is null.
ValueMap tenant_get_assignment(const std::string& user, const std::string& tenant) {
  const auto found = assignment_store().find(text_pair_key(user, tenant));
  if (!found) return outputs(false, Value(), {}, false);
  return outputs(true,
                 Value(ValueMap{{"assigned_at", Value(found->assigned_at)},
                                {"role", Value(found->role)},
                                {"tenant_id", Value(found->tenant_id)},
                                {"user_id", Value(found->user_id)}}),
                 {}, false);
}

// Walks the assignments of all users, since the store is keyed by the pair and cannot be searched
// by user alone; the cost grows with the whole store. A user without assignments gets an empty
// list, and the order is the store's, not that of assignment.
ValueMap tenant_list_user_tenants(const std::string& user) {
  core::Array list;
  assignment_store().for_each([&](const std::string&, const TenantAssignment& a) {
    if (a.user_id != user) return;
    list.push_back(Value(ValueMap{{"assigned_at", Value(a.assigned_at)},
                                  {"role", Value(a.role)},
                                  {"tenant_id", Value(a.tenant_id)}}));
  });
  return outputs(false, Value(), std::move(list), false);
}

// Compares the recorded owner with the tenant asked about; users and roles play no part. If "doc1"
// belongs to "acme", then "acme" gives true and "beta" gives false.
ValueMap tenant_check_isolation(const std::string& resource, const std::string& tenant) {
  const auto owner = resource_registry().find(resource);
  // A resource nobody registered fails the check, so the answer is false until its owner is known.
  const bool valid = owner.has_value() && *owner == tenant;
  // Echoes the tenant from the request, not the owner found, so a failed check does not reveal who
  // owns the resource.
  return outputs(false, Value(ValueMap{{"resource_id", Value(resource)}, {"tenant_id", Value(tenant)}}), {}, valid);
}

// Reads all inputs, then checks per operation those that it needs, before either store is touched.
// When several are missing, the first one checked is the one reported.
Result<ValueMap, NodeError> execute(const ValueMap& in) {
  auto operation = security::required_string(in, "operation");
  if (!operation.ok()) return Err(std::move(operation).error());
  const std::optional<std::string> user = id_input(in, "user_id");
  const std::optional<std::string> tenant = id_input(in, "tenant_id");
  const std::optional<std::string> resource = id_input(in, "resource_id");
  const core::SharedText* role_text = security::string_input(in, "role_in_tenant");
  // Only an absent role becomes "member"; an empty text given as the role is stored as it is. Role
  // names are not checked against any list.
  const std::string role = role_text != nullptr ? role_text->str() : "member";
  const std::string_view op = *operation;

  // These three address one exact assignment and need both ids, which is why they are checked
  // together; the branches below dereference `user` and `tenant` relying on it.
  const bool pair_op = op == "assign" || op == "revoke" || op == "get_tenant";
  if (pair_op) {
    if (!user) return Err(NodeError::missing_input("user_id"));
    if (!tenant) return Err(NodeError::missing_input("tenant_id"));
  }
  if (op == "assign") {
    // Both ids form the key, so one user can hold assignments in several tenants at once, each
    // with its own role. The time is stored but left out of this reply; get_tenant and
    // list_tenants return it.
    assignment_store().insert(text_pair_key(*user, *tenant), TenantAssignment{*user, *tenant, role, enterprise_unix_now()});
    return outputs(true,
                   Value(ValueMap{{"role", Value(role)}, {"tenant_id", Value(*tenant)}, {"user_id", Value(*user)}}),
                   {}, false);
  }
  if (op == "revoke") {
    const bool removed = assignment_store().erase(text_pair_key(*user, *tenant));
    return outputs(!removed,
                   Value(ValueMap{{"revoked", Value(removed)}, {"tenant_id", Value(*tenant)}, {"user_id", Value(*user)}}),
                   {}, false);
  }
  if (op == "get_tenant") return tenant_get_assignment(*user, *tenant);
  if (op == "list_tenants") {
    // Needed here because list_tenants is not among the pair operations checked above; a tenant_id
    // given with it is ignored.
    if (!user) return Err(NodeError::missing_input("user_id"));
    return tenant_list_user_tenants(*user);
  }
  if (op == "check_isolation") {
    if (!resource) return Err(NodeError::missing_input("resource_id"));
    if (!tenant) return Err(NodeError::missing_input("tenant_id"));
    return tenant_check_isolation(*resource, *tenant);
  }
  return Err(NodeError::invalid_input("operation", "assign, revoke, get_tenant, list_tenants, or check_isolation",
                                      std::string(op)));
}

}  // namespace tenant_detail

// The only writer of the ownership store in this code; the node's operations just read it. The
// embedding program has to call it before a check on the resource can succeed.
void register_resource_tenant(std::string_view resource_id, std::string_view tenant_id) {
  tenant_detail::resource_registry().insert(std::string(resource_id), std::string(tenant_id));
}

std::unique_ptr<core::NodeFactory> make_tenant_assignment_node_factory() {
  return make_configless_factory(tenant_detail::spec(), &tenant_detail::execute);
}

}  // namespace quorvel::nodes::enterprise
