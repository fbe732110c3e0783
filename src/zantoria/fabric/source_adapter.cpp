/*
 * Maps an AdapterState to its enumerator's name as a view of a string literal, valid for the whole
 * program; a value outside the enum gives "Unknown".
 */
#include "zantoria/fabric/source_adapter.hpp"

namespace quorvel::zantoria::fabric {

std::string_view adapter_state_name(AdapterState state) noexcept {
  switch (state) {
    case AdapterState::Registered: return "Registered";
    case AdapterState::Connecting: return "Connecting";
    case AdapterState::Active: return "Active";
    case AdapterState::Paused: return "Paused";
    case AdapterState::Error: return "Error";
    case AdapterState::Disconnected: return "Disconnected";
  }
  return "Unknown";
}

}  // namespace quorvel::zantoria::fabric
