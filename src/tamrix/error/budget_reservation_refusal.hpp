// The budget tracker's refusal to reserve an amount, with the tracker's
// figures at the moment it refused, all in microdollars.
//
//   BudgetReservationRefusal{500, 1000, 300, 400, 300}.to_string()
//     -> "budget exceeded: cannot reserve 500 microdollars (allocated=1000,
//         reserved=300, committed=400, remaining=300)"   (one line)
//
// A plain value; display never fails.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::tamrix {

struct BudgetReservationRefusal {
  std::uint64_t requested = 0;
  std::uint64_t allocated = 0;
  std::uint64_t reserved = 0;
  std::uint64_t committed = 0;
  std::uint64_t remaining = 0;

  std::string to_string() const;
  friend bool operator==(const BudgetReservationRefusal&, const BudgetReservationRefusal&) = default;
};

}  // namespace quorvel::tamrix
