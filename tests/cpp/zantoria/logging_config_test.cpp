#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "zantoria/observability/logging_config.hpp"

namespace quorvel::zantoria {
namespace {

using common::log::Level;

TEST(LoggingConfig, PresetsCarryTheirNamesLevelsAndSwitches) {
  struct Row {
    LoggingConfig got;
    LoggingConfig want;
  };
  const std::vector<Row> rows = {
      {LoggingConfig::production(), {"production", Level::Error, false, false, false}},
      {LoggingConfig::development(), {"development", Level::Debug, true, true, true}},
      {LoggingConfig::quiet(), {"quiet", Level::Error, false, false, false}},
      {LoggingConfig::custom(false, true, false, Level::Trace), {"custom", Level::Trace, false, true, false}},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.want.preset_name;
}

TEST(LoggingConfig, LevelTextsMatchExactly) {
  const std::vector<std::pair<std::string, Level>> good = {{"error", Level::Error},  {"warn", Level::Warn},
                                                           {"warning", Level::Warn}, {"info", Level::Info},
                                                           {"debug", Level::Debug},  {"trace", Level::Trace}};
  for (const auto& [text, level] : good) {
    auto parsed = parse_log_level(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, level) << text;
  }
  for (const std::string bad : {"WARN", "Debug", " info", "info ", "", "fatal"}) {
    auto parsed = parse_log_level(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error(), "unknown log level: '" + bad + "'. Valid levels: error, warn, info, debug, trace");
  }
}

TEST(LoggingConfig, ApplyEmitsOneInfoEventWithTheLowerCaseLevel) {
  auto sink = common::log::CaptureSink::install();
  apply_logging_config(LoggingConfig::custom(true, false, true, Level::Warn));
  auto events = sink->find(kLoggingConfigured);
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_EQ(e.level, Level::Info);
  EXPECT_EQ(e.target, kLoggingTarget);
  const std::vector<std::pair<std::string, std::string>> want = {{"preset", "custom"},
                                                                 {"log_queries", "true"},
                                                                 {"log_results", "false"},
                                                                 {"log_timing", "true"},
                                                                 {"level", "warn"}};
  ASSERT_EQ(e.fields.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(e.fields[i].key, want[i].first);
    EXPECT_EQ(e.fields[i].value, want[i].second);
  }
}

}  // namespace
}  // namespace quorvel::zantoria
