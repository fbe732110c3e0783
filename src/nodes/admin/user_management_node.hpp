// UserManagementNode: shapes user records without keeping any. "create"
// stamps a record (a fresh version-4 UUID unless `user_data` carries a
// string "id"; "created_at"/"updated_at" as RFC 3339 UTC with "+00:00"),
// "update" overwrites "id" with `user_id` and stamps "updated_at", "delete"
// reports a soft deletion, "read" echoes {"found": true, "id"}, "list" and
// "search" are always empty. create, update and delete each log an info
// event under kUserManagementTarget.
//
// Thread safety: the node holds its parameter lists and a clock reference.
#pragma once

#include <memory>
#include <string_view>

#include "common/async/clock.hpp"
#include "core/node/node.hpp"

namespace quorvel::nodes::admin {

inline constexpr std::string_view kUserManagementTarget = "quorvel_nodes::admin::user_management";

std::unique_ptr<core::NodeFactory> make_user_management_node_factory();

// A node stamping times from `clock`, which must outlive it.
core::NodeResult make_user_management_node(common::async::Clock& clock);

}  // namespace quorvel::nodes::admin
