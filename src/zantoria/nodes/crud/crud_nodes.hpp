// The generated single-record node types of a model: CreateX, ReadX, UpdateX
// and DeleteX for a model named X. Each holds the model, the database object
// that registered it and where to find its runs' call contexts; it takes
// nothing from its node configuration, everything from its inputs.
//
//   auto f = crud::make_crud_factory(crud::CrudOperation::Create, target);
//   registry->register_factory(std::move(f));
//
// Create inserts one row and reads it back, in one transaction on one held
// connection. Read fetches one row by key. Update applies a patch to the
// rows a filter selects (an empty or null filter selects every row of the
// scope) or to the row a key names. Delete removes, or soft-deletes, the
// row a key names or the rows a filter selects. List gives one page of the
// rows a filter selects with the number of all of them; Count only that
// number.
//
// Nothing from workflow inputs becomes an identifier: the scope is always the
// model's tenant column and any `__tenant_column__` is ignored with a WARN.
// An Update whose `filter` is {} or null changes every row of its scope,
// soft-deleted ones too. `include_deleted` counts only as a boolean and
// `__tenant_bypass__` only as the boolean true.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/node/node.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria::crud {

enum class CrudOperation : std::uint8_t { Create, Read, Update, Delete, List, Count };

// "Create", "Read", "Update", "Delete", "List", "Count".
std::string_view operation_label(CrudOperation op) noexcept;

std::shared_ptr<const core::Node> make_crud_node(CrudOperation op, CrudTarget target);
// A factory of that node type (its metadata: the type name, the node's
// declared inputs and outputs); the configuration map it gets is ignored.
std::unique_ptr<core::NodeFactory> make_crud_factory(CrudOperation op, CrudTarget target);
// The factory of any generated node: its metadata from the node, every
// create() giving that one shared node.
std::unique_ptr<core::NodeFactory> make_generated_node_factory(std::shared_ptr<const core::Node> node);

}  // namespace quorvel::zantoria::crud
