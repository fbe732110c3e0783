/*
 * Checks the platform record on its own, without serving it: default state, presets, and plugin
 * registration. The tests start from vorda_default_state, change the record through its methods
 * and then read its public fields. Registration touches three of them, the ordered plugin list,
 * the auth_plugin_registered flag and the auth_plugin slot, and the tests pin down which of these
 * each call may change. A refused registration must change none of them.
 */
#include <gtest/gtest.h>

#include "vorda/platform/vorda.hpp"

#include <memory>
#include <string>

#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

TEST(VordaRecord, StartsFromTheDefaults) {
  Vorda vorda = vorda_default_state();
  EXPECT_EQ(vorda.event_bus.capacity(), 256u);
  // The bus is already built with the configured capacity, so the two values must agree.
  EXPECT_EQ(vorda.config.event_bus_capacity, 256u);
  EXPECT_TRUE(vorda.handlers.empty());
  EXPECT_TRUE(vorda.endpoints.empty());
  EXPECT_EQ(vorda.middleware, MiddlewareConfig{});
}

TEST(VordaRecord, APresetReplacesTheWholeMiddlewareConfiguration) {
  Vorda vorda = vorda_default_state();
  // Both settings differ from the preset, so a preset that merged instead of replacing would fail
  // the equality below.
  ASSERT_TRUE(vorda.middleware.with_cors({"https://app.example"}));
  ASSERT_TRUE(vorda.middleware.with_rate_limit(5));
  vorda.preset(Preset::Standard);
  EXPECT_EQ(vorda.middleware, MiddlewareConfig::from_preset(Preset::Standard));
  // The configured origin is gone: the section lists none and admits none.
  ASSERT_TRUE(vorda.middleware.cors.has_value());
  EXPECT_TRUE(vorda.middleware.cors->allowed_origins.empty());
  EXPECT_FALSE(vorda.middleware.cors->allow_any_origin);
  // Applying a second preset leaves nothing of the first behind.
  vorda.preset(Preset::None);
  EXPECT_EQ(vorda.middleware, MiddlewareConfig::from_preset(Preset::None));
}

// A plugin whose registration outcome the test chooses.
struct ScriptedPlugin final : VordaPlugin {
  std::string plugin_name;
  // Empty means on_register succeeds; otherwise it holds the message of the plugin error that
  // on_register returns.
  std::optional<std::string> refusal;
  ScriptedPlugin(std::string name, std::optional<std::string> refuse)
      : plugin_name(std::move(name)), refusal(std::move(refuse)) {}
  std::string name() const override { return plugin_name; }
  Result<void, VordaError> on_register() override {
    if (refusal) return Err(VordaError::plugin(*refusal));
    return {};
  }
};

// Turns a result into one string, so a single comparison checks both the outcome and the exact
// error message.
std::string text(const Result<void, VordaError>& r) { return r ? "ok" : r.error().to_string(); }

TEST(VordaRecord, PluginsRegisterInOrderAndARefusedOneLeavesTheRecordAlone) {
  Vorda vorda = vorda_default_state();
  auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(vorda.add_plugin(std::make_shared<ScriptedPlugin>("audit", std::nullopt)));
  // "plugin error" appears twice because the plugin's own error, already rendered with its prefix,
  // is embedded in the one add_plugin returns.
  EXPECT_EQ(text(vorda.add_plugin(std::make_shared<ScriptedPlugin>("broken", "no database"))),
            "plugin error: plugin \"broken\" failed to register: plugin error: no database");
  ASSERT_TRUE(vorda.add_plugin(std::make_shared<ScriptedPlugin>("cache", std::nullopt)));
  ASSERT_EQ(vorda.plugins.size(), 2u);
  EXPECT_EQ(vorda.plugins[0]->name(), "audit");
  EXPECT_EQ(vorda.plugins[1]->name(), "cache");
  EXPECT_FALSE(vorda.auth_plugin_registered);
  EXPECT_EQ(vorda.auth_plugin, nullptr);
  const auto registered = capture->find("plugin registered");
  // Three plugins were offered but two log records exist: a refused plugin is not reported as
  // registered.
  ASSERT_EQ(registered.size(), 2u);
  EXPECT_EQ(registered[0].target, "quorvel_vorda::vorda");
  ASSERT_EQ(registered[0].fields.size(), 1u);
  EXPECT_EQ(registered[0].fields[0].key, "plugin_name");
  EXPECT_EQ(registered[0].fields[0].value, "audit");
}

// Registering an authentication plugin is not installing it: only
// with_auth and add_auth fill the slot the router installs from, while
// every route marks it registered.
TEST(VordaRecord, OnlyWithAuthAndAddAuthInstallTheAuthenticationPlugin) {
  JwtConfig weak;
  // One byte under the 32-byte minimum, so the plugin is refused by its own validation during
  // registration.
  weak.secret = std::string(31, 'k');
  VordaAuthPlugin refused;
  refused.jwt = weak;
  Vorda vorda = vorda_default_state();
  EXPECT_EQ(text(vorda.with_auth(refused)),
            "plugin error: plugin \"vorda-auth\" failed to register: plugin error: VordaAuthPlugin JWT "
            "validation failed: JWT secret too weak: must be at least 32 bytes for HS256");
  EXPECT_TRUE(vorda.plugins.empty());
  EXPECT_FALSE(vorda.auth_plugin_registered);
  EXPECT_EQ(vorda.auth_plugin, nullptr);

  // An auth plugin without a JWT section registers successfully. Coming through add_plugin it sets
  // the flag, but the slot stays null.
  ASSERT_TRUE(vorda.add_plugin(std::make_shared<VordaAuthPlugin>()));
  EXPECT_TRUE(vorda.auth_plugin_registered);
  EXPECT_EQ(vorda.auth_plugin, nullptr);

  JwtConfig strong;
  strong.secret = std::string(32, 'k');
  VordaAuthPlugin jwt_only;
  jwt_only.jwt = strong;
  ASSERT_TRUE(vorda.with_auth(jwt_only));
  ASSERT_NE(vorda.auth_plugin, nullptr);
  EXPECT_TRUE(vorda.auth_plugin->jwt.has_value());
  EXPECT_EQ(vorda.plugins.size(), 2u);
  // The list and the slot hold the same object, not two copies.
  EXPECT_EQ(vorda.plugins.back().get(), vorda.auth_plugin.get());

  auto shared = std::make_shared<VordaAuthPlugin>();
  ASSERT_TRUE(vorda.add_auth(shared));
  // A later auth plugin takes over the slot, while the list keeps the earlier ones: one from
  // add_plugin, one from with_auth and this one make three.
  EXPECT_EQ(vorda.auth_plugin, shared);
  EXPECT_EQ(vorda.plugins.size(), 3u);
}

}  // namespace
}  // namespace quorvel::vorda
