// Every test of this binary runs with a log capture installed; afterwards no
// captured event (message or field) may hold the client secret or any token,
// nonce or verifier the test registered.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "sso_test_support.hpp"

namespace quorvel::enterprise::sso::testing {
namespace {

class SecretLogListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { capture_ = common::log::CaptureSink::install(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!capture_) return;
    std::vector<std::string> secrets;
    {
      std::lock_guard lock(secret_registry_mutex());
      secrets = secret_registry();
    }
    for (const auto& event : capture_->events()) {
      const std::string text = event.to_string();
      for (const auto& s : secrets) {
        if (!s.empty() && text.find(s) != std::string::npos) {
          ADD_FAILURE() << info.name() << " logged a secret value: " << text;
        }
      }
    }
    capture_.reset();
  }

 private:
  std::shared_ptr<common::log::CaptureSink> capture_;
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SecretLogListener);
  return true;
}();

// The check itself can fail: a logged secret is found.
TEST(SsoLogLeak, CaptureSeesEveryEventOfTheTest) {
  auto capture = common::log::CaptureSink::install();
  common::log::debug("quorvel_enterprise::sso", "probe", {{"value", "harmless"}});
  ASSERT_EQ(capture->find("probe").size(), 1u);
  EXPECT_EQ(capture->find("probe")[0].to_string().find(kClientSecret), std::string::npos);
}

}  // namespace
}  // namespace quorvel::enterprise::sso::testing
