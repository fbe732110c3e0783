/*
 * Drives the plugin manager through load, unload, reload and health checks with two fake plugins.
 * Probe can be told to fail a given hook and records the register and unload calls it receives, so
 * a test can tell a refusal made before a hook from a failure inside it. Minimal overrides only
 * the required members and so shows what the defaults do. The manager identifies plugins by name
 * and lists them in load order, and failed operations must leave that list as it was.
 */
#include "vorda/plugin/plugin_manager.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/log.hpp"

namespace quorvel::vorda {
namespace {

namespace log = common::log;

// A plugin with scripted hooks; every hook call is recorded in `calls`.
class Probe : public VordaPlugin {
 public:
  explicit Probe(std::string name, std::vector<std::string> deps = {})
      : name_(std::move(name)), deps_(std::move(deps)) {}
  std::string name() const override { return name_; }
  Result<void, VordaError> on_register() override {
    // Recorded before the failure check, so a failed attempt leaves its mark too.
    calls.push_back("register");
    if (fail_register) return Err(VordaError::internal("no config"));
    return {};
  }
  std::vector<std::string> dependencies() const override { return deps_; }
  Result<void, VordaError> on_unload() override {
    calls.push_back("unload");
    if (fail_unload) return Err(VordaError::internal("busy"));
    return {};
  }
  Result<HealthStatus, VordaError> health_check() const override {
    if (fail_health) return Err(VordaError::internal("probe failed"));
    // Deliberately not healthy, so the result can't be mistaken for the default status that
    // Minimal reports. This hook is const and adds nothing to calls.
    return HealthStatus::degraded("slow");
  }
  // Public so that a test can flip them between calls on a plugin the manager already holds.
  bool fail_register = false;
  bool fail_unload = false;
  bool fail_health = false;
  std::vector<std::string> calls;

 private:
  std::string name_;
  std::vector<std::string> deps_;
};

// Keeps the defaults of every optional hook.
class Minimal : public VordaPlugin {
 public:
  std::string name() const override { return "minimal"; }
  Result<void, VordaError> on_register() override {
    ++registered;
    return {};
  }
  int registered = 0;
};

// Gives "ok" or the full error text, so one comparison covers both outcome and message.
std::string text(const Result<void, VordaError>& r) { return r ? "ok" : r.error().to_string(); }

TEST(PluginManagerLoad, DependenciesNamesAndFailedRegistration) {
  PluginManager m;
  auto b = std::make_shared<Probe>("b", std::vector<std::string>{"a"});
  EXPECT_EQ(text(m.load(b)), "plugin error: Plugin 'b' requires plugin 'a' which is not loaded");
  EXPECT_TRUE(b->calls.empty());  // refused before on_register
  // A plugin is not yet loaded while its dependencies are checked, so naming itself can never be
  // satisfied.
  EXPECT_EQ(text(m.load(std::make_shared<Probe>("self", std::vector<std::string>{"self"}))),
            "plugin error: Plugin 'self' requires plugin 'self' which is not loaded");

  // Installed after the two refusals; the two records expected below come from loading a and then
  // b.
  auto capture = log::CaptureSink::install();
  ASSERT_EQ(text(m.load(std::make_shared<Probe>("a"))), "ok");
  ASSERT_EQ(text(m.load(b)), "ok");
  const auto loaded = capture->find("plugin loaded");
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].target, "quorvel_vorda::plugin::manager");
  EXPECT_EQ(loaded[1].fields.at(0).key, "plugin");
  EXPECT_EQ(loaded[1].fields.at(0).value, "b");

  // A different object with a taken name is refused, and its on_register is not run.
  auto second_a = std::make_shared<Probe>("a");
  EXPECT_EQ(text(m.load(second_a)), "plugin error: plugin 'a' is already loaded");
  EXPECT_TRUE(second_a->calls.empty());

  auto broken = std::make_shared<Probe>("c");
  broken->fail_register = true;
  EXPECT_EQ(text(m.load(broken)), "plugin error: plugin 'c' failed to register: internal error: no config");
  EXPECT_FALSE(m.is_loaded("c"));
  broken->fail_register = false;
  EXPECT_EQ(text(m.load(broken)), "ok");  // not remembered as loaded
  // The failed attempt left no entry, so c appears once, at the position of its successful load.
  EXPECT_EQ(m.list(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(m.count(), 3u);
  EXPECT_EQ(text(m.load(nullptr)), "plugin error: no plugin given");
}

TEST(PluginManagerUnload, DependentsBlockAndOrderIsKept) {
  PluginManager m;
  auto a = std::make_shared<Probe>("a");
  ASSERT_TRUE(m.load(a));
  ASSERT_TRUE(m.load(std::make_shared<Probe>("b", std::vector<std::string>{"a"})));
  ASSERT_TRUE(m.load(std::make_shared<Probe>("c")));
  // Dependents are checked by name: b lists a, so a can't go until b has been unloaded.
  EXPECT_EQ(text(m.unload("a")), "plugin error: Cannot unload 'a': plugin 'b' depends on it");
  EXPECT_EQ(text(m.unload("zz")), "plugin error: plugin 'zz' is not loaded");
  auto capture = log::CaptureSink::install();
  ASSERT_TRUE(m.unload("b"));
  EXPECT_EQ(capture->find("plugin unloaded").size(), 1u);
  EXPECT_EQ(m.list(), (std::vector<std::string>{"a", "c"}));
  a->fail_unload = true;
  EXPECT_EQ(text(m.unload("a")), "plugin error: plugin 'a' on_unload failed: internal error: busy");
  // When on_unload fails the plugin stays loaded, so the unload can be tried again once the cause
  // is gone.
  EXPECT_TRUE(m.is_loaded("a"));
  a->fail_unload = false;
  ASSERT_TRUE(m.unload("a"));
  EXPECT_EQ(m.list(), (std::vector<std::string>{"c"}));
}

TEST(PluginManagerReload, FallsBackToUnloadAndRegister) {
  PluginManager m;
  auto a = std::make_shared<Probe>("a");
  auto minimal = std::make_shared<Minimal>();
  ASSERT_TRUE(m.load(a));
  ASSERT_TRUE(m.load(minimal));
  // Drops the "register" entry left by load, so the next comparison sees only what reload did.
  a->calls.clear();
  auto capture = log::CaptureSink::install();
  ASSERT_TRUE(m.reload("a"));
  EXPECT_EQ(a->calls, (std::vector<std::string>{"unload", "register"}));
  EXPECT_EQ(capture->find("plugin reloaded via unload/register cycle").size(), 1u);
  ASSERT_TRUE(m.reload("minimal"));
  // One registration from load and one from reload; the default on_unload lets the cycle continue.
  EXPECT_EQ(minimal->registered, 2);

  // Here on_unload succeeds and on_register then fails, yet the plugin keeps its entry in the
  // list.
  a->fail_register = true;
  EXPECT_EQ(text(m.reload("a")),
            "plugin error: plugin 'a' on_register during reload failed: internal error: no config");
  // Both hooks would now fail. The error names on_unload, because it runs first and its failure
  // ends the reload.
  a->fail_unload = true;
  EXPECT_EQ(text(m.reload("a")), "plugin error: plugin 'a' on_unload during reload failed: internal error: busy");
  EXPECT_EQ(m.list(), (std::vector<std::string>{"a", "minimal"}));  // keeps its place
  EXPECT_EQ(text(m.reload("nope")), "plugin error: plugin 'nope' is not loaded");
}

TEST(PluginManagerHealth, StatusesAndFailures) {
  PluginManager m;
  auto a = std::make_shared<Probe>("a");
  ASSERT_TRUE(m.load(a));
  ASSERT_TRUE(m.load(std::make_shared<Minimal>()));
  auto health = m.health_check_all();
  EXPECT_EQ(health.at("a").to_string(), "degraded:slow");
  // Minimal has no health_check of its own, so this is the default status.
  EXPECT_EQ(health.at("minimal").to_string(), "healthy");
  a->fail_health = true;
  // A health check that returns an error becomes an unhealthy entry carrying the error text; it
  // doesn't make the whole call fail or drop the plugin from the map.
  EXPECT_EQ(m.health_check_all().at("a").to_string(), "unhealthy:health check failed: internal error: probe failed");
}

}  // namespace
}  // namespace quorvel::vorda
