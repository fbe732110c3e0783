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
// OpenCells is the list under it, held weakly, for any kind of cell: the
// Python binding's transactions of the objects on a runtime of their own
// keep theirs in one too.
//
// Thread safety: all three are safe to share between threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zantoria/transaction/transaction.hpp"

namespace quorvel::zantoria {

inline constexpr std::string_view kExpressSyncTarget = "quorvel_zantoria::express_sync";
inline constexpr const char* kTransactionConsumed = "transaction already consumed";

// Cells of transactions one object began, held weakly: a record let go
// leaves a dead entry, swept as the list grows.
template <class Cell>
class OpenCells {
 public:
  void add(const std::shared_ptr<Cell>& cell) {
    std::lock_guard lock(mu_);
    if (cells_.size() >= 64 && cells_.size() == cells_.capacity()) {
      std::erase_if(cells_, [](const std::weak_ptr<Cell>& c) { return c.expired(); });
    }
    cells_.push_back(cell);
  }

  // Every cell still held by its record; the list is left empty.
  std::vector<std::shared_ptr<Cell>> take_live() {
    std::vector<std::weak_ptr<Cell>> cells;
    {
      std::lock_guard lock(mu_);
      cells.swap(cells_);
    }
    std::vector<std::shared_ptr<Cell>> live;
    for (const auto& weak : cells) {
      if (auto cell = weak.lock()) live.push_back(std::move(cell));
    }
    return live;
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Cell>> cells_;
};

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
  void add(const std::shared_ptr<TransactionCell>& cell) { cells_.add(cell); }
  // Takes every transaction still open out of its cell, each once its
  // running operation is over; their records see them consumed.
  std::vector<ZantoriaTransaction> take_open();

 private:
  OpenCells<TransactionCell> cells_;
};

}  // namespace express_sync

}  // namespace quorvel::zantoria
