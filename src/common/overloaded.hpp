// Overloaded{lambdas...}: one visitor made of several lambdas, for std::visit.
#pragma once

namespace quorvel::common {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace quorvel::common
