/*
 * Stores a genesis block by handing it unchanged to the shared record-file writer.
 */
#include "zavov_odade/genesis.hpp"

#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

Result<void, TrustDirectoryError> write_genesis(const TrustPath& path, const GenesisBlock& block) {
  return write_record_file(path, block);
}

}  // namespace quorvel::zavov_odade
