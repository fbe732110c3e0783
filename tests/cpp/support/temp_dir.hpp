// TempDir: a fresh directory under the system's temp folder for one test,
// removed with everything in it when the object goes. temp_sqlite_url: a
// new SQLite file's URL in one such folder the program removes as it ends.
#pragma once

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorvel::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    const char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const noexcept { return path_; }
  std::string file(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }

 private:
  std::string path_;
};

// "sqlite://<folder>/<tag>_<n>.db", a file not there yet; the folder goes,
// with what SQLite keeps beside its files, once the program ends (after the
// tests' pools are closed).
inline std::string temp_sqlite_url(const std::string& tag) {
  static const TempDir dir;
  static std::atomic<unsigned> made{0};
  return "sqlite://" + dir.file(tag + "_" + std::to_string(++made) + ".db");
}

}  // namespace quorvel::testing
