/*
 * Exercises the in-memory back end directly and then through the facade that wraps it. The
 * back-end tests save, load, list and delete to pin down how version numbers are chosen, what
 * refusals say and that a stored matrix is a copy. The facade tests cover what that layer adds: it
 * checks the name and shape before a save reaches the back end, and logs an operation once it has
 * succeeded. Each test builds its own store, and log capture is installed before the operations
 * whose events are examined. The helpers make metadata that agrees with its matrix, so a case can
 * break one field at a time.
 */
#include "ml/engine/feature_store/feature_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/log.hpp"

namespace quorvel::ml::engine {
namespace {

// Cells count up from start in storage order, so they differ from one another and a swapped cell
// or matrix fails the comparison.
Matrix filled(std::size_t rows, std::size_t cols, double start) {
  Matrix m(rows, cols);
  for (std::size_t i = 0; i < m.size(); ++i) m.values()[i] = start + static_cast<double>(i);
  return m;
}

// Takes the shape and the number of names from the matrix, which is what the facade's checks
// demand. The fixed created_at keeps two calls for the same matrix equal.
FeatureMetadata meta_for(const Matrix& m, std::string source = "s") {
  FeatureMetadata meta;
  for (std::size_t j = 0; j < m.cols(); ++j) meta.feature_names.push_back("f" + std::to_string(j));
  meta.created_at = {1700000000, 5};
  meta.row_count = m.rows();
  meta.col_count = m.cols();
  meta.source = std::move(source);
  return meta;
}

std::string error_text(const auto& result) { return result ? std::string("<ok>") : result.error().to_string(); }

TEST(InMemoryFeatureStore, ChoosesVersionsAndKeepsTheLargestAsLatest) {
  InMemoryFeatureStore store;
  const Matrix m = filled(2, 2, 0);
  EXPECT_EQ(*store.save("f", std::nullopt, m, meta_for(m)), 1u);
  EXPECT_EQ(*store.save("f", std::nullopt, m, meta_for(m)), 2u);
  // Versions are counted per name: g starts at the requested 5, whatever f has reached, and the
  // next unversioned save takes 5 + 1 = 6.
  EXPECT_EQ(*store.save("g", 5, m, meta_for(m)), 5u);
  EXPECT_EQ(*store.save("g", std::nullopt, m, meta_for(m)), 6u);
  const Matrix three = filled(1, 1, 30);
  EXPECT_EQ(*store.save("g", 3, three, meta_for(three)), 3u);
  // Latest means the largest number, not the most recent save: storing 3 after 6 leaves 6 as the
  // latest.
  EXPECT_EQ(**store.latest_version("g"), 6u);
  EXPECT_EQ(store.load("g", std::nullopt)->features, m);
  EXPECT_EQ(store.load("g", 3)->features, three);
  // Zero is an ordinary version when asked for, and the next one is 1. A new name saved without a
  // version starts at 1 as well.
  EXPECT_EQ(*store.save("z", 0, m, meta_for(m)), 0u);
  EXPECT_EQ(*store.save("z", std::nullopt, m, meta_for(m)), 1u);
}

TEST(InMemoryFeatureStore, RefusalsNameTheSetAndChangeNothing) {
  InMemoryFeatureStore store;
  const Matrix m = filled(2, 2, 0);
  ASSERT_TRUE(store.save("f", 5, m, meta_for(m, "first")));
  // Differs from the stored set in shape, values and source, so an overwrite of either the matrix
  // or the metadata would show below.
  const Matrix other = filled(3, 1, 9);
  EXPECT_EQ(error_text(store.save("f", 5, other, meta_for(other, "second"))),
            "invalid input: feature set 'f' version 5 already exists");
  EXPECT_EQ(store.load("f", 5)->features, m);
  EXPECT_EQ(store.load("f", 5)->metadata.source, "first");
  EXPECT_EQ(error_text(store.load("nope", std::nullopt)), "invalid input: feature set 'nope' does not exist");
  EXPECT_EQ(error_text(store.load("f", 4)), "invalid input: feature set 'f' version 4 does not exist");
  // An unknown name is reported as such even when a version was given; the version is named just
  // when the set exists without it.
  EXPECT_EQ(error_text(store.delete_set("nope", 1)), "invalid input: feature set 'nope' does not exist");
  EXPECT_EQ(error_text(store.delete_set("f", 4)), "invalid input: feature set 'f' version 4 does not exist");
  EXPECT_EQ(store.list().size(), 1u);
  // An unknown name is no error here: the result succeeds and holds an empty optional. That is why
  // a present version is read with two dereferences.
  EXPECT_EQ(*store.latest_version("nope"), std::nullopt);
}

TEST(InMemoryFeatureStore, DeleteFallsBackToTheNextLargestAndDropsAnEmptiedName) {
  InMemoryFeatureStore store;
  const Matrix a = filled(1, 2, 0), b = filled(1, 2, 10);
  ASSERT_TRUE(store.save("f", std::nullopt, a, meta_for(a)));
  ASSERT_TRUE(store.save("f", std::nullopt, b, meta_for(b)));
  ASSERT_TRUE(store.delete_set("f", 2));
  EXPECT_EQ(store.load("f", std::nullopt)->features, a);
  ASSERT_TRUE(store.delete_set("f", 1));
  EXPECT_EQ(error_text(store.load("f", std::nullopt)), "invalid input: feature set 'f' does not exist");
  EXPECT_TRUE(store.list().empty());
  ASSERT_TRUE(store.save("g", std::nullopt, a, meta_for(a)));
  ASSERT_TRUE(store.save("g", std::nullopt, a, meta_for(a)));
  // Without a version, delete removes the whole set and not just the latest: two versions were
  // saved, and no latest remains.
  ASSERT_TRUE(store.delete_set("g", std::nullopt));
  EXPECT_EQ(*store.latest_version("g"), std::nullopt);
}

TEST(InMemoryFeatureStore, ListsByNameThenVersionAndCopiesTheMatrix) {
  InMemoryFeatureStore store;
  EXPECT_TRUE(store.list().empty());
  Matrix m = filled(2, 1, 0);
  // Saved out of order, so the sorted listing cannot come from insertion order. "a" sorts before
  // its extension "ab".
  ASSERT_TRUE(store.save("b", std::nullopt, m, meta_for(m)));
  ASSERT_TRUE(store.save("ab", 7, m, meta_for(m)));
  ASSERT_TRUE(store.save("a", 2, m, meta_for(m)));
  ASSERT_TRUE(store.save("a", 1, m, meta_for(m)));
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& info : store.list()) {
    seen.emplace_back(info.name, info.version);
    EXPECT_EQ(info.metadata, meta_for(m));
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::uint64_t>>{{"a", 1}, {"a", 2}, {"ab", 7}, {"b", 1}}));
  const Matrix before = m;
  // Changes the caller's matrix after the save; the stored one must still equal the earlier copy.
  m(0, 0) = 99;
  EXPECT_EQ(store.load("b", std::nullopt)->features, before);
  // Copies of the handle share one map.
  InMemoryFeatureStore copy = store;
  ASSERT_TRUE(copy.save("c", std::nullopt, m, meta_for(m)));
  EXPECT_EQ(store.list().size(), 5u);
}

TEST(InMemoryFeatureStore, ConcurrentUnversionedSavesGetDistinctVersions) {
  InMemoryFeatureStore store;
  std::vector<std::thread> threads;
  // Sized up front, so each thread writes its own slot without a lock and no slot moves.
  std::vector<std::uint64_t> got(16, 0);
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      const Matrix m = filled(1, 1, static_cast<double>(t));
      got[t] = *store.save("f", std::nullopt, m, meta_for(m));
    });
  }
  for (auto& th : threads) th.join();
  // Each slot's version must hold the value that thread stored. This has to come before the sort,
  // which breaks the link between slot and thread.
  for (std::size_t t = 0; t < 16; ++t) {
    EXPECT_EQ(store.load("f", got[t])->features(0, 0), static_cast<double>(t));
  }
  std::sort(got.begin(), got.end());
  // Sorted, the 16 versions must be exactly 1 to 16, which rules out both duplicates and gaps.
  for (std::size_t t = 0; t < 16; ++t) EXPECT_EQ(got[t], t + 1);
}

FeatureStore in_memory_facade() { return FeatureStore(std::make_unique<InMemoryFeatureStore>()); }

TEST(FeatureStoreFacade, RefusesBadSavesBeforeTheBackendAndLogsNothing) {
  FeatureStore store = in_memory_facade();
  auto events = common::log::CaptureSink::install();
  const Matrix m3 = filled(3, 3, 0);
  FeatureMetadata wrong_shape = meta_for(m3);
  wrong_shape.col_count = 2;
  FeatureMetadata two_names = meta_for(m3);
  two_names.feature_names.pop_back();
  const Matrix m32 = filled(3, 2, 0);
  FeatureMetadata says_33 = meta_for(m32);
  says_33.col_count = 3;
  // In the shape messages, "expected" comes from the metadata and "got" from the matrix, as the
  // two mismatched cases show from either side.
  struct Case {
    std::string name;
    const Matrix* matrix;
    FeatureMetadata meta;
    std::string want;
  };
  for (const Case& c : {
           Case{"", &m3, meta_for(m3), "invalid input: feature set name must not be empty"},
           Case{"f", &m3, wrong_shape, "dimension mismatch: expected (3, 2), got (3, 3)"},
           Case{"f", &m32, says_33, "dimension mismatch: expected (3, 3), got (3, 2)"},
           Case{"f", &m3, two_names, "dimension mismatch: expected 3 feature names, got 2 feature names"},
       }) {
    // No version is given, so a refusal can come from the name or the shapes alone.
    EXPECT_EQ(error_text(store.save(c.name, std::nullopt, *c.matrix, c.meta)), c.want);
  }
  EXPECT_TRUE(store.list().empty());
  EXPECT_TRUE(events->events().empty());
  // An empty name is passed on for load and delete: the back end refuses it.
  EXPECT_EQ(error_text(store.load("")), "invalid input: feature set '' does not exist");
  EXPECT_EQ(error_text(store.delete_set("")), "invalid input: feature set '' does not exist");
  EXPECT_TRUE(events->find("feature_store.load").empty());
  EXPECT_TRUE(events->find("feature_store.delete").empty());
}

TEST(FeatureStoreFacade, LogsEachSuccessfulOperation) {
  FeatureStore store = in_memory_facade();
  auto events = common::log::CaptureSink::install();
  const Matrix m = filled(2, 3, 0);
  ASSERT_EQ(*store.save("f", std::nullopt, m, meta_for(m)), 1u);
  EXPECT_EQ(store.display(), "FeatureStore(feature_sets=1)");
  ASSERT_TRUE(store.load("f"));
  ASSERT_TRUE(store.load("f", 1));
  ASSERT_TRUE(store.delete_set("f", 1));
  // Joins the target and the fields in their logged order, so a comparison also fails on an extra,
  // missing or reordered field.
  const auto fields = [](const common::log::Event& e) {
    std::string out = e.target + ":";
    for (const auto& f : e.fields) out += " " + f.key + "=" + f.value;
    return out;
  };
  const auto saves = events->find("feature_store.save");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].level, common::log::Level::Info);
  EXPECT_EQ(fields(saves[0]), "quorvel_ml::engine::feature_store: feature_set=f version=1 rows=2 cols=3");
  const auto loads = events->find("feature_store.load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[0].level, common::log::Level::Debug);
  // A load without a version logs no version field, though version 1 was the one found. A save
  // logs the number it chose.
  EXPECT_EQ(fields(loads[0]), "quorvel_ml::engine::feature_store: feature_set=f rows=2 cols=3");
  EXPECT_EQ(fields(loads[1]), "quorvel_ml::engine::feature_store: feature_set=f version=1 rows=2 cols=3");
  const auto deletes = events->find("feature_store.delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(fields(deletes[0]), "quorvel_ml::engine::feature_store: feature_set=f version=1");
  EXPECT_EQ(store.display(), "FeatureStore(feature_sets=0)");
  // A refused backend call logs nothing.
  events->clear();
  // The set was deleted above, so both calls fail in the back end.
  EXPECT_FALSE(store.delete_set("f"));
  EXPECT_FALSE(store.load("f"));
  EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace quorvel::ml::engine
