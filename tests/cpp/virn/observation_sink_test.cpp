/*
 * Exercises evidence records and the two sinks that keep them, one in a JSON-lines file and one in
 * memory. A record is written as one line of JSON and must read back equal. The file sink appends
 * lines and counts them by parsing, so the tests write damaged files directly to fix which damage
 * is tolerated and which is an error. Log capture is installed before sinks are used so that their
 * events can be counted.
 */
#include "virn/audit/observation_sink.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/log.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::virn {
namespace {

using ovex::canonical::JsonValue;
using testing::TempDir;

// The fixed timestamp lets tests compare whole lines and records. Keys are set with "b" before "a"
// so that the sorted payload order shows in the output.
Evidence evidence(std::string action = "send") {
  Evidence e;
  e.schema = "virn.governance.verdict.v1";
  e.source = "D1-R1";
  e.timestamp = "2026-01-02T03:04:05.000006+00:00";
  e.gradient = GradientZone::Flagged;
  e.action = std::move(action);
  auto details = JsonValue::object();
  details.set("b", JsonValue::array());
  details.as_object()->at("b").push(JsonValue(std::uint64_t{1}));
  details.set("a", "x");
  e.payload = JsonValue::object();
  e.payload.set("details", std::move(details));
  e.payload.set("reason", "r");
  return e;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bypasses the sink and replaces the whole file, which allows contents that emit would not write.
// The stream closes on return, so the bytes are there for the next read.
void write_raw(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The record's own fields keep a fixed order starting with schema, while keys inside the payload
// are sorted.
TEST(Evidence, WrittenInKeyOrderAndRead) {
  const std::string line = *to_json_line(evidence());
  EXPECT_EQ(line, R"({"schema":"virn.governance.verdict.v1","source":"D1-R1",)"
                  R"("timestamp":"2026-01-02T03:04:05.000006+00:00","gradient":"Flagged","action":"send",)"
                  R"("payload":{"details":{"a":"x","b":[1]},"reason":"r"}})");
  auto back = read_evidence(line);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, evidence());

  // A positional array is read as well as an object. A null payload is a value and is accepted,
  // but leaving it out is an error in both forms.
  auto arr = read_evidence(R"(["s","src","t","Blocked","a",null])");
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->gradient, GradientZone::Blocked);
  // Zone names are case-sensitive, so "flagged" fails. The last text lacks most fields, but the
  // repeated schema is reported first.
  const std::pair<std::string, std::string> failures[] = {
      {R"(["s","src","t","Blocked","a"])", "invalid length 5, expected struct Evidence with 6 elements"},
      {R"({"schema":"s","source":"x","timestamp":"t","gradient":"flagged","action":"a","payload":1})",
       "unknown variant `flagged`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
      {R"({"schema":"s","source":"x","timestamp":"t","gradient":"Held","action":"a"})", "missing field `payload`"},
      {R"({"schema":"s","schema":"s"})", "duplicate field `schema`"},
  };
  for (const auto& [text, reason] : failures) {
    auto r = read_evidence(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().reason, reason);
  }
}

TEST(FileObservationSink, EmitCountAndTornLines) {
  auto capture = common::log::CaptureSink::install();
  TempDir dir;
  const std::string path = dir.file("evidence.jsonl");
  FileObservationSink sink(path);
  // Constructing the sink creates no file, and counting a missing one is an error rather than 0,
  // so lost evidence can't pass for an empty log.
  auto missing = sink.count();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "observation I/O error: No such file or directory (os error 2)");

  ASSERT_TRUE(sink.emit(evidence("a")));
  ASSERT_TRUE(sink.emit(evidence("b")));
  EXPECT_EQ(*sink.count(), 2u);
  const std::string a = *to_json_line(evidence("a")), b = *to_json_line(evidence("b"));
  EXPECT_EQ(slurp(path), a + "\n" + b + "\n");
  EXPECT_EQ(capture->find("virn.observation.emit.file").size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string no_payload = R"({"schema":"s","source":"x","timestamp":"t","gradient":"Held","action":"a"})";
  // A last line that is valid JSON but no valid record is skipped like a torn one, even with its
  // newline, so the count is 1.
  write_raw(path, a + "\n" + no_payload + "\n");
  EXPECT_EQ(*sink.count(), 1u);
  // Thirty bytes with no newline imitate a crash in the middle of a write.
  write_raw(path, a + "\n" + a.substr(0, 30));
  EXPECT_EQ(*sink.count(), 1u);
  // The new record must start on a line of its own. Glued to the fragment it would form one bad
  // final line, which is tolerated; instead the fragment now has content after it and counting
  // fails.
  ASSERT_TRUE(sink.emit(evidence("c")));
  auto broken = sink.count();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "observation schema violation: corrupt evidence record in " + path +
                " followed by more content — an unparseable line is tolerated ONLY as a torn final line from a "
                "crash, so this is corruption or tampering and the sink refuses to report a silently truncated "
                "count");
  write_raw(path, no_payload + "\n" + a + "\n");
  EXPECT_FALSE(sink.count());

  const std::string target = dir.file("target");
  write_raw(target, "");
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // Drops the events of the earlier emits, so the empty result below speaks for the refused write
  // alone.
  capture->clear();
  auto planted = FileObservationSink(link).emit(evidence());
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().message(), "observation I/O error: Too many levels of symbolic links (os error 40)");
  // The target existed and was empty; it must still be empty, as the link is refused before
  // anything is written.
  EXPECT_EQ(slurp(target), "");
  EXPECT_TRUE(capture->find("virn.observation.emit.file").empty());

  // Tightening a path that doesn't exist shows up as a warning in the log.
  tighten_sink_file_permissions(dir.file("nothing-here"));
  auto warned = capture->find("failed to tighten observation sink file permissions to 0o600");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields[0].value, "chmod.failure");
}

TEST(MemoryObservationSink, KeepsCopies) {
  auto capture = common::log::CaptureSink::install();
  MemoryObservationSink sink;
  ASSERT_TRUE(sink.emit(evidence("a")));
  EXPECT_EQ(*sink.count(), 1u);
  EXPECT_EQ(sink.records()[0], evidence("a"));
  auto emitted = capture->find("virn.observation.emit");
  ASSERT_EQ(emitted.size(), 1u);
  // The log spells the zone in lower case, unlike the "Flagged" of the JSON line, so the two texts
  // can't be matched directly.
  EXPECT_EQ(emitted[0].to_string(),
            "INFO virn.observation: virn.observation.emit schema=virn.governance.verdict.v1 source=D1-R1 "
            "gradient=flagged action=a");
}

// Each kind of error puts its own prefix before the detail text.
TEST(ObservationError, Messages) {
  EXPECT_EQ(ObservationError(ObservationError::Io{"x"}).message(), "observation I/O error: x");
  EXPECT_EQ(ObservationError(ObservationError::Json{"y"}).message(), "observation JSON encoding or decoding failed: y");
  EXPECT_EQ(ObservationError(ObservationError::SchemaViolation{"z"}).message(), "observation schema violation: z");
}

}  // namespace
}  // namespace quorvel::virn
