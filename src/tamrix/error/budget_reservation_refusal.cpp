/*
 * Formats the refused amount and the four stored figures as they stand; remaining is printed from
 * its field, not recomputed from the others.
 */
#include "tamrix/error/budget_reservation_refusal.hpp"

namespace quorvel::tamrix {

std::string BudgetReservationRefusal::to_string() const {
  return "budget exceeded: cannot reserve " + std::to_string(requested) +
         " microdollars (allocated=" + std::to_string(allocated) + ", reserved=" + std::to_string(reserved) +
         ", committed=" + std::to_string(committed) + ", remaining=" + std::to_string(remaining) + ")";
}

}  // namespace quorvel::tamrix
