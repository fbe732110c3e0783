// Decision records: the file form, the reader's rules, the identifier, the
// shared member writers and the two plain file readers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "support/temp_dir.hpp"
#include "zavov_odade/decision.hpp"

namespace quorvel::zavov_odade {
namespace {

using ::testing::HasSubstr;

// One fixed moment, so that records built by separate calls differ only in what a test varies. The
// result is dereferenced unchecked, so the nanoseconds passed in must be valid.
UtcDateTime at(std::uint32_t nanos = 0) { return *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 5, nanos); }

// Accepts any result type that converts to bool and has an error with a message. It looks at the
// error only on failure, so it can be streamed into an assertion whatever the outcome.
std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// The shared record of these tests. Risks are left empty on purpose, so that the written form
// shows an empty list beside filled ones, and create works out the id from the other members.
DecisionRecord sample(std::optional<double> confidence = 0.85) {
  return DecisionRecord::create("use sqlite", "small and local", DecisionType::from_str("architecture"), confidence,
                                {"postgres", "flat files"}, {}, {"dec-000000000000"}, {"bench.txt"}, at(),
                                ReviewRequirement::Standard, ConfidentialityLevel::Restricted);
}

// Gives the indented text of a record without touching the disk, for tests that compare or alter
// it.
std::string file_of(const DecisionRecord& d) {
  TextWriter w(ovex::records::TextLayout::Indented);
  d.serialize(w);
  return *w.take();
}

// Compares the whole text, so a change in member order, indentation or the form of a value fails
// here. The id is spliced in because it depends on the content.
TEST(Decision, WritesTheTwelveMembersInOrder) {
  const DecisionRecord d = sample();
  EXPECT_EQ(file_of(d),
            "{\n"
            "  \"id\": \"" + d.id + "\",\n"
            "  \"decision\": \"use sqlite\",\n"
            "  \"rationale\": \"small and local\",\n"
            "  \"decision_type\": \"architecture\",\n"
            "  \"confidence\": 0.85,\n"
            "  \"alternatives\": [\n"
            "    \"postgres\",\n"
            "    \"flat files\"\n"
            "  ],\n"
            "  \"risks\": [],\n"
            "  \"related_decisions\": [\n"
            "    \"dec-000000000000\"\n"
            "  ],\n"
            "  \"evidence\": [\n"
            "    \"bench.txt\"\n"
            "  ],\n"
            "  \"created_at\": \"2025-03-01T12:00:05Z\",\n"
            "  \"review_requirement\": \"standard\",\n"
            "  \"confidentiality\": \"Restricted\"\n"
            "}");
  // The same record must also survive the path through a real file, with equality over all its
  // members, the id included.
  testing::TempDir dir;
  const auto path = TrustPath::below(dir.path(), "d.json");
  ASSERT_TRUE(write_decision_record(path, d));
  auto back = DecisionRecord::deserialize(*locking::read_no_follow(path));
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, d);
}

// JSON has no form for NaN or infinity, so these are written as null and read back as no
// confidence at all. A whole number keeps its fraction: 1.0 is written as 1.0, not as 1. The comma
// in each expected text makes the match cover the full number.
TEST(Decision, ConfidenceKeepsAFractionAndNonFiniteIsNull) {
  const struct {
    std::optional<double> given;
    const char* written;
    std::optional<double> read;
  } cases[] = {
      {1.0, "\"confidence\": 1.0,", 1.0},
      {0.1, "\"confidence\": 0.1,", 0.1},
      {std::nullopt, "\"confidence\": null,", std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), "\"confidence\": null,", std::nullopt},
      {-std::numeric_limits<double>::infinity(), "\"confidence\": null,", std::nullopt},
      {7.5, "\"confidence\": 7.5,", 7.5},  // the range is the caller's
  };
  for (const auto& c : cases) {
    const DecisionRecord d = sample(c.given);
    const std::string text = file_of(d);
    EXPECT_THAT(text, HasSubstr(c.written));
    auto back = DecisionRecord::deserialize(text);
    ASSERT_TRUE(back) << error_text(back);
    // Only the confidence is compared, not the whole record, because a NaN that was given comes
    // back as an empty value.
    EXPECT_EQ(back->confidence, c.read);
    // A non-finite confidence hashes as null, as it reads back.
    if (!c.read) EXPECT_EQ(d.content_hash(), sample(std::nullopt).content_hash());
  }
}

// The position of a name in kNames must equal the number of its Kind, so the two lists have to be
// changed together. Text that is not an exact match becomes a custom type and keeps its spelling:
// case is not folded and spaces are not trimmed.
TEST(Decision, DecisionTypeMatchesTheThirteenNamesExactly) {
  for (std::size_t i = 0; i < DecisionType::kNames.size(); ++i) {
    const DecisionType t = DecisionType::from_str(DecisionType::kNames[i]);
    EXPECT_EQ(static_cast<std::size_t>(t.kind), i);
    EXPECT_EQ(t.text(), DecisionType::kNames[i]);
  }
  for (const char* custom : {"Architecture", "", "api-design", " testing", "rollback\n"}) {
    const DecisionType t = DecisionType::from_str(custom);
    EXPECT_EQ(t.kind, DecisionType::Kind::Custom) << custom;
    EXPECT_EQ(t.text(), custom);
    // The custom text has to come back unchanged from the file form too, including the empty one
    // and the one whose newline must be escaped.
    DecisionRecord d = sample();
    d.decision_type = t;
    auto back = DecisionRecord::deserialize(file_of(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->decision_type, t);
  }
}

TEST(Decision, ReaderRules) {
  // Leaves out confidence, risks, review_requirement and confidentiality, which the cases add as
  // they need. Confidence may be missing; risks may not. The id "dec-1" is no hash of this
  // content, yet it reads, so the reader does not check ids. The creation time carries an offset
  // of one hour, which is accepted as well.
  const std::string head =
      R"("id":"dec-1","decision":"d","rationale":"r","decision_type":"testing","alternatives":[],)"
      R"("related_decisions":[],"evidence":[],"created_at":"2025-03-01T13:00:05+01:00")";
  // Some rules are easy to miss. White space may follow the record but a second value may not. A
  // review requirement may also be an object with one null member. A repeated member is reported
  // as a duplicate even when its second value is null, and an array must have all twelve elements.
  const struct {
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"{" + head + R"(,"risks":[],"review_requirement":"quick","confidentiality":"Public"})", nullptr},
      {"{" + head + R"(,"risks":[],"review_requirement":"quick","confidentiality":"Public"})" + "\n\r\t ", nullptr},
      {"{" + head + R"(,"risks":[],"review_requirement":{"full":null},"confidentiality":"TopSecret","x":[{"y":1}]})",
       nullptr},
      {"{" + head + R"(,"risks":[],"confidence":3,"review_requirement":"full","confidentiality":"Secret"})", nullptr},
      {"{" + head + R"(,"review_requirement":"quick","confidentiality":"Public"})", "missing field `risks`"},
      {"{" + head + R"(,"risks":[],"review_requirement":"quick","confidentiality":"public"})",
       "unknown variant `public`, expected one of `Public`, `Restricted`, `Confidential`, `Secret`, `TopSecret`"},
      {"{" + head + R"(,"risks":[],"review_requirement":"Quick","confidentiality":"Public"})",
       "unknown variant `Quick`, expected one of `quick`, `standard`, `full`"},
      {"{" + head + R"(,"risks":[],"decision":"again","review_requirement":"quick","confidentiality":"Public"})",
       "duplicate field `decision`"},
      {"{" + head + R"(,"risks":[],"review_requirement":"quick","confidentiality":"Public"} {})",
       "trailing characters"},
      {"{" + head + R"(,"risks":[],"decision_type":null,"review_requirement":"quick","confidentiality":"Public"})",
       "duplicate field `decision_type`"},
      {"{" + head + R"(,"risks":[1],"review_requirement":"quick","confidentiality":"Public"})", "invalid type"},
      {R"("dec-1")", "expected struct DecisionRecord"},
      {R"(["dec-1","d","r","testing",null,[],[],[],[]])", "struct DecisionRecord with 12 elements"},
  };
  // Each message is matched in part, but each must also carry the serialization prefix, which
  // tells the caller what kind of failure it was.
  for (const auto& c : cases) {
    auto r = DecisionRecord::deserialize(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.text << ": " << error_text(r);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_THAT(r.error().message(), HasSubstr(c.error)) << c.text;
      EXPECT_THAT(r.error().message(), HasSubstr("serialization error: "));
    }
  }
}

// Three spellings of one record must read as equal. The object form may come in any order with
// unknown members, and a time written with .000 equals one without a fraction. The array form has
// no names, so its elements must follow the order in which the members are written.
TEST(Decision, OrderExtrasAndTheArrayFormReadToTheSameRecord) {
  const DecisionRecord d = sample();
  const std::string shuffled = R"({"confidentiality":"Restricted","review_requirement":"standard","unknown":{"a":[1]},)"
                               R"("created_at":"2025-03-01T12:00:05.000Z","evidence":["bench.txt"],)"
                               R"("related_decisions":["dec-000000000000"],"risks":[],)"
                               R"("alternatives":["postgres","flat files"],"confidence":0.85,)"
                               R"("decision_type":"architecture","rationale":"small and local",)"
                               R"("decision":"use sqlite","id":")" +
                               d.id + "\"}";
  auto a = DecisionRecord::deserialize(shuffled);
  ASSERT_TRUE(a) << error_text(a);
  EXPECT_EQ(*a, d);
  const std::string array = R"([")" + d.id +
                            R"(","use sqlite","small and local","architecture",0.85,["postgres","flat files"],[],)"
                            R"(["dec-000000000000"],["bench.txt"],"2025-03-01T12:00:05Z","standard","Restricted"])";
  auto b = DecisionRecord::deserialize(array);
  ASSERT_TRUE(b) << error_text(b);
  EXPECT_EQ(*b, d);
}

// Nesting is counted from the outermost bracket, and an unknown member counts although its value
// is thrown away. With 126 arrays inside the record's object the depth is 127 and reads; with 127
// it is 128 and is refused.
TEST(Decision, NestingStopsAtTheHundredTwentyEighthLevelEvenInSkippedMembers) {
  const DecisionRecord d = sample();
  std::string text = file_of(d);
  auto with_extra = [&](int depth) {
    // The text ends in a newline and a closing brace. These two characters are cut off, the extra
    // member is added, and the object is closed again.
    return text.substr(0, text.size() - 2) + ",\n\"skip\": " + std::string(depth, '[') + std::string(depth, ']') +
           "\n}";
  };
  EXPECT_TRUE(DecisionRecord::deserialize(with_extra(126)));
  auto deep = DecisionRecord::deserialize(with_extra(127));  // plus the record's own object
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().message(), HasSubstr("recursion limit exceeded"));
}

// The id is "dec-" and the first twelve characters of the content hash, 16 in all. As the hash
// covers the id as well, it has to be taken while the id is empty; to check an id, clear it in a
// copy first, as is done here.
TEST(Decision, IdIsTheHashTakenWithAnEmptyId) {
  DecisionRecord d = sample();
  ASSERT_EQ(d.id.size(), 16u);
  EXPECT_EQ(d.id.substr(0, 4), "dec-");
  DecisionRecord blank = d;
  blank.id.clear();
  EXPECT_EQ(d.id, "dec-" + blank.content_hash().substr(0, 12));
  EXPECT_NE(d.content_hash(), blank.content_hash());  // the anchored hash covers the id
  // Starts from the blank copy, not from the record itself. With the id still in place the hash
  // would differ anyway, and the check would prove nothing about the evidence.
  DecisionRecord changed = blank;
  changed.evidence.push_back("more");
  EXPECT_NE("dec-" + changed.content_hash().substr(0, 12), d.id);
  // Goes back to the blank copy, so that confidentiality is now the only difference.
  changed = blank;
  changed.confidentiality = ConfidentialityLevel::Secret;
  EXPECT_NE("dec-" + changed.content_hash().substr(0, 12), d.id);
}

// Calls the shared writers one by one inside an object that the caller opens and closes, since
// each adds a single member to it.
TEST(Decision, MemberWriters) {
  TextWriter w(ovex::records::TextLayout::Indented);
  w.begin_object();
  // Keys are added out of order on purpose. The map sorts them, and the nested object comes out
  // sorted too, so the text does not depend on the order of insertion.
  std::map<std::string, JsonValue> metadata;
  metadata.emplace("b", JsonValue(1));
  metadata.emplace("a", *ovex::canonical::parse_json(R"({"y":[true],"x":null})"));
  metadata.emplace("c", JsonValue("t"));
  serialize_metadata(w, metadata);
  // A missing subset is written as null; the member is not left out.
  serialize_constraint_subset(w, std::nullopt);
  // 250,000,000 nanoseconds are a quarter of a second and are written as .250, whereas a time on
  // the full second has no fraction.
  serialize_created_at(w, at(250'000'000));
  serialize_review_requirement(w, ReviewRequirement::Full);
  // The member name is an argument: this call writes confidentiality_level, while a decision
  // record uses confidentiality.
  serialize_confidentiality(w, "confidentiality_level", ConfidentialityLevel::TopSecret);
  w.end();
  EXPECT_EQ(*w.take(),
            "{\n"
            "  \"metadata\": {\n"
            "    \"a\": {\n"
            "      \"x\": null,\n"
            "      \"y\": [\n"
            "        true\n"
            "      ]\n"
            "    },\n"
            "    \"b\": 1,\n"
            "    \"c\": \"t\"\n"
            "  },\n"
            "  \"constraint_subset\": null,\n"
            "  \"created_at\": \"2025-03-01T12:00:05.250Z\",\n"
            "  \"review_requirement\": \"full\",\n"
            "  \"confidentiality_level\": \"TopSecret\"\n"
            "}");
  // Empty metadata stays on one line as {}, and a subset that is present is indented one level
  // deeper than its own member name.
  TextWriter empty(ovex::records::TextLayout::Indented);
  empty.begin_object();
  serialize_metadata(empty, {});
  ConstraintEnvelope subset;
  subset.operational.blocked_actions = {"rm"};
  serialize_constraint_subset(empty, subset);
  empty.end();
  const std::string text = *empty.take();
  EXPECT_THAT(text, HasSubstr("\"metadata\": {},\n  \"constraint_subset\": {\n    \"operational\": {\n"));
  EXPECT_THAT(text, HasSubstr("      \"blocked_actions\": [\n        \"rm\"\n      ]\n"));
}

// The names are case-sensitive, and the two enumerations differ in style: review requirements are
// lower case, confidentiality levels are capitalized. The error here is the bare text, without the
// prefix that the record reader adds.
TEST(Decision, EnumerationsFromText) {
  EXPECT_EQ(*review_requirement_from_str("full"), ReviewRequirement::Full);
  EXPECT_FALSE(review_requirement_from_str("FULL"));
  EXPECT_EQ(*confidentiality_from_str("TopSecret"), ConfidentialityLevel::TopSecret);
  EXPECT_EQ(confidentiality_from_str("secret").error(),
            "unknown variant `secret`, expected one of `Public`, `Restricted`, `Confidential`, `Secret`, `TopSecret`");
}

TEST(PlainReaders, JsonValueAndEnvelopeFiles) {
  testing::TempDir dir;
  // Writes a file and returns its path, so that a call can stand directly inside a reader's
  // argument. It uses EXPECT_TRUE because ASSERT_TRUE returns without a value, which a lambda that
  // returns a path does not allow.
  auto put = [&](const std::string& name, const std::string& text) {
    const auto path = TrustPath::below(dir.path(), name);
    EXPECT_TRUE(locking::atomic_write(path, text));
    return path;
  };
  auto v = read_json_value(put("v.json", R"({"b":[1,{"a":null}]})" "\n"));
  ASSERT_TRUE(v) << error_text(v);
  EXPECT_EQ(*v, *ovex::canonical::parse_json(R"({"b":[1,{"a":null}]})"));
  // The limit is the same as for records: 127 levels read and 128 do not. Here the arrays are the
  // whole value, so no enclosing object adds a level.
  EXPECT_TRUE(read_json_value(put("127.json", std::string(127, '[') + std::string(127, ']'))));
  auto deep = read_json_value(put("128.json", std::string(128, '[') + std::string(128, ']')));
  ASSERT_FALSE(deep);
  EXPECT_THAT(deep.error().message(), HasSubstr("recursion limit exceeded"));
  auto two = read_json_value(put("two.json", "1 2"));
  ASSERT_FALSE(two);
  EXPECT_THAT(two.error().message(), HasSubstr("trailing characters"));
  // The link points at a file that was read without trouble above, so the failure comes from the
  // link itself. It is reported as an Io error, not as bad content.
  std::filesystem::create_symlink(dir.path() + "/v.json", dir.path() + "/link.json");
  auto link = read_json_value(TrustPath::below(dir.path(), "link.json"));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind(), TrustDirectoryError::Kind::Io);

  ConstraintEnvelope e;
  e.financial.max_cost_per_action = 2.5;
  ASSERT_TRUE(write_constraint_envelope(TrustPath::below(dir.path(), "e.json"), e));
  auto back = read_envelope_file(TrustPath::below(dir.path(), "e.json"));
  ASSERT_TRUE(back) << error_text(back);
  EXPECT_EQ(*back, e);
  // The file is well-formed JSON but lacks a section, so the message names the missing field; a
  // file that does not exist gives an Io error instead.
  auto bad = read_envelope_file(put("bad.json", R"({"operational":{}})"));
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), HasSubstr("missing field `data_access`"));
  EXPECT_EQ(read_envelope_file(TrustPath::below(dir.path(), "none.json")).error().kind(),
            TrustDirectoryError::Kind::Io);
}

}  // namespace
}  // namespace quorvel::zavov_odade
