// SourceAdapter: what the data fabric holds for each external source it can
// pull data from. The fabric looks a source up by name and calls fetch; the
// other operations are for whoever owns the source's life (tools, health
// pages, change polling).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria::fabric {

// The life of a source. Its display names are exactly the enumerator names.
enum class AdapterState : std::uint8_t { Registered, Connecting, Active, Paused, Error, Disconnected };

std::string_view adapter_state_name(AdapterState state) noexcept;

class SourceAdapter {
 public:
  virtual ~SourceAdapter() = default;

  virtual boost::asio::awaitable<Result<void, ZantoriaError>> connect() = 0;
  // Never fails.
  virtual boost::asio::awaitable<void> disconnect() = 0;
  virtual boost::asio::awaitable<Result<bool, ZantoriaError>> health_check() = 0;
  // The source's data for `query` (none: the whole source).
  virtual boost::asio::awaitable<Result<core::Value, ZantoriaError>> fetch(std::optional<std::string> query) = 0;
  // Whether the source may have changed since it was last seen.
  virtual boost::asio::awaitable<Result<bool, ZantoriaError>> has_changed() = 0;
  virtual AdapterState state() const = 0;
  // A value the adapter itself holds for the fabric, if any.
  virtual std::optional<core::Value> held_value() const = 0;
  // Which kind of source this is.
  virtual std::uint8_t kind() const = 0;
};

}  // namespace quorvel::zantoria::fabric
