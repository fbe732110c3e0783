/*
 * Follows files through writing, syncing and publishing by rename, using a fresh temporary folder
 * per test. The folder listing at the end shows which names survived, and reading the files back
 * shows their contents.
 */
#include "ml/core/durable_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvel::ml {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no specified order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PendingFile, WritesSyncsAndPublishesOrLeavesNoTemporary) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  // The pieces are joined in order and the empty one adds nothing, which gives "abcd".
  const std::string_view pieces[] = {"ab", "", "cd"};
  {
    auto made = PendingFile::write(root / "plain", pieces);
    ASSERT_TRUE(made) << made.error().to_string();
    auto temporary = PendingFile::write_temporary(root, "xyz");
    ASSERT_TRUE(temporary) << temporary.error().to_string();
    // rfind with position 0 can match only at the start, so this tests for the prefix.
    EXPECT_EQ(temporary->path().filename().string().rfind(".tmp", 0), 0u);
    ASSERT_TRUE(sync_together({&*made, &*temporary}));
    ASSERT_TRUE(made->sync());  // a second sync does nothing
    ASSERT_TRUE(temporary->rename_to(root / "target"));
    // A dropped temporary that was never renamed is removed.
    auto dropped = PendingFile::write_temporary(root, "gone");
    ASSERT_TRUE(dropped);
  }
  // The block has closed, so the dropped temporary is destroyed and must be gone from the listing.
  // "plain" was written under its final name and needed no rename.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"plain", "target"}));
  EXPECT_EQ(*read_whole_file(root / "plain"), "abcd");
  EXPECT_EQ(*read_whole_file(root / "target"), "xyz");
  ASSERT_TRUE(sync_directory(root));

  // An existing name is never overwritten; a missing folder is the I/O error.
  const auto taken = PendingFile::write(root / "plain", pieces);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), MlError::Kind::Io);
  EXPECT_EQ(*read_whole_file(root / "plain"), "abcd");
  EXPECT_FALSE(PendingFile::write_temporary(root / "none", "x"));
  const auto unsynced = sync_directory(root / "none");
  ASSERT_FALSE(unsynced);
  EXPECT_NE(unsynced.error().to_string().find("failed to sync the directory: "), std::string::npos);
}

// Files handed to a durable write are synced by it, before its rename.
TEST(PendingFile, ADurableWriteSyncsTheFilesItIsGiven) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  auto other = PendingFile::write_temporary(root, "meta");
  ASSERT_TRUE(other);
  PendingFile* const together[] = {&*other};
  DurableWriteOptions options;
  options.sync_with = together;
  ASSERT_TRUE(write_file_durably(root / "data", "bytes", options));
  // The durable write syncs this file but leaves its rename to the caller; it still has its
  // temporary name until here.
  ASSERT_TRUE(other->rename_to(root / "meta"));
  EXPECT_EQ(*read_whole_file(root / "meta"), "meta");
  EXPECT_EQ(*read_whole_file(root / "data"), "bytes");
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"data", "meta"}));
}

}  // namespace
}  // namespace quorvel::ml
