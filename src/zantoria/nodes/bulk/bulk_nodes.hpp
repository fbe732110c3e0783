// The generated many-record node types of a model X: BulkCreateX,
// BulkUpdateX, BulkDeleteX and BulkUpsertX, and the single-record UpsertX.
// They share the generated nodes' frame (tenant gate, scoping, statement
// path, node errors: crud/crud_shared.hpp) and add:
//
//   - one transaction per run for BulkCreate, BulkUpdate and BulkUpsert:
//     the first failure ends the run and nothing of it stays written;
//     BulkDelete is one statement, Upsert one held connection without one;
//   - one outcome event per successful bulk run ("zantoria.bulk.complete",
//     and "zantoria.bulk.partial_failure" when fewer rows were affected
//     than items given), through log_bulk_outcome.
//
//   auto f = bulk::make_bulk_factory(bulk::BulkOperation::BulkCreate, target);
//   registry->register_factory(std::move(f));
//
// BulkCreate and BulkUpsert give back exactly the rows the run wrote (read
// through the keys the statements gave or returned), never "the newest rows
// of the table", which may be another run's. Nodes are immutable and shared
// by every run.
//
// BulkCreate's INSERTs end in RETURNING so `records` are the run's own rows,
// never the table's newest. List's `total` comes from a second statement and
// may count rows changed in between. BulkUpdate's `failed` is items minus rows
// changed, so an item matching three rows gives -2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/node/node.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/nodes/bulk/bulk_outcome.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria::bulk {

inline constexpr std::size_t kBulkCreateChunkSize = 1000;

// Items per multi-row INSERT of `model`: kBulkCreateChunkSize, fewer when a
// chunk of that many rows would bind more parameters than the dialect
// allows in one statement.
std::size_t bulk_create_chunk_size(const ModelDefinition& model);

enum class BulkOperation : std::uint8_t { BulkCreate, BulkUpdate, BulkDelete, BulkUpsert, Upsert };

// "BulkCreate", "BulkUpdate", "BulkDelete", "BulkUpsert", "Upsert".
std::string_view operation_label(BulkOperation op) noexcept;

std::shared_ptr<const core::Node> make_bulk_node(BulkOperation op, crud::CrudTarget target);
std::unique_ptr<core::NodeFactory> make_bulk_factory(BulkOperation op, crud::CrudTarget target);

}  // namespace quorvel::zantoria::bulk
