/*
 * Builds the preset records, maps level names to levels and announces a chosen record. No
 * configuration is stored here: each factory returns a fresh value that the caller keeps or passes
 * on.
 */
#include "zantoria/observability/logging_config.hpp"

#include <utility>

namespace quorvel::zantoria {

using common::log::Level;

// The braces fill members by position: name, level, queries, results, timing. Reordering the three
// booleans in the struct would still compile and silently swap the switches.
LoggingConfig LoggingConfig::production() { return LoggingConfig{"production", Level::Error, false, false, false}; }

LoggingConfig LoggingConfig::development() { return LoggingConfig{"development", Level::Debug, true, true, true}; }

LoggingConfig LoggingConfig::quiet() { return LoggingConfig{"quiet", Level::Error, false, false, false}; }

LoggingConfig LoggingConfig::custom(bool log_queries, bool log_results, bool log_timing, Level level) {
  return LoggingConfig{"custom", level, log_queries, log_results, log_timing};
}

Result<Level, std::string> parse_log_level(std::string_view text) {
  struct Name {
    std::string_view text;
    Level level;
  };
  // Two spellings share Level::Warn, so the level's name need not be the text that was parsed.
  static constexpr Name kNames[] = {{"error", Level::Error}, {"warn", Level::Warn},   {"warning", Level::Warn},
                                    {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace}};
  for (const Name& n : kNames) {
    if (n.text == text) return n.level;
  }
  return Err(
      std::string("unknown log level: '").append(text).append("'. Valid levels: error, warn, info, debug, trace"));
}

void apply_logging_config(const LoggingConfig& config) {
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  // Sent at Info whatever config.level says, even for a record whose level is Error.
  common::log::info(kLoggingTarget, kLoggingConfigured,
                    {{"preset", config.preset_name},
                     {"log_queries", flag(config.log_queries)},
                     {"log_results", flag(config.log_results)},
                     {"log_timing", flag(config.log_timing)},
                     {"level", std::string(common::log::level_name(config.level))}});
}

}  // namespace quorvel::zantoria
