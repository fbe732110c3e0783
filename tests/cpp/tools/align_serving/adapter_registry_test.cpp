/*
 * Tests the identity, naming and storage side of adapters: parsing ids from text, mapping training
 * methods to their two names, and registering adapters under fresh ids. Id parsing is checked
 * against fixed texts and then against the shared UUID parser over a generated set of near misses.
 * The registry tests follow an entry from registration through lookup, removal and replacement,
 * and read the captured log for its traces. Registration with a checksum goes through real files
 * in a temporary directory, while the unchecked route needs no file. The last test shares one
 * registry between threads and relies on exact counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "serving_test_support.hpp"
#include "support/temp_dir.hpp"
#include "tools/align_serving/adapter_registry.hpp"

namespace quorvel::tools::align_serving {
namespace {

using testing::run_here;

// Binary mode and an explicit length keep the bytes as given, zero bytes included. The temporary
// stream closes at the end of the statement, so the file is complete when the function returns.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(AdapterId, ParsesTheFourTextFormsAndReportsBadText) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // The forms are hyphenated, 32 bare digits, braced and URN. The bare one is in upper case, yet
  // it must print as the same lower-case hyphenated text, so neither form nor case survives
  // parsing.
  for (const std::string& text : {canonical, std::string("67E5504410B1426F9247BB680E5FE0C8"),
                                 "{" + canonical + "}", "urn:uuid:" + canonical}) {
    auto id = AdapterId::parse(text);
    ASSERT_TRUE(id.ok()) << text;
    EXPECT_EQ(id->to_string(), canonical);
  }
  EXPECT_EQ(*AdapterId::parse(canonical), *AdapterId::parse("67E55044-10B1-426F-9247-BB680E5FE0C8"));
  // The last text has the right length of 36 and its hyphens in place; just the final 'z' is
  // wrong, so a check of shape alone would let it through.
  for (const char* bad : {"", "not-a-uuid", "67e55044-10b1-426f-9247", "67e55044-10b1-426f-9247-bb680e5fe0cz"}) {
    auto id = AdapterId::parse(bad);
    ASSERT_FALSE(id.ok()) << bad;
    EXPECT_FALSE(id.error().empty());
  }
  const AdapterId a = AdapterId::random();
  const AdapterId b = AdapterId::random();
  EXPECT_NE(a, b);
  // In the hyphenated text, index 14 is the first digit of the third group, the UUID version, and
  // index 19 is the first digit of the fourth group. That digit's top two bits are 10 for the
  // standard variant, which leaves 8, 9, a or b.
  EXPECT_EQ(a.to_string()[14], '4');
  EXPECT_NE(std::string("89ab").find(a.to_string()[19]), std::string::npos);
}

// AdapterId reads the usual forms itself; it must accept and refuse exactly
// what common::parse_uuid does, with the same canonical text and reasons.
TEST(AdapterId, AgreesWithTheUuidParserOnNearMisses) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::string digits = "67e5504410b1426f9247bb680e5fe0c8";
  // Several texts keep the length of a valid form and break just its layout: one moves the last
  // hyphen to the end, another shifts the first hyphen one place left. A parser that counts
  // characters or hyphens without checking positions would accept them.
  std::vector<std::string> texts = {
      canonical, digits, "{" + canonical + "}", "urn:uuid:" + canonical, "{" + digits + "}", "urn:uuid:" + digits,
      "URN:UUID:" + canonical, "(" + canonical + ")", "{" + canonical, canonical + "}", "urn:uuid:{" + canonical + "}",
      "67e55044-10b1-426f-9247bb680e5fe0c8-", "67e5504-410b1-426f-9247-bb680e5fe0c8", digits + "0", digits.substr(1),
      canonical.substr(0, 35) + "-", " " + canonical.substr(1), "67e55044+10b1-426f-9247-bb680e5fe0c8"};
  // Every byte of each form replaced, in turn, by a hyphen, a non-digit and a brace.
  for (const std::string& base : {canonical, digits, "{" + canonical + "}", "urn:uuid:" + canonical}) {
    for (std::size_t i = 0; i < base.size(); ++i) {
      // 'F' is itself a hex digit: over a digit it gives another valid id, over a hyphen or a
      // prefix letter it breaks the form. The four bases have 36, 32, 38 and 45 characters, so
      // this loop adds 151 * 4 = 604 texts with both outcomes among them.
      for (char c : {'-', 'g', '{', 'F'}) {
        std::string t = base;
        t[i] = c;
        texts.push_back(t);
      }
    }
  }
  for (const std::string& text : texts) {
    const auto ours = AdapterId::parse(text);
    const auto theirs = common::parse_uuid(text);
    // This has to stop the test on a mismatch, because the branches below read the value or the
    // error of both results.
    ASSERT_EQ(ours.ok(), theirs.ok()) << text;
    if (ours.ok()) {
      EXPECT_EQ(ours->to_string(), *theirs) << text;
    } else {
      EXPECT_EQ(ours.error(), theirs.error()) << text;
    }
  }
}

TEST(TrainingMethod, WireAndDisplayNamesPair) {
  const struct {
    const char* wire;
    const char* display;
  } rows[] = {{"lora", "LoRA"},
              {"qlora", "QLoRA"},
              {"prompt_tuning", "Prompt Tuning"},
              {"prefix_tuning", "Prefix Tuning"},
              {"full_fine_tune", "Full Fine-Tune"},
              {"ia3", "IA3"},
              {"adalora", "AdaLoRA"},
              {"other", "Other"}};
  // Both names are derived from the parsed value and not from the row, so a row passes just when
  // parsing and the two name functions agree on the same method.
  for (const auto& r : rows) {
    auto method = parse_training_method(r.wire);
    ASSERT_TRUE(method.has_value()) << r.wire;
    EXPECT_EQ(training_method_wire(*method), r.wire);
    EXPECT_EQ(training_method_display(*method), r.display);
  }
  // Parsing matches the wire name by exact case; a display name is not accepted in its place.
  EXPECT_FALSE(parse_training_method("LoRA").has_value());
}

TEST(DefaultAdapterManager, RegistersRemovesAndLogs) {
  auto sink = common::log::CaptureSink::install();
  DefaultAdapterManager registry;
  EXPECT_TRUE(registry.is_empty());
  AdapterMetadata meta;
  meta.name = "finance";
  // The path does not exist, so the registrations below succeed only if the unchecked route does
  // not depend on the file.
  meta.path = "/no/such/adapter.bin";
  const AdapterId first = registry.register_unchecked(meta);
  const AdapterId second = registry.register_unchecked(meta);
  // Identical metadata gives two entries with different ids, so neither name nor path acts as a
  // key and duplicates are allowed.
  EXPECT_NE(first, second);
  EXPECT_EQ(registry.len(), 2U);
  EXPECT_TRUE(registry.contains(first));
  auto entry = registry.get(first);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->first.id, first);
  EXPECT_EQ(entry->first.name, "finance");
  EXPECT_EQ(entry->first.path, meta.path);
  // The metadata sets no scale, so the entry is expected to carry the neutral 1.0.
  EXPECT_FLOAT_EQ(entry->first.scale, 1.0F);

  auto removed = registry.remove(first);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->second.name, "finance");
  auto again = registry.remove(first);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().to_string(), "adapter not loaded: " + first.to_string());
  EXPECT_EQ(registry.len(), 1U);

  const auto registering = sink->find("registering adapter");
  ASSERT_EQ(registering.size(), 2U);
  EXPECT_EQ(registering[0].target, "quorvel_align_serving::adapter::manager");
  // Fields are read by position, so their order in the log call, id and then name, is part of what
  // is checked.
  EXPECT_EQ(registering[0].fields[0].value, first.to_string());
  EXPECT_EQ(registering[0].fields[1].value, "finance");
  EXPECT_EQ(sink->find("removed adapter").size(), 1U);  // the failed second remove logs nothing

  // insert replaces the entry under the same id.
  AdapterInfo info{"/p", "renamed", second, {}, 0.5F};
  registry.insert(second, info, meta);
  EXPECT_EQ(registry.len(), 1U);
  EXPECT_EQ(registry.get(second)->first.name, "renamed");
}

// A checksum is compared when there is a file to read. The table fixes the outcome for each
// situation, including the ones where registration goes ahead without a comparison.
TEST(DefaultAdapterManager, ChecksumDecidesRegistrationExactly) {
  testing::TempDir dir;
  const std::string empty_file = dir.file("empty.bin");
  const std::string big_file = dir.file("big.bin");
  write_file(empty_file, "");
  // 65536 * 3 + 17 is 196625 bytes: three full pieces and a 17-byte tail, so hashing that drops
  // the last short read gives another digest.
  std::string big(65536 * 3 + 17, '\0');
  // Since 31 is odd, the low byte runs through all 256 values before it repeats, so the file
  // contains zero bytes and bytes above 127.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
  write_file(big_file, big);
  const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  std::string upper = common::sha256_hex(big);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // A missing file does not block registration even with a checksum set, but a directory at that
  // path does, as a read error. The upper-case row holds the right digest and still fails: the
  // comparison is on the text, so stored checksums must be lower case.
  const struct {
    const char* name;
    std::string path;
    std::string checksum;
    std::string error;  // empty: registers
  } cases[] = {
      {"no checksum, no file looked at", "/no/such/file", "", ""},
      {"checksum, missing file", dir.file("missing.bin"), empty_digest, ""},
      {"empty file, digest of nothing", empty_file, empty_digest, ""},
      {"several 64 KiB pieces", big_file, common::sha256_hex(big), ""},
      {"right digest in upper case", big_file, upper,
       "adapter load failed: checksum mismatch for " + big_file + ": expected " + upper + ", got " +
           common::sha256_hex(big)},
      {"a directory cannot be read", dir.path(), empty_digest, "io error: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new registry for each row makes the emptiness check below prove that the refused
    // registration left nothing behind.
    DefaultAdapterManager registry;
    AdapterMetadata meta;
    meta.name = "a";
    meta.path = c.path;
    meta.checksum = c.checksum;
    auto id = run_here(registry.register_adapter(meta));
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << id.error().to_string();
      EXPECT_TRUE(registry.contains(*id));
    } else {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().to_string(), c.error);
      EXPECT_TRUE(registry.is_empty());
    }
  }
}

TEST(DefaultAdapterManager, ManyThreadsRegisterAndRemoveExactly) {
  DefaultAdapterManager registry;
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  std::atomic<int> removed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      AdapterMetadata meta;
      meta.name = "x";
      for (int i = 0; i < kEach; ++i) {
        const AdapterId id = registry.register_unchecked(meta);
        // Each thread removes just the ids it registered itself, at even i, so each removal should
        // succeed: 100 of 200 per thread, 800 in all, with 800 entries left. A lost insert or a
        // double removal changes one of the two totals.
        if (i % 2 == 0 && registry.remove(id).ok()) removed.fetch_add(1);
      }
    });
  }
  // The threads use the registry, the counter and the constants of this scope, so they must end
  // before the totals are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(removed.load(), kThreads * kEach / 2);
  EXPECT_EQ(registry.len(), static_cast<std::size_t>(kThreads * kEach / 2));
}

}  // namespace
}  // namespace quorvel::tools::align_serving
