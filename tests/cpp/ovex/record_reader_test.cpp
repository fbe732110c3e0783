// The trust records read from JSON text, and written back.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ovex/records/audit.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::records {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// {"k":v,...} from raw member texts; a member whose text is empty is left out.
std::string object(const Members& members) {
  // The text starts at one character, and the comma test below relies on that.
  std::string out = "{";
  for (const auto& [k, v] : members) {
    // An empty raw text drops the member, which is how a case removes a required key. The JSON
    // empty string is written as two quote characters, so it is not empty here and stays in.
    if (v.empty()) continue;
    // The comma depends on what has been written, not on the loop position, so dropping the first
    // member does not leave a comma right after the brace.
    if (out.size() > 1) out += ',';
    out += '"' + k + "\":" + v;
  }
  return out + '}';
}

// Works on its own copy, so the shared constants stay as they are and calls can be nested. A key
// that is present keeps its place and gets the new value; a new key goes to the end. With the
// value "" the member stays in the list and object() then leaves it out.
Members with(Members members, const std::string& key, const std::string& value) {
  for (auto& [k, v] : members) {
    if (k == key) {
      v = value;
      return members;
    }
  }
  members.emplace_back(key, value);
  return members;
}

// Gives n copies of one raw element without spaces, so array_of(3, "7") is [7,7,7] and n = 0 gives
// []. The compact form matters because the results are compared with written text character by
// character.
std::string array_of(std::size_t n, const std::string& element) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + element;
  return out + ']';
}

const std::string kHash = array_of(32, "7");
// A hash is written in the same compact form it is given in, so the expected text equals the
// input.
const std::string kHashWritten = kHash;
// 128 lower-case hex digits, the form in which signatures are written, so this text also comes
// back unchanged.
const std::string kSignature = '"' + std::string(128, 'a') + '"';
// Leaves out allowed_tools and reasoning_required, the two members an object may omit. The written
// form below shows what they become: null and false.
const std::string kConstraints =
    R"({"allow_network":true,"allow_filesystem":false,"allow_code_execution":false,"allow_state_mutation":false,)"
    R"("allow_delegation":false,"max_context_tokens":0})";
const std::string kConstraintsWritten =
    R"({"allow_network":true,"allow_filesystem":false,"allow_code_execution":false,"allow_state_mutation":false,)"
    R"("allow_delegation":false,"max_context_tokens":0,"allowed_tools":null,"reasoning_required":false})";
// All four limits are given in written order, so this text serves both as input and as expected
// output.
const std::string kLimits = R"({"max_llm_calls":0,"max_tool_calls":0,"max_total_tokens":0,"max_execution_secs":0})";
const std::string kPosture =
    R"({"level":"Supervised","constraints":)" + kConstraints + R"(,"resource_limits":)" + kLimits +
    R"(,"capabilities":[]})";
// Differs from the input posture in the nested constraints alone, where the two omitted members
// are filled in.
const std::string kPostureWritten = R"({"level":"Supervised","constraints":)" + kConstraintsWritten +
                                    R"(,"resource_limits":)" + kLimits + R"(,"capabilities":[]})";

// The ten required keys of a trust block.
const Members kBlock = {{"block_id", R"("0190A3B4-C5D6-47E8-99AA-BBCCDDEEFF00")"},
                        {"parent_hash", kHash},
                        {"agent_id", R"("")"},
                        {"posture", kPosture},
                        {"trust_level", R"("Full")"},
                        {"constraints", kConstraints},
                        {"issued_by", R"("org")"},
                        {"issued_at", R"("2025-01-31T10:30:00+01:00")"},
                        {"payload_hash", kHash},
                        {"signature", kSignature}};

// The five keys a trace needs. The two lists and methodology are absent, and when the trace is
// written back they stay absent instead of turning into [] or null.
const Members kTrace = {{"decision", R"("grant")"},
                        {"rationale", R"("audited")"},
                        {"confidentiality", R"("Secret")"},
                        {"confidence_bps", "9000"},
                        {"timestamp", R"("2025-01-31T09:30:00Z")"}};

// The text written back for what `text` reads as, or the reader's reason.
template <class R>
std::string reread(std::string_view text) {
  auto record = read_json_text<R>(text);
  // The "error: " prefix lets one outcome column in the case tables hold either an expected
  // failure or a piece of written text.
  if (!record) return "error: " + record.error().reason;
  auto written = to_text(*record);
  // A failure to write gets a prefix of its own, so it cannot satisfy a case that expects the
  // reader to fail with "error: ".
  return written ? *written : "write error: " + written.error().message();
}

// Gives the reader's reason, or the word "read" on success, so accepted and refused input can be
// checked with the same string comparison. The writer is not run, so a result here speaks for the
// reader alone.
template <class R>
std::string error_of(std::string_view text) {
  auto record = read_json_text<R>(text);
  return record ? "read" : record.error().reason;
}

TEST(TrustBlockReader, TheTenRequiredKeysReadAndGainOnlyTheTwoNullsWhenWritten) {
  const std::string text = object(kBlock);
  auto block = read_trust_block(text);
  // This has to be an ASSERT: the lines after it dereference the block, which holds no value if
  // reading failed.
  ASSERT_TRUE(block) << block.error().to_string();
  // Six optional fields are empty after reading, but they are not written alike: expires_at and
  // rfc3161_timestamp appear as null, while the other four are left out of the text.
  EXPECT_FALSE(block->expires_at || block->rfc3161_timestamp || block->reasoning_trace ||
               block->reasoning_trace_hash || block->reasoning_signature || block->posture_hash);
  EXPECT_EQ(block->trust_level, TrustLevel::Full);
  EXPECT_EQ(block->posture.level, TrustLevel::Supervised);  // not compared with trust_level
  // The input is not in written form, so this also shows the conversions: the upper-case id
  // becomes lower-case, and 10:30 at +01:00 becomes 09:30Z.
  EXPECT_EQ(*trust_block_to_json(*block),
            R"({"block_id":"0190a3b4-c5d6-47e8-99aa-bbccddeeff00","parent_hash":)" + kHashWritten +
                R"(,"agent_id":"","posture":)" + kPostureWritten +
                R"(,"trust_level":"Full","constraints":)" + kConstraintsWritten +
                R"(,"issued_by":"org","issued_at":"2025-01-31T09:30:00Z","expires_at":null,"payload_hash":)" +
                kHashWritten + R"(,"signature":")" + std::string(128, 'a') + R"(","rfc3161_timestamp":null})");
}

TEST(TrustBlockReader, AcceptedFormsAreWrittenBackInTheirOneWrittenForm) {
  const std::string hyphenated = R"("block_id":"0190a3b4-c5d6-47e8-99aa-bbccddeeff00")";
  struct Case {
    std::string key, value, written;  // `written` must appear in the text written back
  };
  // Each case changes or adds one member of a valid block. The id is accepted bare, in braces or
  // as a URN and comes back hyphenated; the fraction .25 is written with three digits as .250.
  // Where the expected text ends with the closing brace, it also proves that nothing follows: a
  // null reasoning_trace_hash and an unknown key both vanish.
  const std::vector<Case> cases = {
      {"block_id", R"("0190a3b4c5d647e899aabbccddeeff00")", hyphenated},
      {"block_id", R"("{0190a3b4-c5d6-47e8-99aa-bbccddeeff00}")", hyphenated},
      {"block_id", R"("urn:uuid:0190a3b4-c5d6-47e8-99aa-bbccddeeff00")", hyphenated},
      {"signature", '"' + std::string(128, 'F') + '"', '"' + std::string(128, 'f') + '"'},
      {"issued_at", R"("2025-01-31 09:30:00.25z")", R"("issued_at":"2025-01-31T09:30:00.250Z")"},
      {"expires_at", R"("2025-02-01T00:00:00 UTC")", R"("expires_at":"2025-02-01T00:00:00Z")"},
      {"reasoning_trace_hash", "null", R"("rfc3161_timestamp":null})"},
      {"unknown", R"({"deep":[1,{"x":null}]})", R"("rfc3161_timestamp":null})"},
      {"rfc3161_timestamp", R"({"tsa_response":[],"tsa_url":"u","verified":true})",
       R"("rfc3161_timestamp":{"tsa_response":[],"tsa_url":"u","verified":true}})"},
      {"posture_hash", array_of(32, "0"), R"(,"posture_hash":)" + array_of(32, "0") + "}"},
      {"reasoning_signature", kSignature, R"(null,"reasoning_signature":)" + kSignature + "}"},
  };
  for (const auto& c : cases) {
    // If the reader refuses the input, written holds "error: ..." and the search fails, with the
    // reason printed in the message.
    const std::string written = reread<TrustBlock>(object(with(kBlock, c.key, c.value)));
    EXPECT_NE(written.find(c.written), std::string::npos) << c.key << " " << c.value << "\n" << written;
  }
}

TEST(TrustBlockReader, MalformedMembersFailWithTheReadersTexts) {
  // Followed by the two bytes of a UTF-8 é this makes 128 bytes. The length check therefore
  // passes, and the failure comes from the hex check at position 126.
  const std::string sig126 = std::string(126, 'a');
  struct Case {
    std::string key, value, error;  // a value "" drops the key
  };
  // Positions in hex errors are where the bad pair starts: after "aaaa" the pair "zz" is at 4. A
  // sign is no digit, so "+a" fails at 0. The bad bytes are inserted in front of 31 good ones,
  // making 32, so the value is at fault and not the length. A short array is reported by its
  // length, but with 33 elements the reader stops after the 32nd and reports trailing characters.
  const std::vector<Case> cases = {
      {"signature", '"' + std::string(127, 'a') + '"', "expected 128 hex chars, got 127"},
      {"signature", '"' + std::string(129, 'a') + '"', "expected 128 hex chars, got 129"},
      {"signature", "\"aaaazz" + std::string(122, 'a') + '"', "invalid hex at position 4: invalid digit found in string"},
      {"signature", '"' + sig126 + "\xc3\xa9\"", "invalid hex at position 126: invalid digit found in string"},
      {"signature", "\"+a" + std::string(126, 'a') + '"', "invalid hex at position 0: invalid digit found in string"},
      {"parent_hash", array_of(31, "1"), "invalid length 31, expected an array of length 32"},
      {"parent_hash", array_of(33, "1"), "trailing characters"},
      {"parent_hash", array_of(31, "1").insert(1, "256,"), "invalid value: integer `256`, expected u8"},
      {"parent_hash", array_of(31, "1").insert(1, "-1,"), "invalid value: integer `-1`, expected u8"},
      {"parent_hash", array_of(31, "1").insert(1, "1.5,"), "invalid type: floating point `1.5`, expected u8"},
      {"parent_hash", R"("0000")", "invalid type: string \"0000\", expected an array of length 32"},
      {"block_id", R"("0190a3b4")", "UUID parsing failed: "},
      {"block_id", "5", "invalid type: integer `5`, expected a formatted UUID string"},
      {"trust_level", "null", "expected value"},
      {"trust_level", R"("full")", "unknown variant `full`, expected one of `Untrusted`, `Restricted`, "
                                   "`Supervised`, `Autonomous`, `Full`"},
      {"issued_at", "null", "invalid type: null, expected a formatted date and time string or a unix timestamp"},
      {"issued_at", R"("2025-02-30T00:00:00Z")", "input is out of range"},
      {"agent_id", "null", "invalid type: null, expected a string"},
      {"block_id", "", "missing field `block_id`"},
      {"payload_hash", "", "missing field `payload_hash`"},
      {"posture", "null", "invalid type: null, expected struct TrustPosture"},
  };
  for (const auto& c : cases) {
    // Compares just the first characters, as many as the expected text has, so a case may give the
    // start of a longer message, as the UUID one does.
    EXPECT_EQ(error_of<TrustBlock>(object(with(kBlock, c.key, c.value))).substr(0, c.error.size()), c.error)
        << c.key << " " << c.value;
  }
  // Position 1 is just after the opening brace, so the block's own signature becomes the second
  // one. Both values are valid, which leaves the repetition as the sole reason to fail.
  EXPECT_EQ(error_of<TrustBlock>(object(kBlock).insert(1, "\"signature\":" + kSignature + ",")),
            "duplicate field `signature`");
  EXPECT_EQ(error_of<TrustBlock>("null"), "invalid type: null, expected struct TrustBlock");
  EXPECT_EQ(error_of<TrustBlock>(object(kBlock) + " x"), "trailing characters");
}

TEST(TrustBlockReader, ArrayFormNeedsTheFirstTwelveElements) {
  // The array form has no keys, so elements must stand in field order. The members of kBlock are
  // already in that order, and the loop puts a null for expires_at right after issued_at. Ten
  // members and two nulls make twelve; reordering kBlock would break this test.
  std::string twelve = "[";
  for (const auto& [k, v] : kBlock) {
    twelve += v + ",";
    if (k == "issued_at") twelve += "null,";  // expires_at
  }
  twelve += "null]";  // rfc3161_timestamp
  auto block = read_trust_block(twelve);
  ASSERT_TRUE(block) << block.error().to_string();
  // Once read, the array form cannot be told from the object form: both give the same written
  // text.
  EXPECT_EQ(*to_text(*block), reread<TrustBlock>(object(kBlock)));

  // Cuts the six characters of ",null]" and closes the array again, leaving eleven elements. In
  // the array form rfc3161_timestamp has to be present, even if null, while an object may omit it.
  const std::string eleven = twelve.substr(0, twelve.size() - 6) + "]";
  EXPECT_EQ(error_of<TrustBlock>(eleven), "invalid length 11, expected struct TrustBlock with 16 elements");
  // Replaces the closing bracket with four more nulls, one for each field that may be left off the
  // end. That is the full sixteen, and one more element fails by length.
  const std::string sixteen = twelve.substr(0, twelve.size() - 1) + ",null,null,null,null]";
  EXPECT_EQ(error_of<TrustBlock>(sixteen), "read");
  EXPECT_EQ(error_of<TrustBlock>(sixteen.substr(0, sixteen.size() - 1) + ",null]"),
            "invalid length 17, expected struct TrustBlock with 16 elements");
}

TEST(PostureReader, DefaultsNullsAndNumbers) {
  auto posture = read_trust_posture(kPosture);
  ASSERT_TRUE(posture);
  // Omitting allowed_tools leaves it unset, which is different from an empty list; omitting
  // reasoning_required gives false.
  EXPECT_FALSE(posture->constraints.allowed_tools);
  EXPECT_FALSE(posture->constraints.reasoning_required);
  EXPECT_EQ(*to_text(*posture), kPostureWritten);

  // The six required members as separate entries, so that a case can replace or drop any one of
  // them.
  const Members dims = {{"allow_network", "true"},        {"allow_filesystem", "false"},
                        {"allow_code_execution", "false"}, {"allow_state_mutation", "false"},
                        {"allow_delegation", "false"},     {"max_context_tokens", "0"}};
  struct Case {
    std::string key, value, outcome;  // outcome: a part of the text written back, or "error: ..."
  };
  // The largest u64, 18446744073709551615, reads and is written exactly. One more no longer fits
  // an integer, is taken as a floating point number and is refused by type. 1e3 and 1.0 are
  // refused too, although their values are whole. Null is fine for allowed_tools but not for
  // reasoning_required, which may be absent but not null.
  const std::vector<Case> cases = {
      {"allowed_tools", "[]", R"("allowed_tools":[])"},
      {"allowed_tools", R"(["a","a",""])", R"("allowed_tools":["a","a",""])"},
      {"allowed_tools", "null", R"("allowed_tools":null)"},
      {"reasoning_required", "true", R"("reasoning_required":true})"},
      {"reasoning_required", "null", "error: invalid type: null, expected a boolean"},
      {"max_context_tokens", "18446744073709551615", R"("max_context_tokens":18446744073709551615)"},
      {"max_context_tokens", "-1", "error: invalid value: integer `-1`, expected u64"},
      {"max_context_tokens", "1.0", "error: invalid type: floating point `1.0`, expected u64"},
      {"max_context_tokens", "1e3", "error: invalid type: floating point `1000.0`, expected u64"},
      {"max_context_tokens", "18446744073709551616", "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"allow_network", "", "error: missing field `allow_network`"},
      {"extra", "null", R"("allow_network":true)"},
      {"extra", R"([{"a":[]}])", R"("allow_network":true)"},
  };
  for (const auto& c : cases) {
    const std::string out = reread<ConstraintDimensions>(object(with(dims, c.key, c.value)));
    // Failures are matched from the start of the text, successes by a part found anywhere in it.
    if (c.outcome.starts_with("error: ")) {
      EXPECT_EQ(out.substr(0, c.outcome.size()), c.outcome) << c.key << " " << c.value;
    } else {
      EXPECT_NE(out.find(c.outcome), std::string::npos) << c.key << " " << c.value << "\n" << out;
    }
  }
  // The other required keys are missing as well, yet the repeated key is reported: it is noticed
  // while reading, before the check for missing fields.
  EXPECT_EQ(error_of<ConstraintDimensions>(R"({"allow_network":true,"allow_network":true})"),
            "duplicate field `allow_network`");
  // Seven elements are enough because reasoning_required, the last field, falls back to false. The
  // seventh must be there: allowed_tools can be omitted from an object but not from an array, as
  // the six-element case shows.
  EXPECT_EQ(reread<ConstraintDimensions>("[true,false,false,false,false,7,null]"),
            R"({"allow_network":true,"allow_filesystem":false,"allow_code_execution":false,)"
            R"("allow_state_mutation":false,"allow_delegation":false,"max_context_tokens":7,"allowed_tools":null,)"
            R"("reasoning_required":false})");
  EXPECT_EQ(error_of<ConstraintDimensions>("[true,false,false,false,false,7]"),
            "invalid length 6, expected struct ConstraintDimensions with 8 elements");
  EXPECT_EQ(error_of<ResourceLimits>("[1,2,3]"), "invalid length 3, expected struct ResourceLimits with 4 elements");

  // Posture members.
  const Members posture_members = {{"level", R"("Full")"},
                                   {"constraints", kConstraints},
                                   {"resource_limits", kLimits},
                                   {"capabilities", R"(["Delegation","CodeExecution","Delegation"])"}};
  // Capabilities are kept as a list, not a set: the order and the second "Delegation" survive
  // reading and writing.
  EXPECT_NE(reread<TrustPosture>(object(posture_members)).find(R"("capabilities":["Delegation","CodeExecution","Delegation"])"),
            std::string::npos);
  EXPECT_EQ(error_of<TrustPosture>(object(with(posture_members, "capabilities", ""))), "missing field `capabilities`");
  // With two keys missing the error names the one that comes first in field order, resource_limits
  // before capabilities.
  EXPECT_EQ(error_of<TrustPosture>(object(with(with(posture_members, "capabilities", ""), "resource_limits", ""))),
            "missing field `resource_limits`");
  EXPECT_EQ(error_of<TrustPosture>(object(with(posture_members, "constraints", "null"))),
            "invalid type: null, expected struct ConstraintDimensions");
  EXPECT_EQ(error_of<TrustPosture>(object(with(posture_members, "level", "null"))), "expected value");
  // A plain variant may also be given as an object with its name as key and null as value.
  EXPECT_EQ(error_of<TrustPosture>(object(with(posture_members, "level", R"({"Full":null})"))), "read");
  // Names must match exactly, and the message lists the accepted ones in order, so adding or
  // reordering a capability changes this text.
  EXPECT_EQ(error_of<TrustPosture>(object(with(posture_members, "capabilities", R"(["llm_call"])"))),
            "unknown variant `llm_call`, expected one of `LlmCall`, `ToolCall`, `ExternalApiCall`, `FileRead`, "
            "`FileWrite`, `DatabaseRead`, `DatabaseWrite`, `Delegation`, `CodeExecution`, `TrustManagement`");
  EXPECT_EQ(error_of<TrustPosture>(object(with(posture_members, "capabilities", "null"))),
            "invalid type: null, expected a sequence");
}

TEST(ReasoningTraceReader, ListsDefaultsAndBounds) {
  EXPECT_EQ(reread<ReasoningTrace>(object(kTrace)),
            R"({"decision":"grant","rationale":"audited","confidentiality":"Secret","confidence_bps":9000,)"
            R"("timestamp":"2025-01-31T09:30:00Z"})");
  struct Case {
    std::string key, value, outcome;
  };
  // The lists refuse null but accept [], and an empty list is then left out of the written text,
  // just as a null methodology is; "Secret" directly followed by confidence_bps proves it. For
  // confidence_bps the limit is that of u16, so 10001 and 65535 read and 65536 fails. Converting
  // to UTC can change the date: 01:30 on 1 January at +02:00 becomes 23:30 on 31 December of the
  // year before.
  const std::vector<Case> cases = {
      {"alternatives_considered", "null", "error: invalid type: null, expected a sequence"},
      {"evidence", "null", "error: invalid type: null, expected a sequence"},
      {"alternatives_considered", "[]", R"("confidentiality":"Secret","confidence_bps")"},
      {"methodology", "null", R"("confidentiality":"Secret","confidence_bps")"},
      {"methodology", R"("m")", R"("methodology":"m","confidence_bps")"},
      {"confidentiality", R"("secret")", "error: unknown variant `secret`, expected one of `Public`"},
      {"confidence_bps", "65535", R"("confidence_bps":65535)"},
      {"confidence_bps", "10001", R"("confidence_bps":10001)"},
      {"confidence_bps", "65536", "error: invalid value: integer `65536`, expected u16"},
      {"confidence_bps", "-1", "error: invalid value: integer `-1`, expected u16"},
      {"timestamp", R"("2025-01-01T01:30:00+02:00")", R"("timestamp":"2024-12-31T23:30:00Z")"},
      {"timestamp", R"("2025-01-01 01:30:00Z")", R"("timestamp":"2025-01-01T01:30:00Z")"},
      {"timestamp", R"("2025-01-01")", "error: premature end of input"},
      {"evidence", R"([{"evidence_type":"doc","reference":"r","x":{}}])",
       R"("evidence":[{"evidence_type":"doc","reference":"r"}])"},
      {"evidence", R"([["doc","r"],["doc","r","s"]])",
       R"("evidence":[{"evidence_type":"doc","reference":"r"},{"evidence_type":"doc","reference":"r","summary":"s"}])"},
      {"evidence", R"([["doc"]])", "error: invalid length 1, expected struct EvidenceReference with 3 elements"},
      {"decision", "", "error: missing field `decision`"},
      {"unknown", "[[[]]]", R"({"decision":"grant")"},
  };
  for (const auto& c : cases) {
    const std::string out = reread<ReasoningTrace>(object(with(kTrace, c.key, c.value)));
    if (c.outcome.starts_with("error: ")) {
      EXPECT_EQ(out.substr(0, c.outcome.size()), c.outcome) << c.key << " " << c.value << "\n" << out;
    } else {
      EXPECT_NE(out.find(c.outcome), std::string::npos) << c.key << " " << c.value << "\n" << out;
    }
  }
  // The timestamp comes last and has no default, so an array must hold all eight elements, with []
  // or null standing in for the optional ones.
  EXPECT_EQ(error_of<ReasoningTrace>(R"(["d","r","Public",[],[],null,1])"),
            "invalid length 7, expected struct ReasoningTrace with 8 elements");
  EXPECT_EQ(reread<ReasoningTrace>(R"(["d","r","Public",["a"],[],null,1,"2025-01-31T09:30:00Z"])"),
            R"({"decision":"d","rationale":"r","confidentiality":"Public","alternatives_considered":["a"],)"
            R"("confidence_bps":1,"timestamp":"2025-01-31T09:30:00Z"})");
  // The reader checks form only: an empty decision reads.
  EXPECT_EQ(error_of<ReasoningTrace>(object(with(kTrace, "decision", R"("")"))), "read");
}

TEST(TimestampReader, BytesAndArrayForm) {
  // 0 and 255 are the ends of the byte range; 256 in the next check is the first value refused.
  EXPECT_EQ(reread<Rfc3161Timestamp>(R"({"tsa_response":[0,255],"tsa_url":"","verified":false})"),
            R"({"tsa_response":[0,255],"tsa_url":"","verified":false})");
  EXPECT_EQ(error_of<Rfc3161Timestamp>(R"({"tsa_response":[256],"tsa_url":"","verified":false})"),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of<Rfc3161Timestamp>(R"({"tsa_url":"","verified":false})"), "missing field `tsa_response`");
  EXPECT_EQ(error_of<Rfc3161Timestamp>(R"([[1],"u"])"),
            "invalid length 2, expected struct Rfc3161Timestamp with 3 elements");
  EXPECT_EQ(reread<Rfc3161Timestamp>(R"([[1],"u",true])"), R"({"tsa_response":[1],"tsa_url":"u","verified":true})");
}

TEST(GenesisBlockReader, RequiredKeysMetadataAndArrayForm) {
  // All six keys are required. Metadata may be empty but not absent, as the check that drops it
  // shows.
  const Members genesis = {{"org_id", R"("org")"},
                           {"public_key_hex", R"("ab")"},
                           {"created_at", R"("2025-01-31T09:30:00Z")"},
                           {"capabilities", "[]"},
                           {"constraints", kConstraints},
                           {"metadata", "{}"}};
  EXPECT_EQ(reread<GenesisBlock>(object(genesis)),
            R"({"org_id":"org","public_key_hex":"ab","created_at":"2025-01-31T09:30:00Z","capabilities":[],)"
            R"("constraints":)" + kConstraintsWritten + R"(,"metadata":{}})");
  EXPECT_EQ(error_of<GenesisBlock>(object(with(genesis, "metadata", ""))), "missing field `metadata`");
  // Metadata is a map, so here a repeated key is no error, unlike a repeated field of a record:
  // the last value, "y", wins. It is written sorted by key, with a before b.
  const std::string twice = reread<GenesisBlock>(object(with(genesis, "metadata", R"({"b":"1","a":"x","a":"y"})")));
  EXPECT_NE(twice.find(R"("metadata":{"a":"y","b":"1"})"), std::string::npos) << twice;
  EXPECT_EQ(error_of<GenesisBlock>(object(with(genesis, "metadata", R"({"a":1})"))),
            "invalid type: integer `1`, expected a string");
  // The closing bracket is left off on purpose, so that each check below can end the array in its
  // own way.
  std::string six = "[";
  for (const auto& [k, v] : genesis) six += (six.size() > 1 ? "," : "") + v;
  EXPECT_EQ(error_of<GenesisBlock>(six + "]"), "read");
  EXPECT_EQ(error_of<GenesisBlock>(six + ",1]"), "invalid length 7, expected struct GenesisBlock with 6 elements");
  // The last element is the empty metadata object, so cutting the three characters ",{}" leaves
  // five elements.
  EXPECT_EQ(error_of<GenesisBlock>(six.substr(0, six.size() - 3) + "]"),
            "invalid length 5, expected struct GenesisBlock with 6 elements");
  EXPECT_EQ(error_of<GenesisBlock>(R"("org")"), "invalid type: string \"org\", expected struct GenesisBlock");
  EXPECT_TRUE(deserialize_genesis_block(object(genesis)));
}

// prev_entry_hash is left out, since an object may omit it; it is written back as null. The
// evidence keys are out of order and one value uses an escape, to show what writing does with
// both.
const Members kEntry = {{"entry_id", R"("00000000-0000-0000-0000-000000000001")"},
                        {"sequence", "0"},
                        {"entry_hash", kHash},
                        {"content", R"({"Evidence":{"b":[1.5,-2],"a":"\u00e9"}})"},
                        {"timestamp", R"("2025-01-31T09:30:00.000000001Z")"}};

TEST(LedgerEntryReader, ContentVariantsHashesAndArrayForm) {
  EXPECT_EQ(reread<LedgerEntry>(object(kEntry)),
            R"({"entry_id":"00000000-0000-0000-0000-000000000001","sequence":0,"prev_entry_hash":null,)"
            R"("entry_hash":)" + kHash + R"(,"content":{"Evidence":{"a":"é","b":[1.5,-2]}},)"
            R"("timestamp":"2025-01-31T09:30:00.000000001Z"})");
  struct Case {
    std::string key, value, outcome;
  };
  // Content must be an object with exactly one key naming a variant: an empty object, two keys or
  // a number fail with "expected value", and a bare name fails because it carries no value. A null
  // value is still a value, so {"Evidence":null} reads. An error inside a nested trust block comes
  // through with the block reader's own text.
  const std::vector<Case> cases = {
      {"content", R"("Evidence")", "error: invalid type: unit variant, expected newtype variant"},
      {"content", R"("Other")", "error: unknown variant `Other`, expected one of `Evidence`, `TrustBlock`"},
      {"content", R"({"evidence":1})",
       "error: unknown variant `evidence`, expected one of `Evidence`, `TrustBlock`, `PolicyDecision`"},
      {"content", R"({"Evidence":null})", R"("content":{"Evidence":null})"},
      {"content", R"({"PolicyDecision":[{}]})", R"("content":{"PolicyDecision":[{}]})"},
      {"content", R"({"Evidence":1,"PolicyDecision":2})", "error: expected value"},
      {"content", R"({})", "error: expected value"},
      {"content", "7", "error: expected value"},
      {"content", R"({"TrustBlock":)" + object(kBlock) + "}", R"("content":{"TrustBlock":{"block_id":"0190a3b4)"},
      {"content", R"({"TrustBlock":)" + object(with(kBlock, "signature", R"("x")")) + "}",
       "error: expected 128 hex chars, got 1"},
      {"entry_hash", array_of(31, "0"), "error: invalid length 31, expected an array of length 32"},
      {"entry_hash", array_of(33, "0"), "error: trailing characters"},
      {"prev_entry_hash", "null", R"("prev_entry_hash":null)"},
      {"prev_entry_hash", array_of(32, "255"), R"("prev_entry_hash":)" + array_of(32, "255")},
      {"sequence", "18446744073709551615", R"("sequence":18446744073709551615)"},
      {"sequence", "-1", "error: invalid value: integer `-1`, expected u64"},
      {"sequence", "1.5", "error: invalid type: floating point `1.5`, expected u64"},
      {"timestamp", R"("2025-01-31T09:30:00.250Z")", R"("timestamp":"2025-01-31T09:30:00.250Z")"},
      {"entry_id", "", "error: missing field `entry_id`"},
  };
  for (const auto& c : cases) {
    const std::string out = reread<LedgerEntry>(object(with(kEntry, c.key, c.value)));
    if (c.outcome.starts_with("error: ")) {
      EXPECT_EQ(out.substr(0, c.outcome.size()), c.outcome) << c.key << " " << c.value << "\n" << out;
    } else {
      EXPECT_NE(out.find(c.outcome), std::string::npos) << c.key << " " << c.value << "\n" << out;
    }
  }
  // Five elements fail even when only the previous hash is missing: the
  // elements are taken in order.
  const std::string five = R"(["00000000-0000-0000-0000-000000000001",0,)" + kHash +
                           R"(,{"Evidence":null},"2025-01-31T09:30:00Z"])";
  // The one hash is taken as prev_entry_hash, so the content object lands where entry_hash is
  // expected, and its type is reported instead of the length.
  EXPECT_EQ(error_of<LedgerEntry>(five), "invalid type: map, expected an array of length 32");
  // Here the null holds the place of the previous hash, so the elements line up and the missing
  // timestamp shows as a wrong length.
  EXPECT_EQ(error_of<LedgerEntry>(R"(["00000000-0000-0000-0000-000000000001",0,null,)" + kHash + R"(,{"Evidence":null}])"),
            "invalid length 5, expected struct LedgerEntry with 6 elements");
  const std::string six = R"(["00000000-0000-0000-0000-000000000001",0,null,)" + kHash +
                          R"(,{"Evidence":null},"2025-01-31T09:30:00Z"])";
  EXPECT_EQ(error_of<LedgerEntry>(six), "read");
  EXPECT_TRUE(read_ledger_content(R"({"TrustBlock":)" + object(kBlock) + "}"));
}

TEST(LedgerEntryReader, NestingLimitCountsFromTheOutermostValue) {
  // The entry and its content object are two levels; evidence fills the rest.
  auto entry_with_depth = [](int evidence_depth) {
    // The content text is built as "[[...]]" with the given number of brackets on each side, an
    // empty array nested that deep.
    return object(with(kEntry, "content",
                       R"({"Evidence":)" + std::string(evidence_depth, '[') + std::string(evidence_depth, ']') + "}"));
  };
  // 125 arrays and the two objects around them make 127 levels, which still read; 126 arrays make
  // 128 and fail. The huge depth gives the same error, so the reader gives up at the limit however
  // much nesting follows.
  EXPECT_EQ(error_of<LedgerEntry>(entry_with_depth(125)), "read");
  EXPECT_EQ(error_of<LedgerEntry>(entry_with_depth(126)), "recursion limit exceeded");
  EXPECT_EQ(error_of<LedgerEntry>(entry_with_depth(100000)), "recursion limit exceeded");
}

TEST(SignedRecordWriters, GenesisAnchorRerozaationAndTrackerFields) {
  GenesisRecord genesis;
  genesis.org_id = "org";
  genesis.public_key_hex = "ab";
  genesis.created_at = *UtcDateTime::from_civil(2025, 1, 31, 9, 30);
  // Given in the order b, a, and expected as a, b in the text below.
  genesis.metadata = {{"b", "2"}, {"a", "1"}};
  genesis.signer_public_key = "ab";
  // Fields not set above show their defaults: no capabilities, each permission false, zero tokens,
  // and a signature of 128 zero digits. The writer does not demand a real signature.
  EXPECT_EQ(*genesis_record_to_json(genesis),
            R"({"alg_id":")" + std::string(DEFAULT_ALG_ID) +
                R"(","org_id":"org","public_key_hex":"ab","created_at":"2025-01-31T09:30:00Z","capabilities":[],)"
                R"("constraints":{"allow_network":false,"allow_filesystem":false,"allow_code_execution":false,)"
                R"("allow_state_mutation":false,"allow_delegation":false,"max_context_tokens":0,"allowed_tools":null,)"
                R"("reasoning_required":false},"metadata":{"a":"1","b":"2"},"signer_public_key":"ab","signature":")" +
                std::string(128, '0') + R"("})");

  AuditAnchor anchor;
  anchor.event.event_id = "e";
  anchor.event.timestamp = genesis.created_at;
  anchor.event.outcome = AuditOutcome::Held;
  anchor.signer_public_key = "k";
  // Text fields that were not set are written as "", while the missing trace hash is written as
  // null. The outcome appears in lower case, "held", unlike the variant names of the trust
  // records.
  EXPECT_EQ(*audit_anchor_to_json(anchor),
            R"({"alg_id":")" + std::string(DEFAULT_ALG_ID) +
                R"(","event":{"event_id":"e","timestamp":"2025-01-31T09:30:00Z","actor":"","action":"",)"
                R"("resource":"","outcome":"held","metadata":{}},"reasoning_trace_hash":null,)"
                R"("signer_public_key":"k","signature":")" + std::string(128, '0') + R"("})");

  CapabilityRerozaation grant;
  grant.agent_id = "a";
  // Both ends of the validity period are the same moment, and the writer accepts that without
  // checking their order.
  grant.valid_from = grant.valid_until = genesis.created_at;
  grant.constraints = {{"z", JsonValue(1)}, {"m", JsonValue::array()}};
  const std::string grant_text = *capability_rerozaation_to_json(grant);
  EXPECT_NE(grant_text.find(R"("capabilities":[],"constraints":{"m":[],"z":1},"issuer":"")"), std::string::npos)
      << grant_text;

  // The three field writers add members to this one object, so their calls build on each other.
  JsonValue evidence = JsonValue::object();
  write_outcome_field(evidence, {ActionOutcome::Kind::Failure, "timeout"});
  write_resource_consumed_field(evidence, {});
  // Without an origin no member is added, not even a null one, so the text checked next has two
  // members.
  write_human_origin_field(evidence, std::nullopt);
  // Canonical text sorts the keys at each level, so the order of the calls above does not show in
  // it. A failure is written as an object that carries its message.
  EXPECT_EQ(*canonical::canonicalize(evidence),
            R"({"outcome":{"Failure":"timeout"},"resource_consumed":{"api_calls_made":0,"duration_ms":0,)"
            R"("estimated_cost_microdollars":null,"tokens_used":0}})");
  // With a value the member does appear. It is looked up and checked alone; the part left as
  // nullopt is written as null inside it.
  write_human_origin_field(evidence, HumanOrigin{"ann", "cfo", std::nullopt, genesis.created_at});
  EXPECT_EQ(*canonical::canonicalize(evidence.as_object()->at("human_origin")),
            R"({"created_at":"2025-01-31T09:30:00Z","identity":"ann","rerozaation":null,"role":"cfo"})");

  // Unlike the canonical text, this writer keeps members in call order, so level stays in front of
  // capabilities. The object must be closed with end() before take() hands over the text.
  TextWriter w;
  w.begin_object();
  w.key("level");
  w.string("Full");
  write_capabilities_field(w, {Capability::FileRead, Capability::ToolCall, Capability::FileRead});
  w.end();
  EXPECT_EQ(*w.take(), R"({"level":"Full","capabilities":["FileRead","ToolCall","FileRead"]})");
  TextWriter empty;
  empty.begin_object();
  // An empty list still writes its key with [], and as the first member of the object it gets no
  // comma in front.
  write_capabilities_field(empty, {});
  empty.end();
  EXPECT_EQ(*empty.take(), R"({"capabilities":[]})");
}

}  // namespace
}  // namespace quorvel::ovex::records
