#include <gtest/gtest.h>

#include "vorda/platform/vorda.hpp"

namespace quorvel::vorda {
namespace {

TEST(VordaRecord, StartsFromTheDefaults) {
  Vorda vorda = vorda_default_state();
  EXPECT_EQ(vorda.event_bus.capacity(), 256u);
  EXPECT_EQ(vorda.config.event_bus_capacity, 256u);
  EXPECT_TRUE(vorda.handlers.empty());
  EXPECT_TRUE(vorda.endpoints.empty());
  EXPECT_EQ(vorda.middleware, MiddlewareConfig{});
}

TEST(VordaRecord, APresetReplacesTheWholeMiddlewareConfiguration) {
  Vorda vorda = vorda_default_state();
  ASSERT_TRUE(vorda.middleware.with_cors({"https://app.example"}));
  ASSERT_TRUE(vorda.middleware.with_rate_limit(5));
  vorda.preset(Preset::Standard);
  EXPECT_EQ(vorda.middleware, MiddlewareConfig::from_preset(Preset::Standard));
  // The configured origin is gone: the section lists none and admits none.
  ASSERT_TRUE(vorda.middleware.cors.has_value());
  EXPECT_TRUE(vorda.middleware.cors->allowed_origins.empty());
  EXPECT_FALSE(vorda.middleware.cors->allow_any_origin);
  vorda.preset(Preset::None);
  EXPECT_EQ(vorda.middleware, MiddlewareConfig::from_preset(Preset::None));
}

}  // namespace
}  // namespace quorvel::vorda
