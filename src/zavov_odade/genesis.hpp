// The genesis block's file (`genesis.json`). The record is the trust
// protocol's ovex::records::GenesisBlock, stored in the record file form
// (record_file.hpp) over its member table: `org_id`, `public_key_hex`,
// `created_at`, `capabilities` (the Capability spellings "LlmCall", ...,
// exactly), `constraints` (`reasoning_required` may be missing and reads
// false; every other member is required) and `metadata`. It is read with
// read_record_file<GenesisBlock>.
//
// The untyped value the genesis authority signature covers is
// ovex::records::to_json_value(block): the same six members and values as
// the file.
//
// Pure apart from the file access; any thread.
#pragma once

#include "ovex/records/trust_records.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using ovex::records::GenesisBlock;

// Writes the block in the record file form with locking::atomic_write.
Result<void, TrustDirectoryError> write_genesis(const TrustPath& path, const GenesisBlock& block);

}  // namespace quorvel::zavov_odade
