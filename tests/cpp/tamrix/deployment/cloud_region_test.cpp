/*
 * Checks how a region is chosen: a given value wins, otherwise GCP_REGION is returned unchanged,
 * spaces included. The guard must be made before the first setenv, because it saves the value it
 * finds and puts it back at scope exit, even after a failed check.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>

#include "tamrix/llm/deployment/cloud_region.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Puts GCP_REGION back as it was.
class RegionEnv {
 public:
  RegionEnv() {
    const char* v = ::getenv("GCP_REGION");
    if (v != nullptr) saved_ = v;
  }
  ~RegionEnv() {
    // No saved value means the variable was unset, which is restored as unset rather than as
    // empty.
    if (saved_) {
      ::setenv("GCP_REGION", saved_->c_str(), 1);
    } else {
      ::unsetenv("GCP_REGION");
    }
  }
  RegionEnv(const RegionEnv&) = delete;
  RegionEnv& operator=(const RegionEnv&) = delete;

 private:
  std::optional<std::string> saved_;
};

TEST(ResolveCloudRegion, GivenFirstThenTheEnvironmentAsItIs) {
  RegionEnv guard;
  ::setenv("GCP_REGION", "us-central1", 1);
  EXPECT_EQ(resolve_cloud_region(std::string("europe-west4")), "europe-west4");
  EXPECT_EQ(resolve_cloud_region(std::nullopt), "us-central1");
  ::setenv("GCP_REGION", " us-east1 ", 1);
  EXPECT_EQ(resolve_cloud_region(std::nullopt), " us-east1 ");
  struct Case {
    const char* value;  // nullptr: unset
  };
  // Bytes that are not UTF-8 count as no region, like unset and empty; "us-\xc3" stops inside a
  // two-byte sequence.
  for (const Case c : {Case{nullptr}, Case{""}, Case{"\xff\xfe"}, Case{"us-\xc3"}}) {
    if (c.value == nullptr) {
      ::unsetenv("GCP_REGION");
    } else {
      ::setenv("GCP_REGION", c.value, 1);
    }
    EXPECT_EQ(resolve_cloud_region(std::nullopt), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
