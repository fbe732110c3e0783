// The eleven generated node types of a registered model and their
// registration in a node registry.
//
//   QV_TRY(register_model_nodes(registry, model, db, calls, policy));
//   // registry now has CreateUser, ReadUser, ..., BulkUpsertUser
//
// Each type's metadata (category "zantoria", version "0.1.0", three tags,
// its inputs and outputs) is computed once when its factory is built; every
// create() gives a new node of the type over the same model and database
// object. Read, List and Count read on the database object's read pool
// (the replica while it is healthy), the others on the primary.
//
// The metadata describes the model's interface to workflow authors: the key
// input is always named `id` and BulkDelete's `ids` are integers whatever
// the key type. The nodes themselves also accept what their bodies read:
// Upsert takes the key under the key field's own name, BulkDelete keys of
// the key's type, BulkCreate `records` in place of `items`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/model/registration.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria {
class Zantoria;
}

namespace quorvel::zantoria::generated {

// In the order the types are built and registered.
enum class NodeWord : std::uint8_t {
  Create,
  Read,
  Update,
  Delete,
  List,
  Upsert,
  Count,
  BulkCreate,
  BulkUpdate,
  BulkDelete,
  BulkUpsert,
};
inline constexpr std::array<NodeWord, 11> kNodeWords = {
    NodeWord::Create,     NodeWord::Read,       NodeWord::Update,     NodeWord::Delete,
    NodeWord::List,       NodeWord::Upsert,     NodeWord::Count,      NodeWord::BulkCreate,
    NodeWord::BulkUpdate, NodeWord::BulkDelete, NodeWord::BulkUpsert,
};

// "Create", ..., "BulkUpsert".
std::string_view node_word(NodeWord word) noexcept;
bool is_bulk(NodeWord word) noexcept;

// The registration record of `word` for `model`: "<Word><Model>", its
// description, category, parameters, version, author and tags.
core::NodeMetadata generated_node_metadata(NodeWord word, const ModelDefinition& model);

// The factory of one generated type: its metadata computed here, create()
// ignoring its configuration and giving a new node.
std::unique_ptr<core::NodeFactory> make_generated_factory(NodeWord word, crud::CrudTarget target);

// Checks the model (structure, then the policy), builds its eleven
// factories and registers them. Every type name is checked against the
// registry before any is registered, so a clash registers none of them and
// fails with NodeRegistration naming the model and the first clashing type.
Result<void, ZantoriaError> register_model_nodes(core::NodeRegistry& registry,
                                                 std::shared_ptr<const ModelDefinition> model,
                                                 std::shared_ptr<Zantoria> db,
                                                 std::shared_ptr<const crud::CallContextSource> calls,
                                                 const DeploymentClassificationPolicy& policy);

}  // namespace quorvel::zantoria::generated
