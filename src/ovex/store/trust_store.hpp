// Trust stores: where an organisation keeps its agents' trust blocks and its
// delegation records. Three back ends share the one interface:
//
//   QV_TRY_ASSIGN(auto sql, co_await SqlxStore::connect("postgres://u:pw@db/app", 4));
//   auto mem = MemoryStore::create();
//   QV_TRY_ASSIGN(auto fs, FilesystemStore::create("/var/lib/trust", std::move(passphrase)));
//   auto n = co_await fs->block_count();          // 0 on a fresh store
//   QV_TRY(fs->store_key("signer-1", key_bytes));  // keys/signer-1.key.age, age v1
//
// SqlxStore (sqlx_store.hpp) lays out `trust_chain_blocks` and
// `trust_delegation_records` on PostgreSQL, MariaDB or SQLite; MemoryStore
// (memory_store.hpp) holds both collections in process memory;
// FilesystemStore (filesystem_store.hpp) keeps the directories `chain`,
// `delegations` and `keys`, and key files encrypted at rest under a
// passphrase (age_file.hpp). Reading or writing single blocks and records is
// not offered: the tables and directories are the layout such records take.
//
// Failures are OvexError::StoreError ("store error: ..."); database texts are
// redacted and URL-masked, key identifiers appear only as a fingerprint.
//
// Thread safety: every store may be shared between threads and coroutines.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "common/result.hpp"
#include "ovex/error.hpp"

namespace quorvel::ovex::store {

class TrustStore {
 public:
  virtual ~TrustStore() = default;

  // How many trust blocks the store holds, of every agent.
  virtual boost::asio::awaitable<Result<std::uint64_t, OvexError>> block_count() = 0;
};

}  // namespace quorvel::ovex::store
