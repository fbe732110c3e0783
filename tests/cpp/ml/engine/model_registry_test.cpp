// The stage table and parsing, the in-memory registry and the facade.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ml/engine/registry/registry.hpp"

namespace quorvel::ml::engine {
namespace {

// Every artifact has four features and, unless told otherwise, the bytes 1, 2, 3. Tests that must
// tell versions apart pass their own bytes.
ModelArtifact artifact(std::string name, std::vector<std::uint8_t> bytes = {1, 2, 3}) {
  ModelArtifact a;
  a.algorithm_name = std::move(name);
  a.metadata.n_features = 4;
  a.model_bytes = std::move(bytes);
  return a;
}

// Takes any result that converts to bool and has error().to_string(). A success becomes "<ok>", so
// an unexpected success shows up as a plain string mismatch and error() is not called on it.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

TEST(ModelStage, ParsesAnyCaseAndTheShortFormsOnly) {
  struct Case {
    const char* text;
    std::optional<ModelStage> stage;
  };
  // Case is ignored, but nothing is trimmed, so " prod" and "prod " fail. "dev" and "prod" are the
  // short forms; "archive" is not one, although it is a prefix of "archived".
  const Case cases[] = {
      {"dev", ModelStage::Development},      {"DEVELOPMENT", ModelStage::Development},
      {"Development", ModelStage::Development}, {"staging", ModelStage::Staging},
      {"STAGING", ModelStage::Staging},      {"prod", ModelStage::Production},
      {"Production", ModelStage::Production}, {"PrOd", ModelStage::Production},
      {"archived", ModelStage::Archived},    {"ARCHIVED", ModelStage::Archived},
      {"archive", std::nullopt},             {" prod", std::nullopt},
      {"prod ", std::nullopt},               {"", std::nullopt},
      {"live", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_model_stage(c.text);
    if (c.stage) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.stage) << c.text;
    } else {
      // Every refused text gives the same fixed message, which does not repeat the input; the
      // streamed c.text tells which row failed.
      EXPECT_EQ(error_of(got), "invalid input: unknown model stage: expected development|staging|production|archived")
          << c.text;
    }
  }
  EXPECT_EQ(model_stage_name(ModelStage::Archived), "Archived");
}

TEST(ModelStage, TransitionTableAndItsMessage) {
  using S = ModelStage;
  const S all[] = {S::Development, S::Staging, S::Production, S::Archived};
  // Allowed pairs, everything else refused (the same stage included).
  const std::vector<std::pair<S, S>> allowed = {{S::Development, S::Staging}, {S::Development, S::Archived},
                                                {S::Staging, S::Production},  {S::Staging, S::Development},
                                                {S::Staging, S::Archived},    {S::Production, S::Staging},
                                                {S::Production, S::Archived}};
  // Walks all 16 ordered pairs: the 7 listed must pass and the other 9 must fail, so a pair added
  // to or dropped from the table is caught either way.
  for (S from : all) {
    for (S to : all) {
      const bool ok = std::find(allowed.begin(), allowed.end(), std::pair{from, to}) != allowed.end();
      EXPECT_EQ(static_cast<bool>(check_stage_transition(from, to)), ok)
          << model_stage_name(from) << " -> " << model_stage_name(to);
    }
  }
  // The message lists the allowed targets in a fixed order that is part of the expected text. For
  // Staging it is Production, Development, Archived. Archived has no way out, so its list is
  // empty.
  EXPECT_EQ(error_of(check_stage_transition(S::Development, S::Production)),
            "invalid input: invalid stage transition: Development -> Production (valid: [\"Staging\", \"Archived\"])");
  EXPECT_EQ(error_of(check_stage_transition(S::Staging, S::Staging)),
            "invalid input: invalid stage transition: Staging -> Staging (valid: [\"Production\", \"Development\", "
            "\"Archived\"])");
  EXPECT_EQ(error_of(check_stage_transition(S::Archived, S::Staging)),
            "invalid input: invalid stage transition: Archived -> Staging (valid: [])");
}

TEST(InMemoryModelRegistry, NumbersPerNameAndKeepsThemAfterDeletes) {
  InMemoryModelRegistry r;
  for (std::uint32_t v = 1; v <= 3; ++v) EXPECT_EQ(*r.register_model("m", artifact("a")), v);
  EXPECT_EQ(*r.register_model("other", artifact("b")), 1u);
  // Deleting the newest version does not make an older one the latest. With no version given, get
  // still asks for 3 and fails although 1 and 2 exist, and list goes on reporting 3.
  ASSERT_TRUE(r.delete_version("m", 3));
  EXPECT_EQ(error_of(r.get("m", std::nullopt)), "invalid input: model 'm' version 3 not found");
  EXPECT_EQ(r.list(), (ModelListing{{"m", 3}, {"other", 1}}));
  EXPECT_EQ(*r.list_versions("m"), (std::vector<std::uint32_t>{1, 2}));
  // The deleted number 3 is not reused, so a version number can't come to mean a different model.
  EXPECT_EQ(*r.register_model("m", artifact("a")), 4u);

  // All versions gone: the name drops from list, its numbering goes on.
  for (std::uint32_t v : {1u, 2u, 4u}) ASSERT_TRUE(r.delete_version("m", v));
  EXPECT_EQ(r.list(), (ModelListing{{"other", 1}}));
  // A name whose versions are all gone is still known: listing gives an empty vector and the stage
  // lookup an empty optional, both successes. A name never registered gets an error from the same
  // calls.
  EXPECT_TRUE(r.list_versions("m")->empty());
  EXPECT_FALSE(r.get_by_stage("m", ModelStage::Development)->has_value());
  EXPECT_EQ(error_of(r.get("m", std::nullopt)), "invalid input: model 'm' version 4 not found");
  EXPECT_EQ(*r.register_model("m", artifact("a")), 5u);
  // Deleting a version a second time is an error, not a silent success.
  EXPECT_EQ(error_of(r.delete_version("m", 4)), "invalid input: model 'm' version 4 not found");
}

TEST(InMemoryModelRegistry, UnknownNamesFailEveryOperationButList) {
  InMemoryModelRegistry r;
  const std::string msg = "invalid input: model 'x' not found in registry";
  // The name is checked before the version, so the message speaks of the model and not of version
  // 1.
  EXPECT_EQ(error_of(r.get("x", 1)), msg);
  EXPECT_EQ(error_of(r.delete_version("x", 1)), msg);
  EXPECT_EQ(error_of(r.list_versions("x")), msg);
  EXPECT_EQ(error_of(r.set_stage("x", 1, ModelStage::Staging)), msg);
  EXPECT_EQ(error_of(r.get_by_stage("x", ModelStage::Staging)), msg);
  EXPECT_EQ(error_of(r.add_tag("x", 1, "t")), msg);
  EXPECT_EQ(error_of(r.remove_tag("x", 1, "t")), msg);
  // Also shows that none of the failed calls above left an entry for "x" behind.
  EXPECT_TRUE(r.list().empty());
}

TEST(InMemoryModelRegistry, StagesTagsAndCopies) {
  InMemoryModelRegistry r;
  // Version v carries the single byte v - 1: version 1 holds {0}, version 2 holds {1}. The byte
  // checks below rely on this.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(r.register_model("m", artifact("a", {static_cast<std::uint8_t>(i)})));
  // Each version passes through Staging because Development to Production is refused. Promoting 5
  // does not demote 2, so both are in Production and the lookup has to choose; it gives 5.
  for (std::uint32_t v : {2u, 5u}) {
    ASSERT_TRUE(r.set_stage("m", v, ModelStage::Staging));
    ASSERT_TRUE(r.set_stage("m", v, ModelStage::Production));
  }
  EXPECT_EQ((*r.get_by_stage("m", ModelStage::Production))->version, 5u);
  // With 5 archived, the lookup falls back to version 2, which was in Production all along.
  ASSERT_TRUE(r.set_stage("m", 5, ModelStage::Archived));
  const auto prod = *r.get_by_stage("m", ModelStage::Production);
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->version, 2u);
  EXPECT_EQ(prod->artifact.model_bytes, std::vector<std::uint8_t>{1});
  EXPECT_EQ(error_of(r.set_stage("m", 1, ModelStage::Production)),
            "invalid input: invalid stage transition: Development -> Production (valid: [\"Staging\", \"Archived\"])");
  // A refused transition leaves the stage as it was.
  EXPECT_EQ((*r.get("m", 1)).stage, ModelStage::Development);
  EXPECT_EQ(error_of(r.set_stage("m", 9, ModelStage::Staging)), "invalid input: model 'm' version 9 not found");

  // Tags behave as a set: adding "zeta" twice succeeds and keeps one, and removing a tag that
  // isn't there succeeds too. They come back in byte order, which puts "Beta" before "alpha".
  for (const char* t : {"zeta", "alpha", "zeta", "Beta"}) ASSERT_TRUE(r.add_tag("m", 1, t));
  ASSERT_TRUE(r.remove_tag("m", 1, "missing"));
  ModelVersion got = *r.get("m", 1);
  EXPECT_EQ(got.tags, (ModelTags{"Beta", "alpha", "zeta"}));
  // Emptying the returned version must not reach the registry; the two reads below still find
  // three tags and the byte 0.
  got.tags.clear();
  got.artifact.model_bytes.clear();
  EXPECT_EQ(r.get("m", 1)->tags.size(), 3u);
  EXPECT_EQ(r.get("m", 1)->artifact.model_bytes, std::vector<std::uint8_t>{0});
  ASSERT_TRUE(r.remove_tag("m", 1, "alpha"));
  EXPECT_EQ(r.get("m", 1)->tags, (ModelTags{"Beta", "zeta"}));
}

TEST(InMemoryModelRegistry, APoisonedLockRefusesEverythingButList) {
  bool throw_now = false;
  RegistryOptions options;
  // The hook reads throw_now by reference, so the first register_model can succeed before the same
  // registry is made to fail.
  options.inside_lock = [&] {
    if (throw_now) throw std::runtime_error("inside");
  };
  InMemoryModelRegistry r(options);
  ASSERT_TRUE(r.register_model("m", artifact("a")));
  throw_now = true;
  EXPECT_THROW((void)r.add_tag("m", 1, "t"), std::runtime_error);
  // Switched off again so that the refusals below come from the poisoned lock and not from another
  // throw by the hook.
  throw_now = false;
  const std::string msg = "invalid input: registry lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(error_of(r.register_model("m", artifact("a"))), msg);
  EXPECT_EQ(error_of(r.get("m", 1)), msg);
  EXPECT_EQ(error_of(r.delete_version("m", 1)), msg);
  EXPECT_EQ(error_of(r.list_versions("m")), msg);
  EXPECT_EQ(error_of(r.set_stage("m", 1, ModelStage::Staging)), msg);
  EXPECT_EQ(error_of(r.get_by_stage("m", ModelStage::Staging)), msg);
  EXPECT_EQ(error_of(r.add_tag("m", 1, "t")), msg);
  EXPECT_EQ(error_of(r.remove_tag("m", 1, "t")), msg);
  // list has no error to return, and still reports what was stored before the failure.
  EXPECT_EQ(r.list(), (ModelListing{{"m", 1}}));
}

TEST(InMemoryModelRegistry, ConcurrentRegistersGetDistinctNumbers) {
  InMemoryModelRegistry r;
  InMemoryModelRegistry shared = r;  // copies share the map
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Odd threads use r and even ones the copy, so the numbering must hold across both
        // handles. A failed ASSERT only leaves this thread's lambda; the count below would then
        // fall short.
        ASSERT_TRUE((t % 2 ? r : shared).register_model("m", artifact("a", {static_cast<std::uint8_t>(t)})));
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto versions = *r.list_versions("m");
  // 8 threads times 50 registrations is 400. A number given out twice would leave fewer entries or
  // a last number below 400.
  ASSERT_EQ(versions.size(), 400u);
  EXPECT_EQ(versions.front(), 1u);
  EXPECT_EQ(versions.back(), 400u);
}

TEST(ModelRegistry, CompareVersionsGivesEveryVersionInOrder) {
  ModelRegistry reg(std::make_unique<InMemoryModelRegistry>());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(reg.register_model("m", artifact("a", {static_cast<std::uint8_t>(i)})));
  ASSERT_TRUE(reg.delete_version("m", 3));
  // The deleted version 3 is skipped without a gap in the result, so index 2 is version 4. Whole
  // versions come back, artifact bytes included: the fourth registration stored the byte 3.
  const auto all = *reg.compare_versions("m");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].version, 1u);
  EXPECT_EQ(all[1].version, 2u);
  EXPECT_EQ(all[2].version, 4u);
  EXPECT_EQ(all[2].artifact.model_bytes, std::vector<std::uint8_t>{3});
  EXPECT_EQ(error_of(reg.compare_versions("nope")), "invalid input: model 'nope' not found in registry");
}

}  // namespace
}  // namespace quorvel::ml::engine
