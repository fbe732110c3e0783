/*
 * Pins down how the organisation records are read from JSON and YAML and written back as JSON,
 * down to the exact output bytes and error texts. Small helpers turn the outcome of a read or a
 * round trip into a string, so that a table of inputs can be checked with one comparison per row.
 * The tests share nothing but constant document fragments, and can run in any order. Several
 * fragments stop before their closing brace, and the test appends the keys it is about. Changing a
 * field's order, default or message in the model therefore shows up here as a text difference.
 */
#include "governance/model/org_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::governance {
namespace {

// Folds success and failure into one string. It gives the bare reason, so the expected texts do
// not depend on where in the input the reader stopped.
template <class R>
std::string json_error(std::string_view text) {
  auto r = from_json<R>(text);
  return r ? std::string("<ok>") : r.error().reason;
}
// Drops the position too; to_string is what adds the line and column, as
// ErrorsCarryTheLineAndColumn shows.
template <class R>
std::string yaml_error(std::string_view text) {
  auto r = from_yaml<R>(text);
  return r ? std::string("<ok>") : r.error().reason;
}
// A failed read or write comes back as a marker in angle brackets, so a failing comparison prints
// the reason instead of dereferencing an empty result.
template <class R>
std::string round_trip(std::string_view text) {
  auto r = from_json<R>(text);
  if (!r) return "<read: " + r.error().to_string() + ">";
  auto out = to_json(*r);
  return out ? *out : "<write>";
}

// The members that may be empty are spelled out as null. The role and task envelope tests splice
// this text in where a record needs a complete envelope.
const std::string kEnvelope =
    R"({"envelope_id":"3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c","version":"1","issued_at":"2024-05-01T12:00:00Z",)"
    R"("expires_at":null,"issuer":"org","subject":{"subject_type":"Agent","id":"a1","name":null},)"
    R"("dimensions":{"financial":null,"operational":null,"temporal":null,"data_access":null,"communication":null},)"
    R"("chain_ref":null,"context":null})";
// These addresses are in the form the writer produces, with the same key order and no spaces, so
// expected outputs can embed them as they are.
const std::string kD1R1 = R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1}]})";
const std::string kR1 = R"({"segments":[{"node_type":"Role","sequence":1}]})";

// --- organisation definition -----------------------------------------------

TEST(OrgDefinitionJson, MinimalRoundTripsAndTheErrorsNameTheField) {
  // Keys stand in the writer's order without spaces, which is what lets the output equal the input
  // byte for byte.
  const std::string minimal = R"({"org_id":"o","name":"n","departments":[]})";
  EXPECT_EQ(round_trip<OrgDefinition>(minimal), minimal);
  // A record may also come as an array with its values in field order; it is still written as an
  // object.
  EXPECT_EQ(round_trip<OrgDefinition>(R"(["o","n",[]])"), minimal);
  struct Case {
    std::string text, error;
  };
  // When several fields are missing, the first in field order is named: the second row lacks both
  // org_id and name and reports org_id. A repeated key fails at once, so the department with two
  // ids reports that rather than its missing name. The default for teams covers an absent key, not
  // a null.
  for (const Case& c : std::vector<Case>{
           {R"({"org_id":"o","name":"n"})", "missing field `departments`"},
           {R"({"departments":[]})", "missing field `org_id`"},
           {R"(["o","n"])", "invalid length 2, expected struct OrgDefinition with 3 elements"},
           {R"({"org_id":"o","name":"n","departments":[{"id":"d","name":"n"}]})", "missing field `head_role_id`"},
           {R"({"org_id":"o","name":"n","departments":[{"id":"d","name":"n","head_role_id":"h",)"
            R"("teams":[{"id":"t","name":"t"}]}]})",
            "missing field `lead_role_id`"},
           {R"({"org_id":"o","name":"n","departments":[{"id":"d","id":"e"}]})", "duplicate field `id`"},
           {R"({"org_id":"o","name":"n","departments":[{"id":"d","name":"n","head_role_id":"h","teams":null}]})",
            "invalid type: null, expected a sequence"},
           {R"({"org_id":"o","name":"n","departments":[]} {})", "trailing characters"},
       }) {
    EXPECT_EQ(json_error<OrgDefinition>(c.text), c.error) << c.text;
  }
}

TEST(OrgDefinitionJson, DefaultsAreWrittenInFullAndUnknownKeysSkipped) {
  // The unknown budget key is skipped along with its nested value. The department in array form
  // gives three values and its lists take their defaults, whereas an organisation with two of its
  // three values is refused, because departments has no default.
  auto org = from_json<OrgDefinition>(
      R"({"budget":{"a":[1,{"b":2}]},"org_id":"o","name":"n","departments":[["d1","n","r1"]]})");
  ASSERT_TRUE(org) << org.error().to_string();
  EXPECT_EQ(*to_json(*org),
            R"({"org_id":"o","name":"n","departments":[{"id":"d1","name":"n","head_role_id":"r1","teams":[],)"
            R"("roles":[],"departments":[]}]})");
  const std::string role = R"({"org_id":"o","name":"n","departments":[{"id":"d","name":"n","head_role_id":"h",)"
                           R"("roles":[{"id":"r","name":"x","extra":[1]}]}]})";
  // The unknown key extra is read past and does not come back. Flags that were absent are written
  // as false and absent texts as null, so the output shows the whole role.
  EXPECT_EQ(round_trip<OrgDefinition>(role),
            R"({"org_id":"o","name":"n","departments":[{"id":"d","name":"n","head_role_id":"h","teams":[],)"
            R"("roles":[{"id":"r","name":"x","reports_to_role_id":null,"is_vacant":false,"is_external":false,)"
            R"("agent_id":null,"is_primary_for_unit":false,"unit_id":null,"auto_suspend_on_vacancy":false}],)"
            R"("departments":[]}]})");
  // An absent flag means false, but a null flag is an error. agent_id may be empty, so there a
  // null is accepted.
  EXPECT_EQ(json_error<RoleConfig>(R"({"id":"r","name":"x","is_vacant":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(json_error<RoleConfig>(R"({"id":"r","name":"x","agent_id":null})"), "<ok>");
  EXPECT_EQ(json_error<RoleConfig>(R"({"id":"r","name":"x","name":"y"})"), "duplicate field `name`");
}

// Each level adds an array and an object, and the team with its role adds four more brackets below
// the innermost department. For 61 levels the role object sits at depth 1 + 2 * 61 + 4 = 127.
std::string nested_departments(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; ++i) {
    open += R"({"id":"d","name":"n","head_role_id":"h","teams":[{"id":"t","name":"t","lead_role_id":"l",)"
            R"("roles":[{"id":"r","name":"r"}]}],"departments":[)";
    close += "]}";
  }
  return R"({"org_id":"o","name":"n","departments":[)" + open + close + "]}";
}

// Leaves out teams and roles, so the depth is 1 + 2 * levels: 127 for 63 levels and 129 for 64.
// The loops start at 1 because the innermost department is added separately, without a list of its
// own.
std::string bare_nested_departments(int levels) {
  std::string text = R"({"org_id":"o","name":"n","departments":[)";
  for (int i = 1; i < levels; ++i) text += R"({"id":"d","name":"n","head_role_id":"h","departments":[)";
  text += R"({"id":"d","name":"n","head_role_id":"h"})";
  for (int i = 1; i < levels; ++i) text += "]}";
  return text + "]}";
}

TEST(OrgDefinitionJson, NestingStopsAtTheReadersLimit) {
  const std::string deep = nested_departments(61);
  auto org = from_json<OrgDefinition>(deep);
  ASSERT_TRUE(org) << org.error().to_string();
  // Writing must not add depth beyond what the reader takes, so the written text is read once more
  // at this nesting.
  EXPECT_EQ(*to_json(*org), *to_json(*from_json<OrgDefinition>(*to_json(*org))));
  // These two rows enclose the limit: depth 127 is read and depth 129 is refused. A new bracket
  // layer in the format would move both numbers.
  EXPECT_EQ(json_error<OrgDefinition>(bare_nested_departments(63)), "<ok>");
  EXPECT_EQ(json_error<OrgDefinition>(bare_nested_departments(64)), "recursion limit exceeded");
}

// The type of the field decides how a plain scalar is read. A text field keeps the characters as
// they stand, so 007 keeps its zeros and a required name of ~ is the text ~. In an optional text,
// ~ or nothing at all means no value.
TEST(OrgDefinitionYaml, ScalarsAreTextsAndOnlyCoreBooleansAreBooleans) {
  const std::string doc =
      "org_id: 007\nname: n\ndepartments:\n  - id: 7\n    name: ~\n    head_role_id: h\n"
      "    roles:\n      - {id: r, name: x, is_vacant: True, agent_id: ~, unit_id:}\n";
  auto org = from_yaml<OrgDefinition>(doc);
  ASSERT_TRUE(org) << org.error().to_string();
  EXPECT_EQ(org->org_id, "007");
  EXPECT_EQ(org->departments[0].id, "7");
  EXPECT_EQ(org->departments[0].name, "~");
  const RoleConfig& role = org->departments[0].roles[0];
  EXPECT_TRUE(role.is_vacant);
  EXPECT_FALSE(role.agent_id);
  EXPECT_FALSE(role.unit_id);
  struct Case {
    std::string text, error;
  };
  // Quoting makes true a text, and yes and on are texts even without quotes. Unlike the JSON
  // reader, which takes arrays for records, the YAML reader refuses a sequence where a record
  // stands. Even the standard string tag is refused on a text field.
  for (const Case& c : std::vector<Case>{
           {"id: r\nname: x\nis_vacant: yes\n", "invalid type: string \"yes\", expected a boolean"},
           {"id: r\nname: x\nis_vacant: \"true\"\n", "invalid type: string \"true\", expected a boolean"},
           {"id: r\nname: x\nis_external: on\n", "invalid type: string \"on\", expected a boolean"},
           {"id: r\nname: x\nname: y\n", "duplicate field `name`"},
           {"name: x\n", "missing field `id`"},
           {"- r\n- x\n", "invalid type: sequence, expected struct RoleConfig"},
           {"id: !!str r\nname: x\n", "unexpected tag `tag:yaml.org,2002:str`"},
           {"id: !foo r\nname: x\n", "unexpected tag `!foo`"},
       }) {
    EXPECT_EQ(yaml_error<RoleConfig>(c.text), c.error) << c.text;
  }
  EXPECT_EQ(yaml_error<RoleConfig>("id: r\nname: x\nis_vacant: FALSE\nunknown: [1, {a: b}]\n"), "<ok>");
  // An empty value where a record stands is a mapping without keys.
  EXPECT_EQ(yaml_error<OrgDefinition>("org_id: o\nname: n\ndepartments:\n  -\n"), "missing field `id`");
}

TEST(OrgDefinitionYaml, ErrorsCarryTheLineAndColumn) {
  auto r = from_yaml<OrgDefinition>("org_id: o\nname: n\ndepartments:\n  - id: d\n    name: n\n    name: m\n");
  ASSERT_FALSE(r);
  // Both numbers count from 1. The second name is on the sixth line after four spaces, hence
  // column 5, and the position is that of the repeated key rather than of its record.
  EXPECT_EQ(r.error().to_string(), "duplicate field `name` at line 6 column 5");
}

// --- address wire form ---------------------------------------------------------

TEST(AddressWire, ConvertsOnReadingAndRefusesTheGrammar) {
  // The wire form is a plain list of segments; to_address makes the real address from it, which
  // renders as D1-R1.
  auto a = from_json<AddressWire>(kD1R1);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->to_address()->render(), "D1-R1");
  // The sequence is pasted in without quotes, so a case can try numbers outside the range of the
  // field, such as -1.
  auto seg = [](std::string_view type, std::string_view seq) {
    return R"({"node_type":")" + std::string(type) + R"(","sequence":)" + std::string(seq) + "}";
  };
  // KnowledgeItem's owner address is the first address of a record to reach.
  auto item_error = [&](const std::string& segments) {
    // The item stops after its address on purpose. A bad address is reported first, and a good one
    // lets the reader go on to the missing classification, so that message means the address was
    // accepted.
    return json_error<KnowledgeItem>(R"({"id":"k","owner_address":{"segments":[)" + segments + "]}}");
  };
  // One segment more than the maximum of 100. A Role may follow a Role, so it is the count that
  // gets refused here.
  std::string hundred_and_one;
  for (int i = 0; i < 101; ++i) hundred_and_one += (i ? "," : "") + seg("Role", "1");
  struct Case {
    std::string segments, error;
  };
  // Type names must match exactly: neither lower case nor the letter used in rendered addresses
  // will do. The number 4294967296 is one more than the largest u32.
  for (const Case& c : std::vector<Case>{
           {seg("Department", "1") + "," + seg("Team", "1") + "," + seg("Role", "1"),
            "Department (D) segment must be immediately followed by a Role (R) segment"},
           {seg("Team", "1"), "Team (T) segment must be immediately followed by a Role (R) segment"},
           {"", "address must contain at least one segment"},
           {seg("role", "1"), "unknown variant `role`, expected one of `Department`, `Team`, `Role`"},
           {seg("R", "1"), "unknown variant `R`, expected one of `Department`, `Team`, `Role`"},
           {seg("Role", "-1"), "invalid value: integer `-1`, expected u32"},
           {seg("Role", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
           {hundred_and_one,
            "segment must be a type character (D/T/R) followed by a positive integer, got: 'address has 101 "
            "segments, maximum is 100'"},
           {seg("Role", "0"), "missing field `classification`"},  // sequence 0 passes the wire form
       }) {
    EXPECT_EQ(item_error(c.segments), c.error) << c.segments;
  }
  // The array form works at each depth: the outer array is the record with its one field, the next
  // is the segment list, and each inner pair is a type and a sequence.
  EXPECT_EQ(round_trip<AddressWire>(R"([[["Department",1],["Role",1],["Team",2],["Role",3]]])"),
            R"({"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1},)"
            R"({"node_type":"Team","sequence":2},{"node_type":"Role","sequence":3}]})");
}

// --- clearances, envelopes, knowledge items -------------------------------------

TEST(RoleClearanceJson, SetsCollapseAndSpellingsAreExact) {
  // Compartments form a set, so b, a, b is written as a, b. TopSecret is accepted as a spelling
  // but written as top_secret, and the absent granted_by becomes null.
  EXPECT_EQ(round_trip<RoleClearance>(
                R"({"role_id":"r","max_clearance":"TopSecret","compartments":["b","a","b"],)"
                R"("vetting_status":"Active","nda_signed":true})"),
            R"({"role_id":"r","max_clearance":"top_secret","compartments":["a","b"],"vetting_status":"active",)"
            R"("granted_by":null,"nda_signed":true})");
  // The message lists the accepted spellings, two for each status. Matching is by exact spelling
  // and not by ignoring case, so ACTIVE is unknown although Active and active both work.
  EXPECT_EQ(json_error<RoleClearance>(R"({"role_id":"r","max_clearance":"public","compartments":[],)"
                                      R"("vetting_status":"ACTIVE","nda_signed":true})"),
            "unknown variant `ACTIVE`, expected one of `Pending`, `pending`, `Active`, `active`, `Suspended`, "
            "`suspended`, `Expired`, `expired`, `Revoked`, `revoked`");
  EXPECT_EQ(json_error<RoleClearance>(
                R"({"role_id":"r","max_clearance":"public","compartments":[],"vetting_status":"active"})"),
            "missing field `nda_signed`");
  // The sixth value is nda_signed, which has no default, so the array form cannot leave it out
  // either.
  EXPECT_EQ(json_error<RoleClearance>(R"(["r","public",[],"active",null])"),
            "invalid length 5, expected struct RoleClearance with 6 elements");
}

TEST(RoleEnvelopeJson, ArrayFormVersionRangeAndTimes) {
  const std::string fields = kD1R1 + "," + kEnvelope + "," + kR1;
  // Noon at +02:00 is 10:00 in UTC, and the time is stored that way. A space may stand in place of
  // the T. The array ends before allow_bridge, which then defaults to false.
  auto env = from_json<RoleEnvelope>("[" + fields + R"(,7,"2024-05-01 12:00:00+02:00","2024-05-01T10:00:00.5Z"])");
  ASSERT_TRUE(env) << env.error().to_string();
  EXPECT_FALSE(env->allow_bridge);
  EXPECT_EQ(env->role_address.render(), "D1-R1");
  const std::string written = *to_json(*env);
  // Times are written in UTC with a Z. A fraction is padded to three digits, .5 to .500, and a
  // whole second gets none.
  EXPECT_NE(written.find(R"("version":7,"created_at":"2024-05-01T10:00:00Z","modified_at":"2024-05-01T10:00:00.500Z","allow_bridge":false})"),
            std::string::npos)
      << written;
  EXPECT_EQ(round_trip<RoleEnvelope>(written), written);
  auto object = [&](std::string_view version) {
    return R"({"role_address":)" + kD1R1 + R"(,"envelope":)" + kEnvelope + R"(,"set_by":)" + kR1 +
           R"(,"version":)" + std::string(version) +
           R"(,"created_at":"2024-05-01T10:00:00Z","modified_at":"2024-05-01T10:00:00Z"})";
  };
  // This is the largest u64, so the version must not pass through a double or a signed integer on
  // its way in.
  EXPECT_EQ(json_error<RoleEnvelope>(object("18446744073709551615")), "<ok>");
  EXPECT_EQ(json_error<RoleEnvelope>(object("-1")), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(json_error<RoleEnvelope>(object("1.5")), "invalid type: floating point `1.5`, expected u64");
  // The address is checked as soon as it is read, so its error comes before those for the fields
  // that are missing.
  EXPECT_EQ(json_error<RoleEnvelope>(R"({"role_address":{"segments":[{"node_type":"Department","sequence":1}]}})"),
            "Department (D) segment must be immediately followed by a Role (R) segment");
  // The embedded envelope refuses keys it does not know.
  EXPECT_NE(json_error<RoleEnvelope>(R"({"envelope":{"bogus":1}})").find("unknown field `bogus`"), std::string::npos);
}

TEST(TaskEnvelopeJson, EveryFieldIsRequired) {
  const std::string base = R"({"task_id":"t","role_address":)" + kD1R1 + R"(,"envelope":)" + kEnvelope;
  // An absent key and a null give different errors here, because a task envelope must have an
  // expiry time. A bridge accepts null for its expires_at.
  EXPECT_EQ(json_error<TaskEnvelope>(base + R"(,"created_by":)" + kR1 + "}"), "missing field `expires_at`");
  EXPECT_EQ(json_error<TaskEnvelope>(base + R"(,"expires_at":null,"created_by":)" + kR1 + "}"),
            "invalid type: null, expected a formatted date and time string or a unix timestamp");
  const std::string full = base + R"(,"expires_at":"2024-05-01T10:00:00Z","created_by":)" + kR1 + "}";
  EXPECT_EQ(round_trip<TaskEnvelope>(full), *to_json(*from_json<TaskEnvelope>(full)));
  EXPECT_EQ(json_error<TaskEnvelope>(R"(["t",)" + kD1R1 + "," + kEnvelope + R"(,"2024-05-01T10:00:00Z"])"),
            "invalid length 4, expected struct TaskEnvelope with 5 elements");
}

TEST(TrustPostureLevel, SpellingsOfTheFivePostures) {
  struct Case {
    std::string text, written;
  };
  // An empty written text stands for no match. The other rows show that several spellings lead to
  // one posture and that the written word can differ from the one read: tool comes back as
  // supervised.
  for (const Case& c : std::vector<Case>{{"tool", "supervised"},
                                         {"autonomous", "continuous_insight"},
                                         {"PseudoAgent", "pseudo_agent"},
                                         {"delegating", "delegated"},
                                         {"Autonomous", ""}}) {
    auto p = ovex::records::match_spelling<TrustPostureLevel>(c.text);
    EXPECT_EQ(p ? std::string(ovex::records::word(*p)) : std::string(), c.written) << c.text;
  }
  // The order of the enumerators carries meaning, so reordering them would change comparisons
  // between postures.
  EXPECT_LT(TrustPostureLevel::Supervised, TrustPostureLevel::Delegated);
}

TEST(KnowledgeItemJson, DefaultsOmissionsAndUtcTimes) {
  const std::string item = R"({"id":"k","owner_address":)" + kR1 +
                           R"(,"classification":"Secret","compartments":["b","a","a"],"org_id":"o",)"
                           R"("created_at":"2024-05-01 12:00:00+02:00"})";
  // An item has ten fields but eight are written here. An absent name is written as null, while
  // two other empty fields leave no key. The lifecycle defaults to published.
  EXPECT_EQ(round_trip<KnowledgeItem>(item),
            R"({"id":"k","owner_address":)" + kR1 +
                R"(,"classification":"secret","compartments":["a","b"],"org_id":"o","name":null,)"
                R"("created_at":"2024-05-01T10:00:00Z","lifecycle":"published"})");
  EXPECT_EQ(json_error<KnowledgeItem>(R"({"id":"k","owner_address":)" + kR1 +
                                      R"(,"classification":"secret","org_id":"o","created_at":"2024-05-01T10:00:00Z"})"),
            "missing field `compartments`");
  // In the array form the null for name has to hold its place. Without it, as in the next check,
  // the time lands in the place of name and the array ends after six values, before created_at.
  EXPECT_EQ(json_error<KnowledgeItem>(R"(["k",)" + kR1 + R"(,"secret",[],"o",null,"2024-05-01T10:00:00Z","draft"])"),
            "<ok>");
  EXPECT_EQ(json_error<KnowledgeItem>(R"(["k",)" + kR1 + R"(,"secret",[],"o","2024-05-01T10:00:00Z"])"),
            "invalid length 6, expected struct KnowledgeItem with 10 elements");
}

// --- bridges ----------------------------------------------------------------------

const std::string kBridgeRequired = R"({"id":"b","role_a_address":)" + kD1R1 + R"(,"role_b_address":)" + kR1 +
                                    R"(,"bridge_type":"AdHoc","bilateral":true,"max_classification":"TopSecret",)"
                                    R"("active":true)";

TEST(VirnBridgeJson, RequiredKeysDefaultsAndWrittenNulls) {
  // The shared fragment has no closing brace, so a test can append further keys before closing the
  // object.
  auto bridge = from_json<VirnBridge>(kBridgeRequired + "}");
  ASSERT_TRUE(bridge) << bridge.error().to_string();
  // A bridge without a status counts as approved, so dropping the key from a stored bridge changes
  // its meaning unless it was approved.
  EXPECT_EQ(bridge->approval_status, BridgeApprovalStatus::approved());
  // Of the 22 fields 13 are written: scope, expires_at and created_by appear as null when empty,
  // and the other nine are left out.
  EXPECT_EQ(*to_json(*bridge),
            R"({"id":"b","role_a_address":)" + kD1R1 + R"(,"role_b_address":)" + kR1 +
                R"(,"bridge_type":"AdHoc","bilateral":true,"scope":null,"expires_at":null,)"
                R"("max_classification":"top_secret","active":true,"created_by":null,"approval_status":"approved",)"
                R"("suspend_on_overdue":false,"one_time_use":false})");
  EXPECT_EQ(json_error<VirnBridge>(R"({"id":"b","role_a_address":)" + kD1R1 + R"(,"role_b_address":)" + kR1 +
                                   R"(,"bilateral":true,"max_classification":"public"})"),
            "missing field `bridge_type`");
  // A bad variant fails as its value is read, before the check for missing fields. The next check
  // accepts the map form of a variant without content, so it gets as far as the missing id.
  EXPECT_EQ(json_error<VirnBridge>(R"({"bridge_type":"adhoc"})"),
            "unknown variant `adhoc`, expected one of `Standing`, `Scoped`, `AdHoc`");
  EXPECT_EQ(json_error<VirnBridge>(R"({"bridge_type":{"Scoped":null}})"), "missing field `id`");
  // read_paths: absent, [] and null keep their meanings through a round trip.
  for (const std::string& paths : {std::string(R"(,"read_paths":[])"), std::string(R"(,"read_paths":["a/**"])")}) {
    const std::string written = round_trip<VirnBridge>(kBridgeRequired + paths + "}");
    EXPECT_NE(written.find(paths), std::string::npos) << written;
  }
  // Null counts as no list and leaves no key, unlike the empty list above, which stays.
  EXPECT_EQ(round_trip<VirnBridge>(kBridgeRequired + R"(,"read_paths":null})").find("read_paths"), std::string::npos);
  EXPECT_EQ(json_error<VirnBridge>(kBridgeRequired + R"(,"review_interval_days":4294967295})"), "<ok>");
  EXPECT_EQ(json_error<VirnBridge>(kBridgeRequired + R"(,"review_interval_days":4294967296})"),
            "invalid value: integer `4294967296`, expected u32");
}

TEST(VirnBridgeJson, ApprovalStatusForms) {
  struct Case {
    std::string status, written_or_error;
  };
  // Expected texts that begin with an exclamation mark are error reasons, the others are pieces of
  // the written output. The first two words stand alone or as a map with null, while a rejection
  // must carry a reason, as an object or an array of one. The unknown key x is dropped.
  for (const Case& c : std::vector<Case>{
           {R"("pending")", R"("approval_status":"pending")"},
           {R"({"approved":null})", R"("approval_status":"approved")"},
           {R"({"rejected":{"reason":"stale","x":1}})", R"("approval_status":{"rejected":{"reason":"stale"}})"},
           {R"({"rejected":["stale"]})", R"("approval_status":{"rejected":{"reason":"stale"}})"},
           {R"("rejected")", "!invalid type: unit variant, expected struct variant BridgeApprovalStatus::Rejected"},
           {R"("denied")", "!unknown variant `denied`, expected one of `pending`, `approved`, `rejected`"},
           {R"({"rejected":{}})", "!missing field `reason`"},
           {R"({"rejected":{"reason":"a","reason":"b"}})", "!duplicate field `reason`"},
           {"3", "!expected value"},
           {"null", "!expected value"},
       }) {
    const std::string text = kBridgeRequired + R"(,"approval_status":)" + c.status + "}";
    if (c.written_or_error.starts_with('!')) {
      // substr(1) removes the mark, so the rest is compared with the whole reason.
      EXPECT_EQ(json_error<VirnBridge>(text), c.written_or_error.substr(1)) << c.status;
    } else {
      EXPECT_NE(round_trip<VirnBridge>(text).find(c.written_or_error), std::string::npos) << c.status;
    }
  }
}

TEST(VirnBridgeJson, ArrayFormNeedsItsFirstTenValues) {
  // The tenth value is created_by. The object form may leave it out, but the array form needs at
  // least a null in its place; the twelve fields after it have defaults.
  const std::string ten = R"(["b",)" + kD1R1 + "," + kR1 + R"(,"Standing",false,null,null,"public",true,null)";
  EXPECT_EQ(json_error<VirnBridge>(ten + "]"), "<ok>");
  EXPECT_EQ(json_error<VirnBridge>(R"(["b",)" + kD1R1 + "," + kR1 + R"(,"Standing",false,null,null,"public",true])"),
            "invalid length 9, expected struct VirnBridge with 22 elements");
}

// One address is in flow style and the other in block style, so both layouts are read. The text
// ends with a line break so that cases can append whole lines.
const std::string kBridgeYaml =
    "id: b\n"
    "role_a_address: {segments: [{node_type: Department, sequence: 1}, {node_type: Role, sequence: 1}]}\n"
    "role_b_address:\n  segments:\n    - node_type: Role\n      sequence: 2\n"
    "bridge_type: Scoped\nbilateral: false\nmax_classification: top_secret\nactive: true\n";

TEST(VirnBridgeYaml, TaggedRejectionPathsAndTimes) {
  // read_paths without a value means no list and disappears from the output, while write_paths
  // keeps its empty list. The tag on the status names the variant, and the mapping after it is its
  // content.
  auto bridge = from_yaml<VirnBridge>(kBridgeYaml +
                                      "approval_status: !rejected {reason: r}\nread_paths:\nwrite_paths: []\n"
                                      "expires_at: 2024-05-01T12:00:00+02:00\nparticipants: [x]\n");
  ASSERT_TRUE(bridge) << bridge.error().to_string();
  const std::string json = *to_json(*bridge);
  EXPECT_NE(json.find(R"("approval_status":{"rejected":{"reason":"r"}})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("expires_at":"2024-05-01T10:00:00Z")"), std::string::npos) << json;
  EXPECT_EQ(json.find("read_paths"), std::string::npos);
  EXPECT_NE(json.find(R"("write_paths":[])"), std::string::npos);
  // The record read from YAML must survive the way through JSON, which ties the two readers
  // together.
  EXPECT_EQ(*from_json<VirnBridge>(json), *bridge);
  struct Case {
    std::string extra, error;
  };
  // In YAML the variant with content needs its tag; a plain mapping is refused. The key is checked
  // before its value, so the second bridge_type is reported as a duplicate although scoped is no
  // known spelling either.
  for (const Case& c : std::vector<Case>{
           {"approval_status: rejected\n",
            "invalid type: unit variant, expected struct variant BridgeApprovalStatus::Rejected"},
           {"approval_status: {reason: r}\n", "invalid type: map, expected enum BridgeApprovalStatus"},
           {"approval_status: !denied {reason: r}\n",
            "unknown variant `denied`, expected one of `pending`, `approved`, `rejected`"},
           {"approval_status: !rejected {}\n", "missing field `reason`"},
           {"approval_status: Pending\n",
            "unknown variant `Pending`, expected one of `pending`, `approved`, `rejected`"},
           {"review_interval_days: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
           {"review_interval_days: -1\n", "invalid value: integer `-1`, expected u32"},
           {"review_interval_days: 1.5\n", "invalid type: floating point `1.5`, expected u32"},
           {"bridge_type: scoped\n", "duplicate field `bridge_type`"},
           {"lca_address: {segments: [{node_type: Team, sequence: 1}]}\n",
            "Team (T) segment must be immediately followed by a Role (R) segment"},
       }) {
    EXPECT_EQ(yaml_error<VirnBridge>(kBridgeYaml + c.extra), c.error) << c.extra;
  }
  EXPECT_EQ(yaml_error<VirnBridge>(kBridgeYaml + "approval_status: pending\nreview_interval_days: 4294967295\n"),
            "<ok>");
  // These inputs fail on the shape of the document itself: nothing where a record is required, an
  // empty text, and two documents in one stream.
  EXPECT_EQ(yaml_error<VirnBridge>("role_a_address: ~\n"), "invalid type: unit value, expected struct AddressWire");
  EXPECT_EQ(yaml_error<VirnBridge>(""), "EOF while parsing a value");
  EXPECT_EQ(yaml_error<VirnBridge>("id: b\n---\nid: c\n"),
            "deserializing from YAML containing more than one document is not supported");
}

// --- knowledge-sharing policies ---------------------------------------------------

const std::string kPolicyJson = R"({"id":"p","source_unit_address":)" + kD1R1 + R"(,"target_unit_address":)" +
                                kR1 + R"(,"max_classification":"secret","is_active":true)";

TEST(KnowledgeSharePolicyJson, SetsOmissionsAndMissingFields) {
  // Both expires_at and created_by are written as null when empty; the other optional fields leave
  // no key.
  EXPECT_EQ(round_trip<KnowledgeSharePolicy>(kPolicyJson + "}"), kPolicyJson + R"(,"expires_at":null,"created_by":null})");
  // Spellings are resolved before the set is formed, so Secret and secret collapse into one value.
  // shared_paths is a list and keeps its repeated x. The empty time window is kept as an object
  // and does not turn into an absent one.
  EXPECT_EQ(round_trip<KnowledgeSharePolicy>(kPolicyJson +
                                             R"(,"shared_classifications":["Secret","public","secret"],)"
                                             R"("shared_types":["b","a","b"],"shared_paths":["x","x"],)"
                                             R"("conditions":{"time_window":{}},"min_authority_level":"tool"})"),
            kPolicyJson + R"(,"expires_at":null,"created_by":null,"shared_paths":["x","x"],"shared_types":["a","b"],)"
                          R"("shared_classifications":["public","secret"],"min_authority_level":"supervised",)"
                          R"("conditions":{"time_window":{}}})");
  EXPECT_EQ(json_error<KnowledgeSharePolicy>(R"({"id":"p","source_unit_address":)" + kD1R1 +
                                             R"(,"target_unit_address":)" + kR1 + "}"),
            "missing field `max_classification`");
}

TEST(KnowledgeSharePolicyYaml, WindowsAndListForms) {
  const std::string base =
      "id: p\nsource_unit_address: {segments: [{node_type: Role, sequence: 1}]}\n"
      "target_unit_address: {segments: [{node_type: Role, sequence: 2}]}\nmax_classification: Confidential\n"
      "is_active: true\n";
  // A key with no value gives an empty shared_types, but the explicit ~ checked below is an error.
  // A window without bounds is still present and admits even the first day of year 1.
  auto open = from_yaml<KnowledgeSharePolicy>(base + "conditions:\n  time_window: {}\n  other: 1\nshared_types:\n");
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_TRUE(open->conditions && open->conditions->time_window);
  EXPECT_TRUE(open->conditions->time_window->admits(*UtcDateTime::from_civil(1, 1, 1)));
  EXPECT_TRUE(open->shared_types.empty());
  EXPECT_EQ(yaml_error<KnowledgeSharePolicy>(base + "shared_types: ~\n"),
            "invalid type: unit value, expected a sequence");
  EXPECT_EQ(yaml_error<KnowledgeSharePolicy>(base + "conditions:\n"), "<ok>");
  // Compares just the first 31 characters, up to the e of the word after the comma, so the list of
  // accepted postures is not fixed here.
  EXPECT_EQ(yaml_error<KnowledgeSharePolicy>(base + "min_authority_level: Autonomous\n").substr(0, 31),
            "unknown variant `Autonomous`, e");
  EXPECT_EQ(yaml_error<KnowledgeSharePolicy>("- p\n"), "invalid type: sequence, expected struct KnowledgeSharePolicy");

  auto window = from_yaml<KnowledgeSharePolicy>(
      base + "conditions: {time_window: {not_before: 2024-05-01T10:00:00Z, not_after: 2024-05-01T11:00:00Z}}\n");
  ASSERT_TRUE(window) << window.error().to_string();
  const KspTimeWindow& w = *window->conditions->time_window;
  // Both bounds belong to the window: 10:00:00 and 11:00:00 are admitted, while one second before
  // the first or after the last is not.
  EXPECT_TRUE(w.admits(*UtcDateTime::from_civil(2024, 5, 1, 10)));
  EXPECT_TRUE(w.admits(*UtcDateTime::from_civil(2024, 5, 1, 11)));
  EXPECT_FALSE(w.admits(*UtcDateTime::from_civil(2024, 5, 1, 11, 0, 1)));
  EXPECT_FALSE(w.admits(*UtcDateTime::from_civil(2024, 5, 1, 9, 59, 59)));
}

}  // namespace
}  // namespace quorvel::governance
