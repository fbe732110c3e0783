// The filesystem model registry and its version files.
#include "ml/engine/registry/filesystem_registry.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ml/engine/registry/version_meta.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ml::engine {
namespace {

namespace fs = std::filesystem;

// Reads raw bytes, so comparisons see exactly what was stored. A file that can't be opened yields
// an empty string, which makes a missing file and an empty one look alike here; tests that care
// about existence ask fs::exists.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes straight to the final name, with none of the registry's locking or renaming, so a test
// can plant or damage files behind the registry's back. Missing parent directories are not
// created, so callers make them first.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The name and feature count are fixed, so two calls with equal bytes give equal artifacts, which
// the whole-artifact comparisons rely on. Note that artifact() carries the two default bytes,
// while artifact({}) passes an empty vector.
ModelArtifact artifact(std::vector<std::uint8_t> bytes = {7, 8}) {
  ModelArtifact a;
  a.algorithm_name = "linear";
  a.metadata.n_features = 4;
  a.model_bytes = std::move(bytes);
  return a;
}

// For tests where opening has to succeed; a refused open is tested by calling
// FilesystemModelRegistry::open directly. The streamed message is evaluated when the check fails,
// so error() is not asked of a result that holds a registry.
FilesystemModelRegistry open_registry(const fs::path& root, FilesystemRegistryOptions options = {}) {
  auto r = FilesystemModelRegistry::open(root, std::move(options));
  EXPECT_TRUE(r) << r.error().to_string();
  return std::move(*r);
}

// Turns a result of whatever value type into text, so one EXPECT_EQ checks both that the call
// failed and the exact message. An unexpected success shows up as "<ok>" in the mismatch instead
// of asking for an error that isn't there.
template <class R>
std::string error_of(const R& r) {
  return r ? std::string("<ok>") : r.error().to_string();
}

// The exact bytes of the default record: two-space indent, stage before tags, an empty array on
// one line and no newline at the end. Whole files are compared with it, so a change in the
// encoder's layout fails several tests.
constexpr std::string_view kFreshMeta = "{\n  \"stage\": \"Development\",\n  \"tags\": []\n}";

TEST(FilesystemModelRegistry, OpeningMakesTheRootAndRefusesAFile) {
  testing::TempDir dir;
  // Neither "a" nor "a/b" exists yet, so opening has to create the missing parents as well as the
  // root.
  const fs::path root = fs::path(dir.path()) / "a" / "b" / "root";
  (void)open_registry(root);
  EXPECT_TRUE(fs::is_directory(root));
  write_text(dir.file("plain"), "x");
  const auto on_file = FilesystemModelRegistry::open(dir.file("plain"));
  ASSERT_FALSE(on_file);
  // rfind with start position 0 can match at the very front only, so this is a prefix test. The
  // rest of the message is left open.
  EXPECT_EQ(error_of(on_file).rfind("I/O error: ", 0), 0u) << error_of(on_file);
}

TEST(FilesystemModelRegistry, RegisterWritesTheArtifactAndAFreshMetaFile) {
  testing::TempDir dir;
  auto r = open_registry(dir.path());
  EXPECT_EQ(*r.register_model("churn", artifact()), 1u);
  EXPECT_TRUE(fs::is_regular_file(dir.file("churn/1.qmlf")));
  EXPECT_EQ(read_text(dir.file("churn/1.meta.json")), kFreshMeta);
  // nullopt asks for the newest version, here 1. The stage and tags come from the meta file and
  // the model from the .qmlf file, so this one call checks both halves of what was saved.
  const ModelVersion v = *r.get("churn", std::nullopt);
  EXPECT_EQ(v.version, 1u);
  EXPECT_EQ(v.stage, ModelStage::Development);
  EXPECT_TRUE(v.tags.empty());
  EXPECT_EQ(v.artifact, artifact());
  // Empty model bytes are a model too.
  EXPECT_EQ(*r.register_model("churn", artifact({})), 2u);
  EXPECT_TRUE(r.get("churn", 2)->artifact.model_bytes.empty());
  // No temporaries are left beside the files.
  for (const auto& e : fs::directory_iterator(dir.file("churn"))) {
    // A leading dot marks a leftover here; the artifact and meta files begin with their version
    // number.
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
}

// Version numbers are not permanent: with 1 to 3 registered and 3 deleted, the next register
// returns 3 again. Code that remembers a number across a delete may therefore find a different
// model under it later.
TEST(FilesystemModelRegistry, DeletedNumbersAreGivenOutAgain) {
  testing::TempDir dir;
  auto r = open_registry(dir.path());
  for (std::uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(*r.register_model("m", artifact()), v);
  ASSERT_TRUE(r.delete_version("m", 3));
  // The number will be given out again, so a meta file left behind could lend its old stage and
  // tags to the next version 3.
  EXPECT_FALSE(fs::exists(dir.file("m/3.meta.json")));
  EXPECT_EQ(r.get("m", std::nullopt)->version, 2u);
  EXPECT_EQ(r.list(), (ModelListing{{"m", 2}}));
  EXPECT_EQ(*r.register_model("m", artifact()), 3u);

  for (std::uint32_t v = 1; v <= 3; ++v) ASSERT_TRUE(r.delete_version("m", v));
  // Deleting the last version leaves the model's directory, and that separates an emptied model
  // from an unknown one. The model drops out of list, list_versions succeeds with nothing, and get
  // says "has no versions" rather than "not found in registry".
  EXPECT_TRUE(fs::is_directory(dir.file("m")));
  EXPECT_TRUE(r.list().empty());
  EXPECT_TRUE(r.list_versions("m")->empty());
  EXPECT_EQ(error_of(r.get("m", std::nullopt)), "invalid input: model 'm' has no versions");
  // Two layers are checked: the call itself succeeds, and the optional inside it is empty. Finding
  // no version in a stage is an answer, not an error.
  EXPECT_FALSE(r.get_by_stage("m", ModelStage::Development)->has_value());
  EXPECT_EQ(error_of(r.delete_version("m", 1)), "invalid input: model 'm' version 1 not found");
}

// Fixes which message goes with which call. Lookups name the model as missing, even when get is
// given a version, while delete, set_stage and the tag calls name the version.
TEST(FilesystemModelRegistry, UnknownModelMessages) {
  testing::TempDir dir;
  auto r = open_registry(dir.path());
  const std::string model = "invalid input: model 'x' not found in registry";
  const std::string version = "invalid input: model 'x' version 1 not found";
  EXPECT_EQ(error_of(r.get("x", std::nullopt)), model);
  EXPECT_EQ(error_of(r.get("x", 1)), model);
  EXPECT_EQ(error_of(r.list_versions("x")), model);
  EXPECT_EQ(error_of(r.get_by_stage("x", ModelStage::Production)), model);
  EXPECT_EQ(error_of(r.delete_version("x", 1)), version);
  EXPECT_EQ(error_of(r.set_stage("x", 1, ModelStage::Staging)), version);
  EXPECT_EQ(error_of(r.add_tag("x", 1, "t")), version);
  EXPECT_EQ(error_of(r.remove_tag("x", 1, "t")), version);
  // The calls that would change something must not create the model's directory on their way to
  // failing, or "x" would turn from an unknown model into an empty one.
  EXPECT_FALSE(fs::exists(dir.file("x")));
}

// Versions are found by file name alone; the planted files are empty. A name counts when its
// extension is exactly ".qmlf" in lower case and its stem is decimal digits, with one optional
// "+", that fit in 32 bits.
TEST(FilesystemModelRegistry, VersionListingReadsOnlyDecimalQmlfStems) {
  testing::TempDir dir;
  const fs::path m = fs::path(dir.path()) / "m";
  fs::create_directories(m);
  for (const char* name : {"1.qmlf", "1.meta.json", "10.qmlf", "2.qmlf", "x.qmlf", ".qmlf", "-3.qmlf", "+4.qmlf",
                           "4294967296.qmlf", "7.QMLF", "7.qmlf.bak", "7.5.qmlf", "a7.qmlf", "+.qmlf", ".tmpAB12cd"}) {
    write_text(m / name, "");
  }
  // "+4" counts as 4, while "-3", "+" and "7.5" don't count. 4294967296 is 2^32, one past the
  // largest 32-bit value. The order is numeric, so 10 follows 4 instead of sitting between 1 and 2
  // as it would in text order.
  EXPECT_EQ(*list_version_files(m), (std::vector<std::uint32_t>{1, 2, 4, 10}));
  // Leading zeros are accepted, so "007" is version 7, and 4294967295 is the largest number that
  // still fits.
  write_text(m / "007.qmlf", "");
  write_text(m / "4294967295.qmlf", "");
  EXPECT_EQ(*list_version_files(m), (std::vector<std::uint32_t>{1, 2, 4, 7, 10, 4294967295u}));
  // A directory that can't be read is an error, unlike a readable one without versions, which
  // gives an empty list.
  EXPECT_EQ(error_of(list_version_files(m / "missing")).rfind("I/O error: ", 0), 0u);
}

// Decoding returns a record rather than an error, and it is all or nothing: a valid "Staging"
// beside a bad tag list still gives the complete default, not a mix of the two.
TEST(FilesystemModelRegistry, MetaFilesThatAreNotTheRecordReadAsTheDefault) {
  struct Case {
    const char* text;
    FsVersionMeta meta;
  };
  const FsVersionMeta dflt;
  // The last three cases are accepted: an unknown extra member is ignored, a two-element array is
  // read by position as stage then tags, and members may come in either order. Stage text and tag
  // order are kept as written, so "prod" stays "prod" at this level.
  const Case cases[] = {
      {"", dflt},
      {"not json", dflt},
      {"{\"stage\": \"Production\"}", dflt},                         // no tags
      {"{\"tags\": []}", dflt},                                      // no stage
      {"{\"stage\": 3, \"tags\": []}", dflt},                        // wrong type
      {"{\"stage\": \"Staging\", \"tags\": [1]}", dflt},             // wrong element type
      {"{\"stage\": \"Staging\", \"stage\": \"Staging\", \"tags\": []}", dflt},  // repeated
      {"{\"stage\": \"Staging\", \"tags\": []} x", dflt},            // trailing
      {"{\"stage\": \"Staging\", \"tags\": [\"a\"], \"extra\": {\"x\": 1}}", {"Staging", {"a"}}},
      {"  [\"prod\", [\"b\", \"a\"]]\n", {"prod", {"b", "a"}}},
      {"{\"tags\": [\"z\"], \"stage\": \"Archived\"}", {"Archived", {"z"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_version_meta(c.text), c.meta) << c.text;
  EXPECT_EQ(encode_version_meta(dflt), kFreshMeta);
  EXPECT_EQ(encode_version_meta({"Production", {"a\"b", "é"}}),
            "{\n  \"stage\": \"Production\",\n  \"tags\": [\n    \"a\\\"b\",\n    \"é\"\n  ]\n}");
}

TEST(FilesystemModelRegistry, StoredStageTextsAndTags) {
  testing::TempDir dir;
  auto r = open_registry(dir.path());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.register_model("m", artifact()));
  // A removed meta file reads as the default; "prod" as Production; an
  // unknown text as Development that never matches.
  fs::remove(dir.file("m/1.meta.json"));
  EXPECT_EQ(r.get("m", 1)->stage, ModelStage::Development);
  write_text(dir.file("m/2.meta.json"), "{\"stage\": \"prod\", \"tags\": []}");
  write_text(dir.file("m/3.meta.json"), "{\"stage\": \"live\", \"tags\": []}");
  EXPECT_EQ(r.get("m", 2)->stage, ModelStage::Production);
  EXPECT_EQ(r.get("m", 3)->stage, ModelStage::Development);
  EXPECT_EQ((*r.get_by_stage("m", ModelStage::Development))->version, 1u);
  EXPECT_EQ((*r.get_by_stage("m", ModelStage::Production))->version, 2u);
  // The transition check works on the stage as read, so the unknown text "live" follows
  // Development's rules: straight to Production is refused, Staging is allowed.
  EXPECT_EQ(error_of(r.set_stage("m", 3, ModelStage::Production)),
            "invalid input: invalid stage transition: Development -> Production (valid: [\"Staging\", \"Archived\"])");
  // A refused change must leave the unknown text alone; an accepted one replaces it with the
  // standard spelling and layout.
  EXPECT_EQ(read_text(dir.file("m/3.meta.json")), "{\"stage\": \"live\", \"tags\": []}");
  ASSERT_TRUE(r.set_stage("m", 3, ModelStage::Staging));
  EXPECT_EQ(read_text(dir.file("m/3.meta.json")), "{\n  \"stage\": \"Staging\",\n  \"tags\": []\n}");
  // A setting on a version without a meta file writes one from the default.
  ASSERT_TRUE(r.add_tag("m", 1, "zeta"));
  ASSERT_TRUE(r.add_tag("m", 1, "alpha"));
  // The inode number tells a replaced file from one written in place. The new file has to exist
  // before it is renamed over the old one, so the two can't share a number.
  struct stat before{};
  ASSERT_EQ(::stat(dir.file("m/1.meta.json").c_str(), &before), 0);
  ASSERT_TRUE(r.add_tag("m", 1, "zeta"));  // already there: one copy, file still rewritten
  struct stat after{};
  ASSERT_EQ(::stat(dir.file("m/1.meta.json").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  // The file keeps the order in which tags were added, with "zeta" first and one copy of it
  // despite the second add.
  EXPECT_EQ(read_text(dir.file("m/1.meta.json")),
            "{\n  \"stage\": \"Development\",\n  \"tags\": [\n    \"zeta\",\n    \"alpha\"\n  ]\n}");
  EXPECT_EQ(r.get("m", 1)->tags, (ModelTags{"alpha", "zeta"}));
  ASSERT_TRUE(r.remove_tag("m", 1, "zeta"));
  // Removing a tag that isn't there succeeds and changes nothing in the set, so callers need not
  // look first.
  ASSERT_TRUE(r.remove_tag("m", 1, "missing"));
  EXPECT_EQ(r.get("m", 1)->tags, (ModelTags{"alpha"}));
}

// Names become paths under the root, so they are checked before the file system is touched.
// Joining an absolute path with operator/ discards the left side, which is why a leading '/' is as
// much a way out as "..".
TEST(FilesystemModelRegistry, NamesThatLeaveTheRootAreRefusedBeforeAnyFile) {
  testing::TempDir dir;
  const fs::path root = fs::path(dir.path()) / "root";
  auto r = open_registry(root);
  struct Case {
    std::string name;
    std::string message;
  };
  const std::string nul = "I/O error: file name contained an unexpected NUL byte";
  const auto refused = [](const std::string& n) {
    return "invalid input: invalid model name '" + n + "': must not begin with '/' or have '..' as a part";
  };
  // The explicit length 3 keeps the NUL and the "b"; built from the bare literal, the string would
  // be just "a". "a/.." is refused although it resolves to the root itself, because the rule looks
  // at the parts and not at where they lead.
  const Case cases[] = {
      {std::string("a\0b", 3), nul},
      {"..", refused("..")},
      {"../escape", refused("../escape")},
      {"a/../../escape", refused("a/../../escape")},
      {"a/..", refused("a/..")},
      {(fs::path(dir.path()) / "abs").string(), refused((fs::path(dir.path()) / "abs").string())},
  };
  for (const Case& c : cases) {
    // The same message from writing and reading calls shows that the name is checked before the
    // lookup; otherwise get would report a model that isn't found.
    EXPECT_EQ(error_of(r.register_model(c.name, artifact())), c.message) << c.name;
    EXPECT_EQ(error_of(r.get(c.name, std::nullopt)), c.message) << c.name;
    EXPECT_EQ(error_of(r.set_stage(c.name, 1, ModelStage::Staging)), c.message) << c.name;
    EXPECT_EQ(error_of(r.add_tag(c.name, 1, "t")), c.message) << c.name;
  }
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(dir.path())) outside.push_back(e.path().filename().string());
  // "../escape" and "abs" would both land beside the root, so the parent directory is where a
  // stray write would show.
  EXPECT_EQ(outside, std::vector<std::string>{"root"});
  std::vector<std::string> inside;
  for (const auto& e : fs::directory_iterator(root)) inside.push_back(e.path().filename().string());
  // The lock file is the one thing present before a model is registered. It sits in the root next
  // to the model directories, so code walking the root has to pass over it.
  EXPECT_EQ(inside, std::vector<std::string>{".registry.lock"});

  // Dots inside a part are a plain name; an inner slash nests, unlisted.
  EXPECT_EQ(*r.register_model("a..b", artifact()), 1u);
  EXPECT_EQ(*r.register_model("team/churn", artifact()), 1u);
  EXPECT_TRUE(fs::exists(root / "team" / "churn" / "1.qmlf"));
  // "team" holds a subdirectory but no version file of its own, so it isn't listed, and the walk
  // doesn't go down to "team/churn". The nested model can still be reached by its full name.
  EXPECT_EQ(r.list(), (ModelListing{{"a..b", 1}}));
}

TEST(FilesystemModelRegistry, ListSkipsFilesAndDirectoriesWithoutVersions) {
  testing::TempDir dir;
  auto r = open_registry(dir.path());
  // A version-like file directly in the root belongs to no model directory and must not be
  // counted.
  write_text(dir.file("stray.qmlf"), "");
  fs::create_directories(dir.file("empty"));
  fs::create_directories(dir.file("notes"));
  write_text(dir.file("notes/readme.txt"), "");
  ASSERT_TRUE(r.register_model("b", artifact()));
  ASSERT_TRUE(r.register_model("a", artifact()));
  ASSERT_TRUE(r.register_model("a", artifact()));
  // Sorted by name, although "b" was registered first.
  EXPECT_EQ(r.list(), (ModelListing{{"a", 2}, {"b", 1}}));
}

TEST(FilesystemModelRegistry, APoisonedLockRefusesEverythingButList) {
  testing::TempDir dir;
  bool throw_now = false;
  FilesystemRegistryOptions options;
  // The hook captures throw_now by reference, so flipping the flag later changes what an already
  // opened registry does. It has to stay false while the version used below is registered.
  options.inside_lock = [&] {
    if (throw_now) throw std::runtime_error("inside");
  };
  auto r = open_registry(dir.path(), options);
  ASSERT_TRUE(r.register_model("m", artifact()));
  throw_now = true;
  // The exception leaves set_stage while the lock is held. It reaches the caller unchanged, and
  // the lock stays marked as poisoned afterwards, even though the hook no longer throws.
  EXPECT_THROW((void)r.set_stage("m", 1, ModelStage::Staging), std::runtime_error);
  throw_now = false;
  const std::string msg = "invalid input: registry lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(error_of(r.register_model("m", artifact())), msg);
  EXPECT_EQ(error_of(r.get("m", 1)), msg);
  EXPECT_EQ(error_of(r.delete_version("m", 1)), msg);
  EXPECT_EQ(error_of(r.list_versions("m")), msg);
  EXPECT_EQ(error_of(r.set_stage("m", 1, ModelStage::Staging)), msg);
  EXPECT_EQ(error_of(r.get_by_stage("m", ModelStage::Staging)), msg);
  EXPECT_EQ(error_of(r.add_tag("m", 1, "t")), msg);
  EXPECT_EQ(error_of(r.remove_tag("m", 1, "t")), msg);
  // Still listing version 1 also shows that the refused register and delete above had no effect.
  EXPECT_EQ(r.list(), (ModelListing{{"m", 1}}));
  // The lock is the root's: another registry over it is refused too.
  auto other = open_registry(dir.path());
  EXPECT_EQ(error_of(other.get("m", 1)), msg);
}

TEST(FilesystemModelRegistry, ConcurrentRegistersNeverShareANumber) {
  testing::TempDir dir;
  auto a = open_registry(dir.path());
  // The path text differs but the directory is the same, so the two registries must coordinate by
  // the directory itself and not by the string they were opened with.
  auto b = open_registry(fs::path(dir.path()) / ".");  // the same root, another spelling
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // The pair of thread and round is unique, so the 8 x 50 = 400 artifacts all differ and an
        // overwritten one can be noticed.
        const std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)};
        // Odd threads register through a and even ones through b, but the read below goes through
        // a. A version saved by b must therefore be visible to a as soon as the call returns.
        const auto v = (t % 2 ? a : b).register_model("m", artifact(bytes));
        ASSERT_TRUE(v) << v.error().to_string();
        const auto back = a.get("m", *v);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->artifact.model_bytes, bytes);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto versions = *a.list_versions("m");
  ASSERT_EQ(versions.size(), 400u);
  // The numbers run from 1 to 400 without a gap or a repeat.
  for (std::uint32_t i = 0; i < 400; ++i) EXPECT_EQ(versions[i], i + 1);
  // The set merges equal contents, so 400 entries mean that no artifact was replaced by another
  // thread's.
  std::set<std::vector<std::uint8_t>> contents;
  for (std::uint32_t v : versions) contents.insert(a.get("m", v)->artifact.model_bytes);
  EXPECT_EQ(contents.size(), 400u);
}

TEST(FilesystemModelRegistry, StageRewritesNeverShowTheDefault) {
  testing::TempDir dir;
  auto r = open_registry(dir.path());
  ASSERT_TRUE(r.register_model("m", artifact()));
  // Leaves Development before the reading starts. From here on that stage could come only from a
  // missing, empty or half-written meta file being read as the default.
  ASSERT_TRUE(r.set_stage("m", 1, ModelStage::Staging));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 1000; ++i) {
      // Even rounds go to Production and odd ones back to Staging; both moves are legal, so each
      // call really rewrites the file.
      ASSERT_TRUE(r.set_stage("m", 1, i % 2 == 0 ? ModelStage::Production : ModelStage::Staging));
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    // Straight from the file, without the registry's lock, and through it.
    const FsVersionMeta meta = read_version_meta(dir.path(), "m", 1);
    ASSERT_NE(meta.stage, "Development");
    ASSERT_FALSE(r.get_by_stage("m", ModelStage::Development)->has_value());
    ++reads;
  }
  writer.join();
  // Without at least one read the loop above would have checked nothing and still passed.
  EXPECT_GT(reads, 0);
}

// A metadata save killed once its temporary is whole, before the rename:
// the old file is whole, so a Production version is not demoted.
TEST(FilesystemModelRegistry, AMetaSaveKilledBeforeItsRenameLeavesTheOldFile) {
  testing::TempDir dir;
  {
    auto r = open_registry(dir.path());
    ASSERT_TRUE(r.register_model("m", artifact()));
    ASSERT_TRUE(r.set_stage("m", 1, ModelStage::Staging));
    ASSERT_TRUE(r.set_stage("m", 1, ModelStage::Production));
  }
  // Taken after the inner scope closed the registry, so this is the finished Production record and
  // the child inherits no open registry.
  const std::string before = read_text(dir.file("m/1.meta.json"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FilesystemRegistryOptions options;
    // SIGKILL can't be caught, so no destructor or cleanup runs in the child and the files stay as
    // they were at that instant.
    options.before_rename = [](const fs::path&) { ::raise(SIGKILL); };
    auto killed = FilesystemModelRegistry::open(dir.path(), std::move(options));
    // Archiving must be a legal move from Production; a refused one would return without saving,
    // and the hook would never fire.
    if (killed) (void)killed->set_stage("m", 1, ModelStage::Archived);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by signal proves that the hook was reached. A child that never got there would leave
  // through _exit(0), which also keeps it from running the remaining tests.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_text(dir.file("m/1.meta.json")), before);
  auto r = open_registry(dir.path());
  EXPECT_EQ(r.get("m", 1)->stage, ModelStage::Production);
  EXPECT_EQ(r.list(), (ModelListing{{"m", 1}}));
}

// A register killed once the artifact is in and its metadata's temporary
// is whole: the artifact's no-replace rename is the commit, so the version
// is there and reads as fresh, nothing else is visible, and the next
// register takes the next number.
TEST(FilesystemModelRegistry, ARegisterKilledBeforeItsMetaRenameKeepsOneWholeVersion) {
  testing::TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FilesystemRegistryOptions options;
    // The hook is handed the temporary's path and checks that its text is already complete. A
    // wrong text leaves with code 3 instead of the signal, so the check on status below fails and
    // prints it.
    options.before_rename = [](const fs::path& temporary) {
      // The metadata is synced with the artifact, before either rename.
      if (read_text(temporary) != kFreshMeta) ::_exit(3);
      ::raise(SIGKILL);
    };
    auto killed = FilesystemModelRegistry::open(dir.path(), std::move(options));
    if (killed) (void)killed->register_model("m", artifact({1, 2, 3}));
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The artifact is in place while its meta file is not, the in-between state that get has to read
  // as a fresh version.
  EXPECT_FALSE(fs::exists(dir.file("m/1.meta.json")));
  auto r = open_registry(dir.path());
  const auto got = r.get("m", 1);
  ASSERT_TRUE(got) << error_of(got);
  EXPECT_EQ(got->artifact, artifact({1, 2, 3}));
  EXPECT_EQ(got->stage, ModelStage::Development);
  EXPECT_EQ(r.list(), (ModelListing{{"m", 1}}));
  // Version 1 survived the kill, so its number is taken and must not be used again.
  EXPECT_EQ(*r.register_model("m", artifact()), 2u);
  EXPECT_EQ(read_text(dir.file("m/2.meta.json")), kFreshMeta);
}

}  // namespace
}  // namespace quorvel::ml::engine
