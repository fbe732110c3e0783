/*
 * Runs one of four directory operations per call and shapes the backend's answer into workflow
 * values. execute picks the branch from `operation`, checks the inputs that branch needs, awaits
 * the shared LdapBackend, and fills a fresh output map. An error from the backend ends the run as
 * an error, while a refused login or an unknown user comes back as an ordinary output. The node
 * calls its backend through a pointer to const and keeps nothing between runs.
 */
#include "nodes/identity/directory_integration_node.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::identity {

namespace directory_detail {

namespace asio = boost::asio;
using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "DirectoryIntegrationNode";
// The LDAP presence filter on objectClass, an attribute that directory entries carry, so it
// narrows nothing. It is the default for search_users and the fixed filter of sync_user.
constexpr std::string_view kAllEntries = "(objectClass=*)";

// Just `operation` is marked required, because what else is needed depends on its value; execute
// checks the rest branch by branch.
std::vector<ParamRow> input_rows() {
  return {
      {"operation", ParamType::Kind::String, "Operation: authenticate, search_users, get_groups, sync_user", true},
      {"dn", ParamType::Kind::String, "Distinguished Name for authentication"},
      {"password", ParamType::Kind::String, "Password for authentication"},
      {"base_dn", ParamType::Kind::String, "Base DN for search operations"},
      {"filter", ParamType::Kind::String, "LDAP filter string"},
      {"user_dn", ParamType::Kind::String, "User DN for group/sync operations"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"success", ParamType::Kind::Boolean, "Whether the operation succeeded"},
      {"authenticated", ParamType::Kind::Boolean, "Whether authentication was successful"},
      {"users", ParamType::array(ParamType::Kind::Object), "Search results as user objects"},
      {"groups", ParamType::array(ParamType::Kind::String), "Group names for the user"},
      {"user", ParamType::Kind::Object, "Synced user data"},
  };
}

// Gives an owned copy, or nullopt when the input is absent or not a string. An empty string counts
// as present, so an empty `filter` reaches the backend as it is instead of being replaced by the
// default.
std::optional<std::string> text_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->str();
}

// Each attribute becomes an array even when it has a single value, so readers handle one shape:
// `cn` with the value "x" gives {"attributes": {"cn": ["x"]}, "dn": ...}.
ValueMap entry_to_map(const LdapEntry& entry) {
  ValueMap attributes;
  for (const auto& [name, values] : entry.attributes) {
    Array list;
    for (const std::string& v : values) list.push_back(Value(v));
    attributes.insert(name, Value(std::move(list)));
  }
  return ValueMap{{"attributes", Value(std::move(attributes))}, {"dn", Value(entry.dn)}};
}

Value strings_value(const std::vector<std::string>& items) {
  Array list;
  for (const std::string& s : items) list.push_back(Value(s));
  return Value(std::move(list));
}

class DirectoryIntegrationNode final : public core::nodes::ParamListNode {
 public:
  // `backend` must not be null: execute dereferences it without a check.
  explicit DirectoryIntegrationNode(std::shared_ptr<const LdapBackend> backend)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        backend_(std::move(backend)) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    // Every text is copied out before the first co_await: nothing in the
    // frame then points into the inputs across a suspension.
    const std::optional<std::string> op = text_input(inputs, "operation");
    // Operation names are matched exactly, including case. Inputs are checked in the order they
    // are read, so authenticate with neither `dn` nor `password` reports `dn`.
    if (!op) co_return Err(NodeError::missing_input("operation"));
    ValueMap out;
    if (*op == "authenticate") {
      const std::optional<std::string> dn = text_input(inputs, "dn");
      if (!dn) co_return Err(NodeError::missing_input("dn"));
      const std::optional<std::string> password = text_input(inputs, "password");
      if (!password) co_return Err(NodeError::missing_input("password"));
      Result<bool, NodeError> ok = co_await backend_->authenticate(*dn, *password);
      if (!ok) co_return Err(std::move(ok).error());
      // `success` says the backend answered and `authenticated` carries its verdict. Rejected
      // credentials therefore give true and false, and a caller must test the second key.
      out.insert("success", Value(true));
      out.insert("authenticated", Value(*ok));
    } else if (*op == "search_users") {
      const std::optional<std::string> base_dn = text_input(inputs, "base_dn");
      if (!base_dn) co_return Err(NodeError::missing_input("base_dn"));
      const std::string filter = text_input(inputs, "filter").value_or(std::string(kAllEntries));
      Result<std::vector<LdapEntry>, NodeError> found =
          co_await backend_->search(*base_dn, filter, std::vector<std::string>());
      if (!found) co_return Err(std::move(found).error());
      Array users;
      for (const LdapEntry& e : *found) users.push_back(Value(entry_to_map(e)));
      out.insert("success", Value(true));
      out.insert("users", Value(std::move(users)));
    } else if (*op == "get_groups") {
      const std::optional<std::string> user_dn = text_input(inputs, "user_dn");
      if (!user_dn) co_return Err(NodeError::missing_input("user_dn"));
      Result<std::vector<std::string>, NodeError> groups = co_await backend_->get_groups(*user_dn);
      if (!groups) co_return Err(std::move(groups).error());
      out.insert("success", Value(true));
      out.insert("groups", strings_value(*groups));
    } else if (*op == "sync_user") {
      const std::optional<std::string> user_dn = text_input(inputs, "user_dn");
      if (!user_dn) co_return Err(NodeError::missing_input("user_dn"));
      // Despite its name, this operation makes two reads, the entry and then its groups, and
      // writes nothing. They are separate backend calls, so a change between them can show in one
      // and not the other.
      Result<std::vector<LdapEntry>, NodeError> found =
          co_await backend_->search(*user_dn, std::string(kAllEntries), std::vector<std::string>());
      if (!found) co_return Err(std::move(found).error());
      // Points into `found`, which must stay alive and unchanged until entry_to_map reads the
      // entry, after the later co_await for the groups.
      const LdapEntry* match = nullptr;
      for (const LdapEntry& e : *found) {
        // The first result is not assumed to be the user: the entry must have exactly the
        // requested DN, so other entries the search returns are passed over.
        if (e.dn == *user_dn) {
          match = &e;
          break;
        }
      }
      // An unknown user ends here, before the group lookup, and is not an error.
      if (match == nullptr) {
        out.insert("success", Value(false));
        out.insert("user", Value());
        co_return out;
      }
      Result<std::vector<std::string>, NodeError> groups = co_await backend_->get_groups(*user_dn);
      // A failed group lookup fails the whole run; the entry already found is not returned without
      // its groups.
      if (!groups) co_return Err(std::move(groups).error());
      ValueMap user = entry_to_map(*match);
      // Sits beside `attributes` and `dn`, not among the attributes, so a directory attribute that
      // is also called "groups" is not overwritten.
      user.insert("groups", strings_value(*groups));
      out.insert("success", Value(true));
      out.insert("user", Value(std::move(user)));
    } else {
      co_return Err(NodeError::invalid_input("operation", "authenticate, search_users, get_groups, or sync_user", *op));
    }
    co_return out;
  }

 private:
  // Shared ownership keeps the directory alive for as long as a node uses it, even after the
  // factory is gone.
  std::shared_ptr<const LdapBackend> backend_;
};

}  // namespace directory_detail

using namespace directory_detail;

std::unique_ptr<core::NodeFactory> make_directory_integration_node_factory(std::shared_ptr<const LdapBackend> backend) {
  return make_store_factory<const LdapBackend>(
      library_metadata(kType, kCategory, "LDAP directory integration for authentication, search, and group management",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ldap", "directory", "auth", "active-directory"}),
      std::move(backend), [](ValueMap, StoreHandle<const LdapBackend> store) -> core::NodeResult {
        // The configuration map is unused; what a node receives at creation is the shared
        // directory.
        return std::shared_ptr<const core::Node>(std::make_shared<DirectoryIntegrationNode>(std::move(store)));
      });
}

}  // namespace quorvel::nodes::identity
