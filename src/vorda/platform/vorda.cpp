#include "vorda/platform/vorda.hpp"

#include <utility>

namespace quorvel::vorda {

Vorda vorda_default_state() {
  VordaConfig config;
  // The default capacity is positive, so the bus is always made.
  auto bus = EventBus::make(config.event_bus_capacity);
  return Vorda{std::move(config), std::move(bus).value(), {}, {}, MiddlewareConfig{}};
}

}  // namespace quorvel::vorda
