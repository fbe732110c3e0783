/*
 * Exercises the model file format and the way it reaches disk. An artifact is encoded, saved
 * through a temporary file that is renamed over the target, then loaded and decoded; tests compare
 * the result with the original or damage the bytes and check the error. Header faults are reported
 * as invalid input, damaged bodies as serialization errors, and file system failures as I/O
 * errors. Several tests patch fixed byte offsets, which hold only for the artifact built by the
 * shared helper.
 */
#include "ml/core/model_artifact.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorvel::ml {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty, so callers see a size or content mismatch, not an
// exception.
Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Names in `dir` that start with ".tmp".
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    if (name.rfind(".tmp", 0) == 0) out.push_back(name);
  }
  return out;
}

// Every optional field is set, so each presence byte is 1 and each optional block takes up space.
// Changing the length of a name, list or the model bytes moves the offsets the layout and
// corruption tests rely on. The feature names include an empty one and one with two-byte UTF-8
// characters, whose length counts bytes (5), not characters (3).
ModelArtifact full_artifact() {
  ModelArtifact a;
  a.algorithm_name = "Ridge";
  a.version = 7;
  a.metadata.n_samples = 1000;
  a.metadata.n_features = 3;
  a.metadata.fit_time_secs = 0.125;
  a.metadata.n_iterations = 42;
  a.metadata.feature_importances = std::vector<double>{0.5, 0.25, -0.0};
  a.metadata.feature_names = std::vector<std::string>{"alpha", "", "\xc3\xa9t\xc3\xa9"};
  a.model_bytes = {0, 1, 2, 255};
  return a;
}

// Copies the value in host byte order; memcpy allows unaligned offsets. The caller must keep at +
// sizeof v within the buffer.
template <class T>
void put_at(Bytes& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Folds success and failure into one string, so a test states the expected outcome in a single
// comparison.
std::string load_error(const fs::path& p, std::optional<std::string_view> expected = std::nullopt) {
  auto r = ModelArtifact::load(p, expected);
  return r.ok() ? std::string("loaded") : r.error().to_string();
}

TEST(ModelArtifact, TheSmallestFileIs55Bytes) {
  testing::TempDir dir;
  const fs::path p = dir.file("empty.qmlf");
  ASSERT_TRUE(ModelArtifact{}.save(p).ok());
  const Bytes b = read_file(p);
  ASSERT_EQ(b.size(), 55u);
  // Four magic bytes come first, then the format version 1 as a 32-bit little-endian number at
  // offset 4.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), (Bytes{0x51, 0x4D, 0x4C, 0x46, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(ModelArtifact{}.encoded_size(), 55u);
  EXPECT_TRUE(temporaries(dir.file("")).empty());
}

TEST(ModelArtifact, SaveThenLoadRoundTrips) {
  testing::TempDir dir;
  ModelArtifact partly = full_artifact();
  // Leaves importances present between two absent fields, so a decoder that misplaces one presence
  // byte cannot get through by having all or none set.
  partly.metadata.n_iterations.reset();
  partly.metadata.feature_names.reset();
  for (const ModelArtifact& a : {ModelArtifact{}, full_artifact(), partly}) {
    const fs::path p = dir.file("m.qmlf");
    ASSERT_TRUE(a.save(p).ok());
    EXPECT_EQ(fs::file_size(p), a.encoded_size());
    auto back = ModelArtifact::load(p);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, a);
    EXPECT_EQ(read_file(p), a.encode());
  }
  // The full artifact's layout, field by field.
  const Bytes b = full_artifact().encode();
  // The terms are the header, the fixed-width fields, the algorithm name, the iteration count, the
  // importances (count plus 3 * 8), the feature names (count, then a length and bytes for each)
  // and the model bytes with their length: 146 in all.
  ASSERT_EQ(b.size(), 8u + 39 + 5 + 8 + (8 + 24) + (8 + 8 + 5 + 8 + 0 + 8 + 5) + (8 + 4));
  std::uint64_t name_len;
  std::memcpy(&name_len, b.data() + 8, 8);
  EXPECT_EQ(name_len, 5u);
  EXPECT_EQ(std::string(b.begin() + 16, b.begin() + 21), "Ridge");
  EXPECT_EQ(b[21], 7);  // version, little-endian
  // The name ends at 21 and 28 bytes of fixed-width fields follow, which puts the first presence
  // byte at 49.
  EXPECT_EQ(b[49], 1);  // n_iterations present
}

TEST(ModelArtifact, HeaderChecks) {
  testing::TempDir dir;
  const fs::path p = dir.file("h.qmlf");
  Bytes good = full_artifact().encode();

  // Format version 0 is accepted as well as 1; only versions above the maximum are refused.
  Bytes v0 = good;
  put_at<std::uint32_t>(v0, 4, 0);
  write_file(p, v0);
  EXPECT_EQ(load_error(p), "loaded");

  Bytes v2 = good;
  put_at<std::uint32_t>(v2, 4, 2);
  write_file(p, v2);
  EXPECT_EQ(load_error(p), "invalid input: unsupported model artifact version 2 (max supported: 1)");

  Bytes magic = good;
  magic[0] = 'q';
  write_file(p, magic);
  EXPECT_EQ(load_error(p), "invalid input: invalid model artifact: bad magic bytes (expected QMLF)");

  // Seven bytes is one short of the 8-byte header.
  write_file(p, Bytes(good.begin(), good.begin() + 7));
  EXPECT_EQ(load_error(p), "invalid input: model artifact too small: missing header");

  // Bytes after the model data are ignored, so a longer file still loads.
  Bytes trailing = good;
  trailing.insert(trailing.end(), {9, 9, 9});
  write_file(p, trailing);
  EXPECT_EQ(load_error(p), "loaded");
}

TEST(ModelArtifact, SizeLimitIsCheckedBeforeReading) {
  testing::TempDir dir;
  const fs::path p = dir.file("big.qmlf");
  // Sparse files: no blocks written. One past the limit is refused by size;
  // exactly the limit passes the size check and meets the header check.
  for (std::uint64_t size : {kMaxArtifactBytes + 1, kMaxArtifactBytes}) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file fills it with zeros, so the magic bytes cannot match once the size
    // is accepted.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    if (size > kMaxArtifactBytes) {
      EXPECT_EQ(load_error(p), "invalid input: model artifact too large: 268435457 bytes (max 268435456)");
    } else {
      EXPECT_EQ(load_error(p), "invalid input: invalid model artifact: bad magic bytes (expected QMLF)");
    }
  }
  EXPECT_EQ(ModelArtifact::load(dir.file("missing.qmlf")).error().kind(), MlError::Kind::Io);
}

TEST(ModelArtifact, ExpectedAlgorithmComparesBytes) {
  testing::TempDir dir;
  const fs::path p = dir.file("r.qmlf");
  ModelArtifact a;
  a.algorithm_name = "ridge";
  ASSERT_TRUE(a.save(p).ok());
  // The comparison is case-sensitive, and the message quotes both names.
  EXPECT_EQ(load_error(p, "Ridge"), "invalid input: expected algorithm 'Ridge', got 'ridge'");
  EXPECT_EQ(load_error(p, "ridge"), "loaded");
}

struct CorruptCase {
  const char* what;
  std::size_t at;  // offset in full_artifact().encode()
  std::uint64_t value;
  int width;  // bytes written at `at`
};

// Each row breaks one length, count, presence byte or character. A count of 2^61 importances would
// need 2^64 bytes, which wraps to 0 in 64-bit arithmetic, so a check that multiplies first would
// miss it. A count of 1000 names needs at least 8000 bytes for the lengths, while only 46 bytes
// follow the count.
TEST(ModelArtifact, CorruptBodiesGiveSerializationNotAllocations) {
  // Offsets in the full artifact: name length 8, presence bytes 49 (n_iterations),
  // 58 (importances, count at 59), 91 (names, count at 92).
  const CorruptCase cases[] = {
      {"a name length of 2^64 - 1", 8, ~std::uint64_t{0}, 8},
      {"2^61 importances", 59, std::uint64_t{1} << 61, 8},
      {"a names count beyond the file", 92, 1000, 8},
      {"a name length past the end", 100, 1u << 20, 8},
      {"presence byte 2 for n_iterations", 49, 2, 1},
      {"presence byte 2 for importances", 58, 2, 1},
      {"presence byte 2 for names", 91, 2, 1},
      {"a name that is not UTF-8", 16, 0xff, 1},
  };
  Bytes good = full_artifact().encode();
  // These confirm that the offsets still point at presence bytes; if the layout moved, the patches
  // would hit other fields.
  ASSERT_EQ(good[49], 1);
  ASSERT_EQ(good[58], 1);
  ASSERT_EQ(good[91], 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = good;
    // Copies the first width bytes of the 64-bit value; on a little-endian host, width 1 takes its
    // low byte.
    std::memcpy(b.data() + c.at, &c.value, static_cast<std::size_t>(c.width));
    auto r = ModelArtifact::decode(b);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), MlError::Kind::Serialization) << r.error().to_string();
  }
}

TEST(ModelArtifact, EveryTruncationFailsCleanly) {
  const Bytes good = full_artifact().encode();
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto r = ModelArtifact::decode(std::span<const std::uint8_t>(good.data(), n));
    ASSERT_FALSE(r.ok()) << n;
    // Below 8 bytes the header itself is incomplete; from 8 on the header is good and the body is
    // what runs short.
    const auto kind = n < 8 ? MlError::Kind::InvalidInput : MlError::Kind::Serialization;
    EXPECT_EQ(r.error().kind(), kind) << n << ": " << r.error().to_string();
  }
  EXPECT_TRUE(ModelArtifact::decode(good).ok());
}

TEST(ModelArtifact, SaveReplacesAndFailedSavesLeaveTheOldFile) {
  testing::TempDir dir;
  const fs::path p = dir.file("m.qmlf");
  ModelArtifact old_one = full_artifact();
  ASSERT_TRUE(old_one.save(p).ok());
  ModelArtifact new_one = old_one;
  new_one.version = 8;
  ASSERT_TRUE(new_one.save(p).ok());
  EXPECT_EQ(ModelArtifact::load(p)->version, 8u);

  // Into a directory that does not exist: Io, nothing created.
  auto missing = new_one.save(dir.file("absent/m.qmlf"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), MlError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir.file("absent")));

  // A rename that fails (the target is a non-empty directory): Io with the
  // persist text, the temporary file removed.
  fs::create_directories(dir.file("taken/inside"));
  // The parent directory exists, so the temporary file can be written and the failure comes only
  // at the rename.
  auto onto_dir = new_one.save(dir.file("taken"));
  ASSERT_FALSE(onto_dir.ok());
  EXPECT_EQ(onto_dir.error().to_string().rfind("I/O error: failed to persist temporary file: ", 0), 0u)
      << onto_dir.error().to_string();
  EXPECT_TRUE(temporaries(dir.file("")).empty());

  // What load would refuse is not written.
  ModelArtifact bad_name = new_one;
  // The byte 0xff never occurs in UTF-8, and the lone 0xc3 below is a lead byte without its
  // continuation.
  bad_name.algorithm_name = "\xff";
  EXPECT_EQ(bad_name.save(p).error().kind(), MlError::Kind::Serialization);
  ModelArtifact bad_feature = new_one;
  bad_feature.metadata.feature_names = std::vector<std::string>{"\xc3"};
  EXPECT_EQ(bad_feature.save(p).error().kind(), MlError::Kind::Serialization);
  // Both refused saves targeted p, so finding new_one there shows that they left the file alone.
  EXPECT_EQ(*ModelArtifact::load(p), new_one);
  EXPECT_TRUE(temporaries(dir.file("")).empty());
}

TEST(ModelArtifact, ASaveKilledBeforeItsRenameLeavesThePreviousFileWhole) {
  testing::TempDir dir;
  const fs::path p = dir.file("m.qmlf");
  const ModelArtifact previous = full_artifact();
  ASSERT_TRUE(previous.save(p).ok());

  ModelArtifact next = previous;
  next.model_bytes.assign(1 << 20, 0xab);
  // The save runs in a child process so that it can be killed midway while the parent lives on to
  // inspect the directory.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SaveOptions options;
    // SIGKILL cannot be caught, so no destructor or cleanup runs in the child, much as in a sudden
    // crash.
    options.before_rename = [](const fs::path&) { ::raise(SIGKILL); };
    (void)next.save(p, options);
    ::_exit(0);  // not reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by signal shows that the hook was reached; had the save gone through, the child would
  // have exited with 0.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  auto back = ModelArtifact::load(p);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, previous);
  // The only trace: the temporary file, whole, named .tmp + 6 characters.
  const auto left = temporaries(dir.file(""));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].size(), 10u);
  EXPECT_EQ(*ModelArtifact::decode(read_file(dir.file(left[0]))), next);
}

}  // namespace
}  // namespace quorvel::ml
