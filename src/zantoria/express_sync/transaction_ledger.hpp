// The transactions a blocking express object began, so that its close can
// end those still open: each sits in a cell shared by its holder and the
// object's ledger.
//
//   auto ledger = std::make_shared<TransactionLedger>();
//   auto cell = std::make_shared<TransactionCell>();
//   cell->tx.emplace(std::move(begun));
//   ledger->add(cell);
//   ...
//   for (ZantoriaTransaction& tx : ledger->take_open()) co_await tx.rollback();
//
// A holder runs each operation with the cell's lock held, so take_open()
// takes a transaction only between two of its operations.
//
// Thread safety: both are safe to share between threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "zantoria/transaction/transaction.hpp"

namespace quorvel::zantoria {

inline constexpr std::string_view kExpressSyncTarget = "quorvel_zantoria::express_sync";
inline constexpr const char* kTransactionConsumed = "transaction already consumed";

namespace express_sync {

// One begun transaction; absent once committed, rolled back or ended by
// the close of the object that began it.
struct TransactionCell {
  std::mutex mu;
  std::optional<ZantoriaTransaction> tx;
};

// The transactions one blocking object began that may still be open.
class TransactionLedger {
 public:
  void add(const std::shared_ptr<TransactionCell>& cell);
  // Takes every transaction still open out of its cell, each once its
  // running operation is over; their records see them consumed.
  std::vector<ZantoriaTransaction> take_open();

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<TransactionCell>> cells_;
};

}  // namespace express_sync

}  // namespace quorvel::zantoria
