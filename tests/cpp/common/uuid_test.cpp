/*
 * Checks random version-4 UUIDs for their written form, their fixed version and variant bits, and
 * for repeats across threads and across a fork. It then checks a parser that turns several written
 * forms into one lowercase hyphenated text or reports a fault. Repeats are found by gathering ids
 * in sets and comparing counts. The last test joins the two halves: a generated id must come back
 * from the parser unchanged.
 */
#include "common/uuid.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::common {
namespace {

// Refuses A to F, which isxdigit would accept, so the form test also pins the letter case.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

TEST(UuidV4, HyphenatedLowercaseVersion4) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t j = 0; j < id.size(); ++j) {
      // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23 and make 36
      // characters in all.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(id[j], '-') << id;
      } else {
        EXPECT_TRUE(is_lower_hex(id[j])) << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                                  // version
    // The variant fixes the top two bits of this digit to 10, which leaves 1000 to 1011 in binary,
    // or 8 to b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // RFC 4122 variant
  }
}

TEST(UuidV4, BytesCarryTheVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto b = uuid_v4_bytes();
    // The high half of byte 6 is the digit at index 14 of the text: twelve digits and two hyphens
    // come before it.
    EXPECT_EQ(b[6] >> 4, 4);
    EXPECT_EQ(b[8] >> 6, 2);
    seen.insert(std::string(b.begin(), b.end()));
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidV4, DistinctAcrossThreads) {
  // Each thread seeds its own generator; equal seeds would repeat ids.
  std::vector<std::vector<std::string>> per_thread(8);
  std::vector<std::thread> threads;
  for (auto& out : per_thread) {
    // Each thread fills its own vector, and per_thread is not resized while they run, so the
    // captured references stay valid without a lock.
    threads.emplace_back([&out] {
      for (int i = 0; i < 500; ++i) out.push_back(uuid_v4());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& ids : per_thread) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 8u * 500u);
}

TEST(UuidV4, ParentAndForkedChildDrawDistinctIds) {
  // A generator already in use is copied into the child with its state.
  (void)uuid_v4();
  constexpr int kDraws = 1000;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child uses no gtest macros and leaves through _exit, so it neither runs the remaining
  // tests nor flushes stdio buffers copied from the parent.
  if (child == 0) {
    close(fds[0]);
    for (int i = 0; i < kDraws; ++i) {
      const std::string id = uuid_v4();
      if (write(fds[1], id.data(), id.size()) != static_cast<ssize_t>(id.size())) _exit(2);
    }
    _exit(0);
  }
  // While the parent holds a write end open, the read loop below would never see the end of the
  // stream.
  close(fds[1]);
  std::set<std::string> parent;
  for (int i = 0; i < kDraws; ++i) parent.insert(uuid_v4());
  std::string from_child;
  char buf[4096];
  // Drains the pipe before waitpid: the child writes 36,000 bytes, and if they did not fit in the
  // pipe it would block while the parent waited for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) from_child.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(from_child.size(), 36u * kDraws);
  std::size_t shared = 0;
  // The ids arrive without separators, so the stream is cut every 36 characters.
  for (std::size_t i = 0; i < from_child.size(); i += 36) shared += parent.count(from_child.substr(i, 36));
  EXPECT_EQ(shared, 0u);
}

struct ParseCase {
  const char* text;
  const char* expected;  // the lowercase hyphenated form, or the fault
  bool ok;
};

class ParseUuid : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseUuid, GivesTheCanonicalFormOrTheFirstFault) {
  const ParseCase& c = GetParam();
  auto r = parse_uuid(c.text);
  ASSERT_EQ(static_cast<bool>(r), c.ok) << c.text;
  EXPECT_EQ(c.ok ? *r : r.error(), c.expected) << c.text;
}

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The rows also fix which fault wins: a bad character comes before a wrong group count, and that
// before a wrong group length. Positions start at 1 and include a prefix, so the `g` in
// `urn:uuid:67e5504g` is at 9 + 8 = 17.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseUuid,
    ::testing::Values(
        ParseCase{"67e55044-10b1-426f-9247-bb680e5fe0c8", kCanonical, true},
        ParseCase{"67E55044-10B1-426F-9247-BB680E5FE0C8", kCanonical, true},
        ParseCase{"67e5504410b1426f9247bb680e5fe0c8", kCanonical, true},
        ParseCase{"{67e55044-10b1-426f-9247-bb680e5fe0c8}", kCanonical, true},
        ParseCase{"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", kCanonical, true},
        ParseCase{"zz", "invalid character: found `z` at 1", false},
        ParseCase{"67e55044-10b1-426f-9247-bb680e5fe0cX", "invalid character: found `X` at 36", false},
        ParseCase{"67e55044 10b1", "invalid character: found ` ` at 9", false},
        // Positions count characters, not bytes.
        ParseCase{"é-é", "invalid character: found `é` at 1", false},
        ParseCase{"urn:uuid:67e5504g", "invalid character: found `g` at 17", false},
        ParseCase{"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 1", false},
        ParseCase{"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4", false},
        ParseCase{"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6", false},
        ParseCase{"67e55044-10b-1426f-9247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 3",
                  false},
        ParseCase{"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 5: expected 12, found 11",
                  false},
        ParseCase{"-", "invalid group count: expected 5, found 2", false},
        ParseCase{"", "invalid length: found 0", false},
        ParseCase{"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31", false},
        ParseCase{"{67e5504410b1426f9247bb680e5fe0c8}", "failed to parse a UUID", false},
        ParseCase{"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "failed to parse a UUID", false}));

TEST(ParseUuid, ReadsBackWhatUuidV4Writes) {
  for (int i = 0; i < 50; ++i) {
    const std::string id = uuid_v4();
    auto r = parse_uuid(id);
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(*r, id);
  }
}

}  // namespace
}  // namespace quorvel::common
