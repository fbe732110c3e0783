/*
 * Turns the system clock's current reading into the UTC date-time type used here.
 */
#include "tamrix/governance/governance_time.hpp"

#include <chrono>

namespace quorvel::tamrix::governance {

common::time::UtcDateTime governance_now() {
  return common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
}

}  // namespace quorvel::tamrix::governance
