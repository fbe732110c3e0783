// CostError: why cost tracking refused a call or cost configuration refused
// a setting.
//
//   CostError::budget_exceeded(0.010001, 0.01).to_string()
//     -> "budget exceeded: spent $0.010001, limit $0.010000"
//   CostError::not_representable("configured budget limit", NAN).to_string()
//     -> "amount not representable in microdollars: configured budget limit = NaN"
//   CostError::invalid_config("budget_limit is not finite (inf)").to_string()
//     -> "invalid cost config: budget_limit is not finite (inf)"
//
// Floats other than the two USD amounts print as common::shortest_float does.
// A plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::tamrix {

struct CostErrorKinds {
  enum class Kind : std::uint8_t { BudgetExceeded, UnknownModel, NotRepresentable, InvalidConfig, Io, Json };
  struct BudgetExceeded {
    double spent_usd = 0;
    double limit_usd = 0;
    friend bool operator==(const BudgetExceeded&, const BudgetExceeded&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct UnknownModel : Text {};
  struct NotRepresentable {
    std::string label;
    double value = 0;
    friend bool operator==(const NotRepresentable&, const NotRepresentable&) = default;
  };
  struct InvalidConfig : Text {};
  struct Io : Text {};
  struct Json : Text {};
  using Detail = std::variant<BudgetExceeded, UnknownModel, NotRepresentable, InvalidConfig, Io, Json>;
  static constexpr std::string_view kKindNames[] = {"BudgetExceeded", "UnknownModel", "NotRepresentable",
                                                    "InvalidConfig",  "Io",           "Json"};
};

class CostError : public common::ErrorBase<CostErrorKinds> {
 public:
  // "budget exceeded: spent $<spent>, limit $<limit>", six decimals each.
  static CostError budget_exceeded(double spent_usd, double limit_usd) {
    return CostError(BudgetExceeded{spent_usd, limit_usd});
  }
  // "unknown model with no default pricing: <model>"
  static CostError unknown_model(std::string model) { return CostError(UnknownModel{{std::move(model)}}); }
  // "amount not representable in microdollars: <label> = <value>"
  static CostError not_representable(std::string label, double value) {
    return CostError(NotRepresentable{std::move(label), value});
  }
  // "invalid cost config: <detail>"
  static CostError invalid_config(std::string detail) { return CostError(InvalidConfig{{std::move(detail)}}); }
  // "IO error: <error>"
  static CostError io(std::string error) { return CostError(Io{{std::move(error)}}); }
  // "JSON parse error: <error>"
  static CostError json(std::string error) { return CostError(Json{{std::move(error)}}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix
