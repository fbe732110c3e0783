/*
 * Supplies the default save_shared, which converts the shared checkpoint and hands it to save().
 */
#include "core/store_api/checkpoint_store.hpp"

#include <utility>

namespace quorvel::core {

auto CheckpointStore::save_shared(SharedCheckpoint checkpoint) -> Task<std::string> {
  co_return co_await save(checkpoint.to_checkpoint());
}

}  // namespace quorvel::core
