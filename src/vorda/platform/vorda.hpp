// Vorda: the platform object's core record, the state every channel, the
// router assembly and the server lifecycle read. A new platform starts from
// vorda_default_state(): the default configuration, a bus of 256 events,
// the default middleware configuration and every registry empty; the later
// channels add their own members here.
//
// Thread safety: none of its own. The platform fills the record before it
// serves; the router built from it shares the handlers, endpoints and bus
// handle read-only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vorda/auth/auth_guard.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/middleware/config/middleware_config.hpp"

namespace quorvel::vorda {

// A handler of the API channel as the platform records it: the name it is
// served under (POST /api/<name>, and as an MCP tool), its documentation,
// the handler and the guard its callers' claims must meet, if any.
struct HandlerRecord {
  std::string name;
  std::optional<std::string> description;
  SharedHandler handler;
  std::optional<AuthGuard> guard;
};

struct Vorda {
  VordaConfig config;
  EventBus event_bus;
  std::vector<HandlerRecord> handlers;
  std::vector<EndpointRegistration> endpoints;
  // Replaced whole, never merged; read at the next router build.
  MiddlewareConfig middleware;

  // Replaces the whole middleware configuration by the preset's: whatever
  // was configured before (CORS origins, limits, the enterprise section) is
  // gone.
  void preset(Preset preset) { middleware = MiddlewareConfig::from_preset(preset); }
};

// The default configuration, a bus of the configured capacity (256), the
// default middleware configuration and empty registries.
Vorda vorda_default_state();

}  // namespace quorvel::vorda
