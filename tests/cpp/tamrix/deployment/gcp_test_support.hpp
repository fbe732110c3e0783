// What the Google token-source tests share: a scratch folder, JSON replies
// of the fakes, an outgoing request, reading events and headers, and the
// check that no secret reached an event or message.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "net/http_client.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"

namespace quorvel::tamrix::deployment::testing {

// A folder of its own per fixture; routes are cleared when it goes.
struct ScratchDir {
  ScratchDir() {
    static std::atomic<int> serial{0};
    dir = ::testing::TempDir() + "gcp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    std::filesystem::create_directories(dir);
  }
  ~ScratchDir() {
    net::clear_test_routes();
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& text) const {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  std::string dir;
};

inline net::testing::Reply json_reply(int status, std::string body) {
  net::testing::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "application/json";
  return r;
}

inline net::Request vertex_request() {
  net::Request r;
  r.method = "POST";
  r.url = "https://us-central1-aiplatform.googleapis.com/v1/projects/p/locations/us-central1/models/m:predict";
  return r;
}

inline std::string header_of(const net::Request& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return "<absent>";
}

inline std::map<std::string, std::string> fields_of(const common::log::Event& event) {
  std::map<std::string, std::string> out;
  for (const auto& f : event.fields) out[f.key] = f.value;
  return out;
}

// No captured event and no given message holds any of `secrets`.
inline void expect_no_secret(const common::log::CaptureSink& capture, const std::vector<std::string>& messages,
                             const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    for (const auto& event : capture.events()) {
      EXPECT_EQ(event.to_string().find(secret), std::string::npos) << event.to_string();
    }
    for (const auto& message : messages) EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
}

inline std::string rejected_text(std::string_view kind, std::string_view code) {
  return "auth strategy '" + std::string(kind) + "' rejected by upstream (fingerprint: " + std::string(code) + ")";
}

}  // namespace quorvel::tamrix::deployment::testing
