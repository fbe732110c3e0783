// MemoryStore: the trust store of process memory, for tests and
// development. Its trust blocks and its delegation records (keyed by id) sit
// behind a lock each; both start empty and vanish with the process.
//
// Thread safety: any number of threads; block_count holds the block list's
// lock only while it reads the length.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovex/records/trust_records.hpp"
#include "ovex/store/trust_store.hpp"

namespace quorvel::ovex::store {

class MemoryStore final : public TrustStore {
 public:
  static std::shared_ptr<MemoryStore> create();

  // Never fails.
  boost::asio::awaitable<Result<std::uint64_t, OvexError>> block_count() override;
  std::uint64_t block_count_now() const;

 private:
  MemoryStore() = default;

  struct Blocks {
    mutable std::mutex mu;
    std::vector<records::TrustBlock> items;
  };
  struct Delegations {
    mutable std::mutex mu;
    std::map<std::string, records::DelegationRecord> items;
  };
  std::shared_ptr<Blocks> blocks_ = std::make_shared<Blocks>();
  std::shared_ptr<Delegations> delegations_ = std::make_shared<Delegations>();
};

}  // namespace quorvel::ovex::store
