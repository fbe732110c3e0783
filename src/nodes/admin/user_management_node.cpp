/*
 * Answers user operations by shaping the caller's own data into a result, with no store behind it.
 * Execution picks a handler by the operation name, and the handler checks its inputs before it
 * reads the clock or logs. Record-shaped results pass through one helper that adds the success
 * flag, while deletion and listing build their own maps. Failures come back as node errors, not as
 * a result with success set to false.
 */
#include "nodes/admin/user_management_node.hpp"

#include <optional>
#include <utility>

#include "common/log.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/admin/admin_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::admin {

namespace user_management_detail {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "UserManagementNode";

// Shared by the node instance and the factory metadata. Only operation is marked required, because
// the need for user_id and user_data depends on the operation and is checked in each handler.
std::vector<ParamRow> input_rows() {
  return {
      {"operation", ParamType::Kind::String, "Operation: create, read, update, delete, list, search", true},
      {"user_id", ParamType::Kind::String, "User ID (for read/update/delete)"},
      {"user_data", ParamType::Kind::Object, "User data object (for create/update)"},
      {"filters", ParamType::Kind::Object, "Filter criteria (for list/search)"},
      {"page", ParamType::Kind::Integer, "Page number (default: 1)"},
      {"page_size", ParamType::Kind::Integer, "Page size (default: 20)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"user", ParamType::Kind::Object, "User object (for create/read/update)"},
      {"users", ParamType::array(ParamType::Kind::Object), "Array of user objects (for list/search)"},
      {"success", ParamType::Kind::Boolean, "Whether the operation succeeded"},
      {"total", ParamType::Kind::Integer, "Total user count (for list)"},
      {"page", ParamType::Kind::Integer, "Current page number (for list)"},
      {"deleted", ParamType::Kind::Boolean, "Whether the user was soft-deleted"},
  };
}

// Treats a value of another type as absent, so a numeric user_id is reported as a missing input.
// The view borrows from the map, which must stay alive and unchanged while the view is in use.
std::optional<std::string_view> string_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return v->as_string()->view();
}

// Returns a copy, so handlers can add and replace entries without altering the inputs. Unlike
// string_input, it separates an absent value from one of the wrong type.
Result<ValueMap, NodeError> user_data(const ValueMap& inputs) {
  const Value* v = inputs.get("user_data");
  if (v == nullptr) return Err(NodeError::missing_input("user_data"));
  if (v->as_object() == nullptr) return Err(NodeError::invalid_input("user_data", "Object", value_debug_text(*v)));
  return *v->as_object();
}

// Keeps only a reference to the clock, which must outlive the node.
class UserManagementNode final : public core::nodes::SyncParamListNode {
 public:
  explicit UserManagementNode(common::async::Clock& clock)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        clock_(clock) {}

  std::string_view type_name() const override { return kType; }

  // Operation names match exactly, so "Create" is refused as invalid input. The handlers borrow
  // inputs, which this frame owns until they return.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const auto operation = string_input(inputs, "operation");
    if (!operation) return Err(NodeError::missing_input("operation"));
    if (*operation == "create") return create(inputs);
    if (*operation == "read") return read(inputs);
    if (*operation == "update") return update(inputs);
    if (*operation == "delete") return remove(inputs);
    // Both give the same empty result, except that only "list" reports a page.
    if (*operation == "list" || *operation == "search") {
      ValueMap out;
      out.insert("users", Value(Array{}));
      out.insert("total", Value(0));
      out.insert("success", Value(true));
      if (*operation == "list") {
        const Value* page = inputs.get("page");
        // Echoes an integer page as given and falls back to 1 otherwise: 3 gives 3, and the string
        // "3" gives 1.
        out.insert("page", Value(page != nullptr && page->as_integer() != nullptr ? *page->as_integer() : 1));
      }
      return out;
    }
    return Err(NodeError::invalid_input("operation", "one of: create, read, update, delete, list, search",
                                        std::string(*operation)));
  }

 private:
  std::string timestamp() const {
    return common::time::UtcDateTime::from_system(clock_.system_now()).to_rfc3339_offset();
  }

  // Takes the record by value, so callers can move it in and avoid a copy.
  static ValueMap user_result(ValueMap user) {
    ValueMap out;
    out.insert("user", Value(std::move(user)));
    out.insert("success", Value(true));
    return out;
  }

  // Fields already in user_data are kept, apart from an id that is not a string, which a generated
  // one replaces.
  Result<ValueMap, NodeError> create(const ValueMap& inputs) const {
    QV_TRY_ASSIGN(ValueMap data, user_data(inputs));
    std::string id;
    // Any string is accepted as the id, even an empty one. A numeric id such as 42 does not count
    // and is replaced by a new UUID.
    if (const Value* given = data.get("id"); given != nullptr && given->as_string() != nullptr) {
      id = given->as_string()->str();
    } else {
      id = common::uuid_v4();
    }
    // Read once, so created_at and updated_at are identical when both are filled in here.
    const std::string now = timestamp();
    data.insert("id", Value(id));
    // Tests only for presence: a created_at from the caller stays whatever its type or format, and
    // the same goes for updated_at.
    if (data.get("created_at") == nullptr) data.insert("created_at", Value(now));
    if (data.get("updated_at") == nullptr) data.insert("updated_at", Value(now));
    common::log::info(kUserManagementTarget, "user created", {{"operation", "create"}, {"user_id", id}});
    return user_result(std::move(data));
  }

  // Looks nothing up: any string user_id yields a record marked as found. It needs no clock and
  // logs nothing, so it can be static.
  static Result<ValueMap, NodeError> read(const ValueMap& inputs) {
    const auto user_id = string_input(inputs, "user_id");
    if (!user_id) return Err(NodeError::missing_input("user_id"));
    ValueMap user;
    user.insert("found", Value(true));
    user.insert("id", Value(*user_id));
    return user_result(std::move(user));
  }

  // Checks user_id before user_data, so with both absent the error names user_id. The result holds
  // just the supplied fields plus the two set here, not a merge with an earlier record.
  Result<ValueMap, NodeError> update(const ValueMap& inputs) const {
    const auto user_id = string_input(inputs, "user_id");
    if (!user_id) return Err(NodeError::missing_input("user_id"));
    QV_TRY_ASSIGN(ValueMap data, user_data(inputs));
    // The user_id input wins over any "id" inside user_data: user_id "a" with an id of "b" returns
    // "a".
    data.insert("id", Value(*user_id));
    // Replaces a value supplied by the caller, whereas create() would keep it.
    data.insert("updated_at", Value(timestamp()));
    common::log::info(kUserManagementTarget, "user updated",
                      {{"operation", "update"}, {"user_id", std::string(*user_id)}});
    return user_result(std::move(data));
  }

  Result<ValueMap, NodeError> remove(const ValueMap& inputs) const {
    const auto user_id = string_input(inputs, "user_id");
    if (!user_id) return Err(NodeError::missing_input("user_id"));
    // One reading serves both the log event and the result, so their deleted_at values match.
    const std::string now = timestamp();
    common::log::info(kUserManagementTarget, "user soft-deleted",
                      {{"operation", "soft_delete"}, {"user_id", std::string(*user_id)}, {"deleted_at", now}});
    // Built by hand rather than with user_result(), since the fields sit at the top level and
    // there is no "user" object.
    ValueMap out;
    out.insert("deleted", Value(true));
    out.insert("user_id", Value(*user_id));
    out.insert("deleted_at", Value(now));
    out.insert("success", Value(true));
    return out;
  }

  common::async::Clock& clock_;
};

}  // namespace user_management_detail

using namespace user_management_detail;

core::NodeResult make_user_management_node(common::async::Clock& clock) {
  return std::shared_ptr<const core::Node>(std::make_shared<UserManagementNode>(clock));
}

// The lambda ignores its configuration, as this node has no settings, and supplies the system
// clock.
std::unique_ptr<core::NodeFactory> make_user_management_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "User CRUD operations with soft delete and audit logging",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"admin", "user", "crud", "management"}),
      [](ValueMap) { return make_user_management_node(common::async::system_clock()); });
}

}  // namespace quorvel::nodes::admin
