#include "zantoria/express_sync/transaction_ledger.hpp"

#include <utility>

namespace quorvel::zantoria {

namespace express_sync {

void TransactionLedger::add(const std::shared_ptr<TransactionCell>& cell) {
  std::lock_guard lock(mu_);
  // Records let go leave dead entries; they are swept as the list grows.
  if (cells_.size() >= 64 && cells_.size() == cells_.capacity()) {
    std::erase_if(cells_, [](const std::weak_ptr<TransactionCell>& c) { return c.expired(); });
  }
  cells_.push_back(cell);
}

std::vector<ZantoriaTransaction> TransactionLedger::take_open() {
  std::vector<std::weak_ptr<TransactionCell>> cells;
  {
    std::lock_guard lock(mu_);
    cells.swap(cells_);
  }
  std::vector<ZantoriaTransaction> open;
  for (const auto& weak : cells) {
    auto cell = weak.lock();
    if (!cell) continue;
    std::lock_guard lock(cell->mu);
    if (!cell->tx) continue;
    open.push_back(std::move(*cell->tx));
    cell->tx.reset();
  }
  return open;
}

}  // namespace express_sync

}  // namespace quorvel::zantoria
