/*
 * Empties a ledger, moving each open transaction out under its cell's lock; cells already consumed
 * are skipped.
 */
#include "zantoria/express_sync/transaction_ledger.hpp"

#include <utility>

namespace quorvel::zantoria {

namespace express_sync {

std::vector<ZantoriaTransaction> TransactionLedger::take_open() {
  std::vector<ZantoriaTransaction> open;
  for (const auto& cell : cells_.take_live()) {
    std::lock_guard lock(cell->mu);
    if (!cell->tx) continue;
    open.push_back(std::move(*cell->tx));
    // A moved-from optional still has a value, so only this reset marks the cell consumed.
    cell->tx.reset();
  }
  return open;
}

}  // namespace express_sync

}  // namespace quorvel::zantoria
