// LoggingConfig: a named choice of log level and of three switches (SQL
// queries, SQL results, query timing) for the database framework. It is a
// plain value; apply_logging_config only announces it as one log event and
// changes no level or output of the process.
//
//   auto config = LoggingConfig::custom(true, false, true, *parse_log_level("warning"));
//   apply_logging_config(config);  // INFO quorvel_zantoria::logging "Zantoria logging configured"
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/log.hpp"
#include "common/result.hpp"

namespace quorvel::zantoria {

inline constexpr const char* kLoggingTarget = "quorvel_zantoria::logging";
inline constexpr const char* kLoggingConfigured = "Zantoria logging configured";

struct LoggingConfig {
  std::string preset_name;
  common::log::Level level = common::log::Level::Debug;
  bool log_queries = true;
  bool log_results = false;
  bool log_timing = true;

  // "production": errors only, nothing logged about SQL.
  static LoggingConfig production();
  // "development": debug level, every switch on.
  static LoggingConfig development();
  // "quiet": the production record under its own name.
  static LoggingConfig quiet();
  // "custom" with the caller's choices.
  static LoggingConfig custom(bool log_queries, bool log_results, bool log_timing, common::log::Level level);

  bool operator==(const LoggingConfig&) const = default;
};

// The level a text names, matched exactly (case and blanks count): "error",
// "warn" or "warning", "info", "debug", "trace". Anything else gives the text
// "unknown log level: '<text>'. Valid levels: error, warn, info, debug, trace".
Result<common::log::Level, std::string> parse_log_level(std::string_view text);

// One INFO event on kLoggingTarget with the fields preset, log_queries,
// log_results, log_timing ("true"/"false") and level (its lower-case name).
void apply_logging_config(const LoggingConfig& config);

}  // namespace quorvel::zantoria
