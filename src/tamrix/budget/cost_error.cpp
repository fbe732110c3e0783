/*
 * Turns a CostError into its display text by visiting the stored alternative, with one lambda for
 * each kind, so a new kind needs its own lambda here.
 */
#include "tamrix/budget/cost_error.hpp"

#include "common/float_text.hpp"
#include "common/overloaded.hpp"

namespace quorvel::tamrix {

std::string CostError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const BudgetExceeded& e) {
            // Six decimals show single microdollars, so a limit passed by just one still prints as
            // two different amounts.
            return "budget exceeded: spent $" + common::fixed_float(e.spent_usd, 6) + ", limit $" +
                   common::fixed_float(e.limit_usd, 6);
          },
          [](const UnknownModel& e) { return "unknown model with no default pricing: " + e.text; },
          [](const NotRepresentable& e) {
            return "amount not representable in microdollars: " + e.label + " = " + common::shortest_float(e.value);
          },
          [](const InvalidConfig& e) { return "invalid cost config: " + e.text; },
          [](const Io& e) { return "IO error: " + e.text; },
          [](const Json& e) { return "JSON parse error: " + e.text; },
      },
      detail());
}

}  // namespace quorvel::tamrix
