/*
 * Exercises the back end that keeps each version as a directory v<number> holding features.bin and
 * metadata.json. A store builds its index of versions from the directory names when it is opened,
 * so many tests open a second store over the same root to see what reached the disk. A save writes
 * its files in a hidden directory and renames that into place; the between_files hook runs after
 * the first file and lets tests kill or upset a save midway. Other tests plant or damage files by
 * hand and check which error results. Each test works in its own temporary directory.
 */
#include "ml/engine/feature_store/filesystem_feature_store.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "ml/engine/feature_store/feature_file.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ml::engine {
namespace {

namespace fs = std::filesystem;

// Dividing by 7 gives fractions with no exact binary form, so a save that rounded the doubles
// would not read back equal.
Matrix filled(std::size_t rows, std::size_t cols, double start) {
  Matrix m(rows, cols);
  for (std::size_t i = 0; i < m.size(); ++i) m.values()[i] = start + static_cast<double>(i) / 7.0;
  return m;
}

FeatureMetadata meta_for(const Matrix& m) {
  FeatureMetadata meta;
  for (std::size_t j = 0; j < m.cols(); ++j) meta.feature_names.push_back("f" + std::to_string(j));
  meta.created_at = {1700000000, 123};
  meta.row_count = m.rows();
  meta.col_count = m.cols();
  meta.source = "unit";
  return meta;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read at once.
void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Sorted because directory iteration has no fixed order. Names with a leading dot are included, so
// a leftover hidden directory makes a comparison fail.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string error_text(const auto& result) { return result ? std::string("<ok>") : result.error().to_string(); }

// For tests where opening has to succeed. EXPECT stands here because ASSERT needs a function that
// returns void.
FilesystemFeatureStore open_store(const fs::path& root, FilesystemFeatureStoreOptions options = {}) {
  auto store = FilesystemFeatureStore::open(root, std::move(options));
  EXPECT_TRUE(store) << error_text(store);
  return std::move(store).value();
}

TEST(FilesystemFeatureStore, KeepsEachVersionAsTwoFilesAndReopens) {
  testing::TempDir dir;
  // Neither directory exists yet, so opening has to create the whole path.
  const fs::path root = fs::path(dir.path()) / "nested" / "root";
  const Matrix m = filled(2, 3, 1);
  {
    // This store ends with the block, so the later load goes through an index read from disk.
    auto store = open_store(root);
    EXPECT_TRUE(store.list().empty());
    ASSERT_EQ(*store.save("f", std::nullopt, m, meta_for(m)), 1u);
  }
  EXPECT_EQ(entries(root / "f"), (std::vector<std::string>{"v1"}));
  EXPECT_EQ(entries(root / "f" / "v1"), (std::vector<std::string>{"features.bin", "metadata.json"}));
  const std::string bin = read_text(root / "f" / "v1" / "features.bin");
  // Six doubles of 8 bytes make 48, and the other 24 bytes precede them.
  ASSERT_EQ(bin.size(), 72u);
  EXPECT_EQ(bin.substr(0, 8), "QMLF_V01");
  EXPECT_EQ(read_text(root / "f" / "v1" / "metadata.json"), encode_feature_metadata(meta_for(m)));
  auto store = open_store(root);
  const auto loaded = store.load("f", std::nullopt);
  ASSERT_TRUE(loaded) << error_text(loaded);
  EXPECT_EQ(loaded->features, m);
  EXPECT_EQ(loaded->metadata, meta_for(m));
  // The reopened store goes on from the v1 it found, so its next number is 2.
  EXPECT_EQ(*store.save("f", std::nullopt, m, meta_for(m)), 2u);
  EXPECT_EQ(error_text(store.save("f", 2, m, meta_for(m))), "invalid input: feature set 'f' version 2 already exists");
  ASSERT_EQ(store.list().size(), 2u);
  EXPECT_EQ(store.list()[1], (FeatureSetInfo{"f", 2, meta_for(m)}));
}

TEST(FilesystemFeatureStore, IndexesVersionEntriesFoundOnOpening) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  // 10 must win over 3 as a number, though "v3" sorts after "v10" as text. 18446744073709551616 is
  // 2^64, one past the unsigned 64-bit range, and must not become the latest. The hidden entry
  // does not count as version 4.
  for (const char* entry : {"v3", "v10", "v07", "v", "v-1", "vx", "v+", "v+5", "v18446744073709551616", ".v4.tmp"}) {
    fs::create_directories(root / "f" / entry);
  }
  // A directory without version entries gives no feature set, and a plain file in the root does
  // not stop the opening.
  fs::create_directories(root / "plain" / "other");
  write_text(root / "loose-file", "x");
  const Matrix m = filled(1, 1, 0);
  fs::create_directories(root / "g");
  // A version written by hand in the file format loads.
  fs::create_directories(root / "g" / "v2");
  write_text(root / "g" / "v2" / "features.bin", encode_feature_file(m));
  write_text(root / "g" / "v2" / "metadata.json", encode_feature_metadata(meta_for(m)));
  auto store = open_store(root);
  EXPECT_EQ(**store.latest_version("f"), 10u);
  EXPECT_EQ(*store.latest_version("plain"), std::nullopt);
  EXPECT_EQ(error_text(store.load("plain", std::nullopt)), "invalid input: feature set 'plain' does not exist");
  EXPECT_EQ(store.load("g", std::nullopt)->features, m);
  // These versions are in the index but have no files, so loading gives an I/O error and not "does
  // not exist". Version 5 is known from the entry v+5.
  for (std::uint64_t v : {3u, 5u, 10u}) EXPECT_EQ(store.load("f", v).error().kind(), MlError::Kind::Io) << v;
  // v07 counts as 7, whose files are looked for in v7: an I/O error.
  const auto seven = store.load("f", 7);
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().kind(), MlError::Kind::Io);
  EXPECT_EQ(error_text(store.load("f", 4)), "invalid input: feature set 'f' version 4 does not exist");
  // The next number follows the largest indexed version, 10, even though that one cannot be
  // loaded.
  EXPECT_EQ(*store.save("f", std::nullopt, m, meta_for(m)), 11u);
  // Only g/v2 and f/v11 have metadata to list.
  std::vector<std::pair<std::string, std::uint64_t>> listed;
  for (const auto& info : store.list()) listed.emplace_back(info.name, info.version);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::uint64_t>>{{"f", 11}, {"g", 2}}));
}

TEST(FilesystemFeatureStore, RefusesNamesThatAreNotOneDirectoryName) {
  testing::TempDir dir;
  const fs::path root = fs::path(dir.path()) / "root";
  auto store = open_store(root);
  const Matrix m = filled(1, 1, 0);
  // The common tail of the messages; it opens with the quote that closes the name.
  const std::string single = "': must be a single directory name";
  struct Case {
    std::string name;
    std::string want;
  };
  // The NUL case passes a length of 3, since a string built from the bare literal would end after
  // "x". It fails with an I/O error, unlike the other names.
  for (const Case& c : {
           Case{"a/b", "invalid input: invalid feature set name 'a/b" + single},
           Case{"..", "invalid input: invalid feature set name '.." + single},
           Case{".", "invalid input: invalid feature set name '." + single},
           Case{"/abs", "invalid input: invalid feature set name '/abs" + single},
           Case{"", "invalid input: invalid feature set name '" + single},
           Case{std::string("x\0y", 3), "I/O error: file name contained an unexpected NUL byte"},
       }) {
    EXPECT_EQ(error_text(store.save(c.name, std::nullopt, m, meta_for(m))), c.want);
  }
  // A refused name must not leave a directory behind, neither in the root nor, for "..", beside
  // it.
  EXPECT_TRUE(entries(root).empty());
  EXPECT_TRUE(entries(dir.path()) == std::vector<std::string>{"root"});
  EXPECT_TRUE(store.list().empty());
}

TEST(FilesystemFeatureStore, ListAndLoadReportDamagedFiles) {
  testing::TempDir dir;
  auto store = open_store(dir.path());
  const Matrix m = filled(2, 2, 0);
  // Makes v1 to v3. Then v2 loses its metadata, v3 gets metadata that does not parse, and v1 stays
  // whole for now.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.save("f", std::nullopt, m, meta_for(m)));
  fs::remove(fs::path(dir.path()) / "f" / "v2" / "metadata.json");
  write_text(fs::path(dir.path()) / "f" / "v3" / "metadata.json", "{");
  // Listing passes over both damaged versions without an error. Loading them tells the causes
  // apart: a missing file is an I/O error, unreadable JSON a serialization error.
  ASSERT_EQ(store.list().size(), 1u);
  EXPECT_EQ(store.list()[0].version, 1u);
  EXPECT_EQ(store.load("f", 2).error().kind(), MlError::Kind::Io);
  EXPECT_EQ(store.load("f", 3).error().kind(), MlError::Kind::Serialization);
  // A 2 by 2 file has 24 + 4 * 8 = 56 bytes. Cutting it at 40 keeps the first 24 and two of the
  // four doubles.
  std::string bin = encode_feature_file(Matrix(2, 2)).substr(0, 40);
  write_text(fs::path(dir.path()) / "f" / "v1" / "features.bin", bin);
  EXPECT_EQ(error_text(store.load("f", 1)),
            "serialization error: feature file size mismatch: expected 56 bytes, got 40");
}

TEST(FilesystemFeatureStore, DeleteRemovesDirectoriesAndKeepsForeignFiles) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  auto store = open_store(root);
  const Matrix m = filled(1, 2, 0);
  ASSERT_TRUE(store.save("a", std::nullopt, m, meta_for(m)));
  ASSERT_TRUE(store.save("a", std::nullopt, m, meta_for(m)));
  ASSERT_TRUE(store.delete_set("a", 2));
  EXPECT_EQ(entries(root / "a"), (std::vector<std::string>{"v1"}));
  EXPECT_EQ(**store.latest_version("a"), 1u);
  ASSERT_TRUE(store.delete_set("a", 1));
  // Deleting the last version also removes the name's directory, and the name is unknown from then
  // on.
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(error_text(store.load("a", std::nullopt)), "invalid input: feature set 'a' does not exist");

  ASSERT_TRUE(store.save("b", std::nullopt, m, meta_for(m)));
  // A file the store did not write keeps the directory alive: the delete still succeeds and takes
  // v1 away, but notes.txt and its directory stay.
  write_text(root / "b" / "notes.txt", "keep");
  ASSERT_TRUE(store.delete_set("b", 1));
  EXPECT_EQ(entries(root / "b"), (std::vector<std::string>{"notes.txt"}));
  EXPECT_EQ(*store.latest_version("b"), std::nullopt);

  ASSERT_TRUE(store.save("c", std::nullopt, m, meta_for(m)));
  ASSERT_TRUE(store.save("c", std::nullopt, m, meta_for(m)));
  // Without a version, both v1 and v2 go, and the directory with them.
  ASSERT_TRUE(store.delete_set("c", std::nullopt));
  EXPECT_FALSE(fs::exists(root / "c"));
  EXPECT_EQ(error_text(store.delete_set("c", std::nullopt)), "invalid input: feature set 'c' does not exist");
  EXPECT_EQ(error_text(store.delete_set("zz", 1)), "invalid input: feature set 'zz' does not exist");
}

TEST(FilesystemFeatureStore, ConcurrentUnversionedSavesEachKeepTheirOwnMatrix) {
  testing::TempDir dir;
  auto store = open_store(dir.path());
  std::vector<std::uint64_t> got(16, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // Steps of 100 keep the threads' values apart: the 12 cells of one matrix span less than 2,
      // so a cell from another thread's save would be noticed.
      const Matrix m = filled(3, 4, static_cast<double>(t) * 100);
      got[t] = *store.save("f", std::nullopt, m, meta_for(m));
    });
  }
  for (auto& th : threads) th.join();
  // A fresh store, so the matrices compared below come from the files and not from anything the
  // first store holds.
  auto reopened = open_store(dir.path());
  for (std::size_t t = 0; t < 16; ++t) {
    const Matrix want = filled(3, 4, static_cast<double>(t) * 100);
    const Matrix back = reopened.load("f", got[t])->features;
    ASSERT_EQ(back.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Compares bit patterns, since == would let -0.0 pass for 0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(back.values()[i]), std::bit_cast<std::uint64_t>(want.values()[i]));
    }
  }
  // Sorting waits until the matrices are checked, as the slot number tells which thread's matrix a
  // version holds.
  std::sort(got.begin(), got.end());
  for (std::size_t t = 0; t < 16; ++t) EXPECT_EQ(got[t], t + 1);
}

// A second store over the root stands for another process: its index does
// not see the first one's versions, and the rename that never replaces
// keeps either from overwriting the other's.
TEST(FilesystemFeatureStore, AStoreThatMissedAVersionTakesTheNextNumber) {
  testing::TempDir dir;
  auto first = open_store(dir.path());
  // Has to be opened before the first save. Its index is then empty and points to version 1; v1 is
  // already on disk, so the save moves on to 2.
  auto second = open_store(dir.path());
  const Matrix a = filled(1, 1, 1), b = filled(1, 1, 2);
  ASSERT_EQ(*first.save("f", std::nullopt, a, meta_for(a)), 1u);
  ASSERT_EQ(*second.save("f", std::nullopt, b, meta_for(b)), 2u);
  EXPECT_EQ(first.load("f", 1)->features, a);
  EXPECT_EQ(second.load("f", 2)->features, b);
  // A third store makes g/v1 without the first one's knowledge. With an explicit version the save
  // may not move on to another number, so the same collision is an error here.
  ASSERT_TRUE(open_store(dir.path()).save("g", 1, a, meta_for(a)));
  EXPECT_EQ(error_text(first.save("g", 1, b, meta_for(b))), "invalid input: feature set 'g' version 1 already exists");
  EXPECT_EQ(open_store(dir.path()).load("g", 1)->features, a);
  // No hidden directory is left behind by the refused save.
  EXPECT_EQ(entries(fs::path(dir.path()) / "g"), (std::vector<std::string>{"v1"}));
}

// A save killed after features.bin and before metadata.json leaves no
// visible version; the previous latest still reads.
TEST(FilesystemFeatureStore, ASaveKilledBetweenItsFilesLeavesNoVersion) {
  testing::TempDir dir;
  const Matrix first = filled(2, 2, 5);
  ASSERT_TRUE(open_store(dir.path()).save("f", std::nullopt, first, meta_for(first)));
  // The save runs in a child process, so the kill ends that process and the test goes on to
  // examine what it left.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FilesystemFeatureStoreOptions options;
    // SIGKILL cannot be caught, so no destructor or cleanup code runs in the child, much as in a
    // sudden crash.
    options.between_files = [](const fs::path&) { ::raise(SIGKILL); };
    auto killed = FilesystemFeatureStore::open(dir.path(), std::move(options));
    const Matrix m = filled(2, 2, 9);
    if (killed) (void)killed->save("f", std::nullopt, m, meta_for(m));
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the hook was reached: a child whose open or save had returned would leave through
  // _exit(0) and fail this check.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "f" / "v2"));
  auto store = open_store(dir.path());
  EXPECT_EQ(**store.latest_version("f"), 1u);
  EXPECT_EQ(store.load("f", std::nullopt)->features, first);
  EXPECT_EQ(store.list().size(), 1u);
  // The interrupted save did not use up its number: 2 is free, and whatever the child left does
  // not block the new save.
  EXPECT_EQ(*store.save("f", std::nullopt, first, meta_for(first)), 2u);
  EXPECT_EQ(store.load("f", 2)->features, first);
}

// A save whose second file cannot be made leaves nothing: no version, no
// hidden directory, the index as it was.
TEST(FilesystemFeatureStore, ASaveWhoseMetadataFailsLeavesNoTrace) {
  testing::TempDir dir;
  const Matrix first = filled(2, 2, 5);
  ASSERT_TRUE(open_store(dir.path()).save("f", std::nullopt, first, meta_for(first)));
  FilesystemFeatureStoreOptions options;
  // A directory already sits where the file has to go, so writing metadata.json fails. Unlike
  // removed write permission, this also works when the tests run as root.
  options.between_files = [](const fs::path& staging) { fs::create_directory(staging / "metadata.json"); };
  auto store = FilesystemFeatureStore::open(dir.path(), std::move(options));
  ASSERT_TRUE(store);
  const Matrix m = filled(2, 2, 9);
  const auto saved = store->save("f", std::nullopt, m, meta_for(m));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), MlError::Kind::Io);
  // The listing includes hidden names, so v1 alone means the staging directory was removed as
  // well.
  EXPECT_EQ(entries(fs::path(dir.path()) / "f"), (std::vector<std::string>{"v1"}));
  EXPECT_EQ(**store->latest_version("f"), 1u);
  EXPECT_EQ(store->load("f", std::nullopt)->features, first);
}

TEST(FilesystemFeatureStore, ASaveWhoseDirectorySyncFailsFailsWithTheIoError) {
  testing::TempDir dir;
  FilesystemFeatureStoreOptions options;
  // The name's directory becomes a link through the hidden directory, so
  // the save's files and rename still reach it, and the sync after the
  // rename, with the hidden directory gone, finds nothing to open.
  options.between_files = [](const fs::path& staging) {
    // For set f, the directory becomes "moved" and f a link to moved/<hidden>/.., which leads to
    // "moved" as long as the hidden directory exists. Once the rename has turned that directory
    // into v1, the link leads nowhere.
    const fs::path set = staging.parent_path();
    const fs::path real = set.parent_path() / "moved";
    // The rename has to come first, since the link takes over the name it frees.
    fs::rename(set, real);
    fs::create_directory_symlink(real / staging.filename() / "..", set);
  };
  auto store = FilesystemFeatureStore::open(dir.path(), std::move(options));
  ASSERT_TRUE(store);
  const Matrix m = filled(2, 2, 3);
  auto saved = store->save("f", std::nullopt, m, meta_for(m));
  // A failed save therefore does not prove that the version is absent: the rename was done before
  // the sync failed, and both files are in place.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), MlError::Kind::Io);
  EXPECT_NE(saved.error().to_string().find("failed to sync the directory: "), std::string::npos)
      << saved.error().to_string();
  // The version stays as written.
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "moved" / "v1" / "features.bin"));
  EXPECT_TRUE(fs::exists(fs::path(dir.path()) / "moved" / "v1" / "metadata.json"));
}

TEST(FilesystemFeatureStore, OpeningFailsWithAnIoErrorWhenTheRootIsAFile) {
  testing::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "file";
  write_text(file, "x");
  // The root asked for lies below a regular file, so its directory cannot be created.
  const auto opened = FilesystemFeatureStore::open(file / "sub");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), MlError::Kind::Io);
}

TEST(FilesystemFeatureStore, WorksBehindTheFacade) {
  testing::TempDir dir;
  // The facade takes ownership of the store, which is moved into the heap object.
  FeatureStore store(std::make_unique<FilesystemFeatureStore>(open_store(dir.path())));
  const Matrix m = filled(3, 2, 0);
  FeatureMetadata wrong = meta_for(m);
  wrong.row_count = 4;
  EXPECT_EQ(error_text(store.save("f", std::nullopt, m, wrong)), "dimension mismatch: expected (4, 2), got (3, 2)");
  // The shape check comes before the back end, so not even the set's directory has been created.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  ASSERT_EQ(*store.save("f", 4, m, meta_for(m)), 4u);
  EXPECT_EQ(store.load("f")->features, m);
  EXPECT_EQ(store.display(), "FeatureStore(feature_sets=1)");
  ASSERT_TRUE(store.delete_set("f"));
  EXPECT_EQ(store.display(), "FeatureStore(feature_sets=0)");
}

}  // namespace
}  // namespace quorvel::ml::engine
