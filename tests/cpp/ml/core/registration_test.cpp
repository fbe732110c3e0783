/*
 * Tests the list that estimator records are pushed onto and the table that fills it. The list
 * links to the caller's records, so each test keeps its records and their name strings alive and
 * unmoved while the list is in use. Newest-first reading, pushes from many threads and the
 * run-once guard are checked on local lists; the end repeats the real registration and expects no
 * change.
 */
#include "ml/core/registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ml/registry/register_all.hpp"

namespace quorvel::ml {
namespace {

// A factory that builds nothing: the list tests need a valid function pointer but never create an
// estimator.
Result<std::unique_ptr<DynEstimator>, MlError> refuse(const ParamMap&) {
  return Err(MlError::unsupported("test record"));
}
ParamMap no_params() { return {}; }

// The record keeps only a view of the name, so the caller's string must outlive it.
EstimatorRegistration record(std::string_view name, EstimatorKind kind = EstimatorKind::Classifier) {
  return EstimatorRegistration{name, &refuse, &no_params, kind};
}

TEST(RegistrationList, ReadsNewestFirst) {
  static const EstimatorRegistration first = record("GradientBoostingClassifier");
  static const EstimatorRegistration second = record("HistGradientBoostingRegressor", EstimatorKind::Regressor);
  static const EstimatorRegistration third = record("DecisionTreeClassifier");
  RegistrationList<EstimatorRegistration> list;
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.names().empty());
  list.push(first);
  list.push(second);
  list.push(third);
  EXPECT_EQ(list.names(), (std::vector<std::string_view>{"DecisionTreeClassifier", "HistGradientBoostingRegressor",
                                                          "GradientBoostingClassifier"}));
  EXPECT_EQ(list.size(), 3u);
  // The lookup returns the address of the pushed record itself, not of a copy.
  EXPECT_EQ(list.find("HistGradientBoostingRegressor"), &second);
  EXPECT_EQ(list.find("histgradientboostingregressor"), nullptr);
}

TEST(RegistrationList, ConcurrentPushesLoseNothing) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 1000;
  // Each entry its own record, so every node can be told apart.
  std::vector<std::string> names;
  // All names are in place before any record views them; growing this vector later could move the
  // strings and leave the views dangling. The records are likewise complete before the first push.
  for (int i = 0; i < kThreads * kPerThread; ++i) names.push_back("estimator-" + std::to_string(i));
  std::vector<EstimatorRegistration> records;
  for (const auto& n : names) records.push_back(record(n));

  RegistrationList<EstimatorRegistration> list;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      // Threads use disjoint slices: thread 2 pushes records 2000 to 2999.
      for (int i = 0; i < kPerThread; ++i) list.push(records[t * kPerThread + i]);
    });
  }
  for (auto& th : threads) th.join();

  const auto listed = list.names();
  ASSERT_EQ(listed.size(), names.size());
  const std::set<std::string_view> distinct(listed.begin(), listed.end());
  // Matching sizes alone could hide one lost entry behind a duplicated one, so distinct names are
  // counted too.
  EXPECT_EQ(distinct.size(), names.size());
  // Each thread's own pushes read newest first.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < listed.size(); ++i) position[listed[i]] = i;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 1; i < kPerThread; ++i) {
      // A later push by the same thread must sit nearer the front, whatever other threads pushed
      // in between.
      ASSERT_LT(position[names[t * kPerThread + i]], position[names[t * kPerThread + i - 1]]) << "thread " << t;
    }
  }
}

// These are globals because the table holds plain function pointers, which cannot capture a test's
// locals.
int family_runs = 0;
RegistrationList<EstimatorRegistration>* family_list = nullptr;
const EstimatorRegistration family_record = record("BernoulliNB");
void test_family() {
  ++family_runs;
  family_list->push(family_record);
}

TEST(RegisterAll, TheTableRunsOnce) {
  RegistrationList<EstimatorRegistration> list;
  family_list = &list;
  family_runs = 0;
  std::once_flag once;
  // The same function fills both rows, so one pass over the table gives 2 runs and pushes one
  // record twice; the list keeps both entries.
  const RegisterFamily table[] = {&test_family, &test_family};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { register_families_once(once, table); });
  for (auto& th : threads) th.join();
  // A late call after the threads have joined must also find the flag spent.
  register_families_once(once, table);
  EXPECT_EQ(family_runs, 2);  // both rows, once
  EXPECT_EQ(list.size(), 2u);

  // The count is taken after the first call, so the test does not depend on how many estimators
  // exist.
  register_all();
  const std::size_t count = estimator_count();
  const auto names = list_registered_estimators();
  register_all();
  EXPECT_EQ(estimator_count(), count);
  EXPECT_EQ(list_registered_estimators(), names);
  EXPECT_EQ(names.size(), count);
}

}  // namespace
}  // namespace quorvel::ml
