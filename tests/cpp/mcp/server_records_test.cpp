// The tool, resource, server-info and capability records: each case is the
// text read and either the record written back or the error.
#include "mcp/server_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/json.hpp"

namespace {

namespace json = quorvel::core::json;
using quorvel::core::Value;
using quorvel::mcp::McpResourceInfo;
using quorvel::mcp::McpToolInfo;
using quorvel::mcp::PromptsCapability;
using quorvel::mcp::ResourcesCapability;
using quorvel::mcp::ServerCapabilities;
using quorvel::mcp::ServerInfo;
using quorvel::mcp::ToolsCapability;

// Folds both outcomes into one string so that a table can list good and bad input side by side.
// The prefix keeps an error from being mistaken for a written record. R needs to_json on its value
// and to_string on its error.
template <class R>
std::string written_or_error(const R& r) {
  return r ? r->to_json() : "error: " + r.error().to_string();
}

struct Case {
  std::string text;
  std::string outcome;
};

TEST(McpRecords, Tools) {
  // Records are written in declaration order, not sorted, and always with the camel-case key,
  // though input_schema is read too. Both spellings fill one field, so using both is a duplicate.
  // In an array the fields go by position; trailing ones may be missing, but not name. Columns
  // count from 1 and point at the last character read: in {"name":"t","name":"u"} the first member
  // and its comma take 12 columns and the second key ends at 18.
  const std::vector<Case> cases = {
      {R"({"name":"t"})", R"({"name":"t","inputSchema":null})"},
      {R"({"name":"read_file","description":"Read a file","inputSchema":{"type":"object"}})",
       R"({"name":"read_file","description":"Read a file","inputSchema":{"type":"object"}})"},
      {R"({"name":"t","input_schema":{"type":"object"}})", R"({"name":"t","inputSchema":{"type":"object"}})"},
      {R"({"name":"t","description":"","other":[1,2]})", R"({"name":"t","inputSchema":null})"},
      {R"({"name":"t","inputSchema":{},"input_schema":{}})", "error: duplicate field `inputSchema` at line 1 column 43"},
      {R"({"name":"t","name":"u"})", "error: duplicate field `name` at line 1 column 18"},
      {R"({"description":"d"})", "error: missing field `name` at line 1 column 19"},
      {R"({"name":"t","description":null})", "error: invalid type: null, expected a string at line 1 column 30"},
      {R"(["t"])", R"({"name":"t","inputSchema":null})"},
      {R"(["t","d",{"a":1}])", R"({"name":"t","description":"d","inputSchema":{"a":1}})"},
      {R"(["t","d",null,4])", "error: invalid length 4, expected fewer elements in array at line 1 column 16"},
      {R"([])", "error: invalid length 0, expected struct McpToolInfo with 3 elements at line 1 column 2"},
      {R"(7)", "error: invalid type: integer `7`, expected struct McpToolInfo at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(written_or_error(McpToolInfo::from_json(c.text)), c.outcome) << c.text;
}

TEST(McpRecords, ResourcesAndServerInfo) {
  // Unlike a tool's description, a resource's optional fields accept null and treat it as absent.
  // Unknown members such as size are dropped. A duplicate is reported under the camel-case name
  // even when the second key was spelled mime_type, and its column, 48, is where that second key
  // ends.
  const std::vector<Case> resources = {
      {R"({"uri":"u","name":"n","mime_type":"text/plain","size":3})",
       R"({"uri":"u","name":"n","mimeType":"text/plain"})"},
      {R"({"uri":"u","name":"n","description":null})", R"({"uri":"u","name":"n"})"},
      {R"({"uri":"u","name":"n","description":"d","mimeType":null})", R"({"uri":"u","name":"n","description":"d"})"},
      {R"({"uri":"u","name":"n","mimeType":"a","mime_type":"b"})", "error: duplicate field `mimeType` at line 1 column 48"},
      {R"({"uri":"u"})", "error: missing field `name` at line 1 column 11"},
      {R"(["u","n",null,"m"])", R"({"uri":"u","name":"n","mimeType":"m"})"},
  };
  for (const Case& c : resources) {
    EXPECT_EQ(written_or_error(McpResourceInfo::from_json(c.text)), c.outcome) << c.text;
  }
  // Capabilities may be left out and are then written as an empty object, but an explicit null is
  // an error, because the field is a record with a default and not an optional one.
  const std::vector<Case> servers = {
      {R"({"name":"srv","version":"1"})", R"({"name":"srv","version":"1","capabilities":{}})"},
      {R"({"name":"srv","version":"1","capabilities":{"prompts":{}}})",
       R"({"name":"srv","version":"1","capabilities":{"prompts":{"listChanged":false}}})"},
      {R"({"name":"srv"})", "error: missing field `version` at line 1 column 14"},
      {R"({"name":"srv","version":"1","capabilities":null})",
       "error: invalid type: null, expected struct ServerCapabilities at line 1 column 47"},
  };
  for (const Case& c : servers) EXPECT_EQ(written_or_error(ServerInfo::from_json(c.text)), c.outcome) << c.text;
}

TEST(McpRecords, Capabilities) {
  // Null means two things by depth: a member such as tools set to null counts as absent, while a
  // null listChanged inside it is an error. Output order is fixed whatever the input order.
  // Unknown members are skipped, both at the top and inside logging. Arrays fill fields by
  // position, so [true] for resources sets listChanged and leaves subscribe false, and a record
  // without fields accepts only an empty array.
  const std::vector<Case> cases = {
      {R"({"tools":{"list_changed":true},"resources":{"subscribe":true},"logging":{"level":"x"},"experimental":{}})",
       R"({"tools":{"listChanged":true},"resources":{"listChanged":false,"subscribe":true},"logging":{}})"},
      {R"({"elicitation":[],"completions":{},"prompts":{"list_changed":true},"tools":{}})",
       R"({"tools":{"listChanged":false},"prompts":{"listChanged":true},"completions":{},"elicitation":{}})"},
      {R"({"tools":null,"logging":null})", "{}"},
      {R"({})", "{}"},
      {R"({"tools":{"listChanged":"yes"}})",
       "error: invalid type: string \"yes\", expected a boolean at line 1 column 29"},
      {R"({"tools":{"listChanged":null}})", "error: invalid type: null, expected a boolean at line 1 column 28"},
      {R"({"prompts":{"listChanged":true,"list_changed":true}})",
       "error: duplicate field `listChanged` at line 1 column 45"},
      {R"({"resources":[true]})", R"({"resources":{"listChanged":true,"subscribe":false}})"},
      {R"({"resources":[true,true,true]})", "error: invalid length 3, expected fewer elements in array at line 1 column 29"},
      {R"({"logging":[1]})", "error: invalid length 1, expected struct LoggingCapability with 0 elements at line 1 column 14"},
      {R"({"logging":"on"})", "error: invalid type: string \"on\", expected struct LoggingCapability at line 1 column 15"},
      {R"({"tools":true})", "error: invalid type: boolean `true`, expected struct ToolsCapability at line 1 column 13"},
      {R"([{"listChanged":true}])", R"({"tools":{"listChanged":true}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_or_error(ServerCapabilities::from_json(c.text)), c.outcome) << c.text;
  }
}

// Member records read from an initialize result's parsed capabilities.
TEST(McpRecords, CapabilitiesFromParsedValues) {
  const Value caps = *json::read(R"({"tools":{},"resources":{"subscribe":true},"prompts":null,"bad":{"listChanged":null}})");
  // A reference into caps, which must therefore outlive it.
  const auto& map = *caps.as_object();
  // The result has two layers: the outer one says whether the value could be read, the inner one
  // whether it was there at all. Both are checked before the record is used.
  auto tools = ToolsCapability::from_value(*map.get("tools"));
  ASSERT_TRUE(tools && tools->has_value());
  EXPECT_FALSE((*tools)->list_changed);
  auto resources = ResourcesCapability::from_value(*map.get("resources"));
  ASSERT_TRUE(resources && resources->has_value());
  // The fields are in the order list_changed, subscribe, so this also shows that an omitted
  // listChanged reads as false.
  EXPECT_EQ(**resources, (ResourcesCapability{false, true}));
  auto prompts = PromptsCapability::from_value(*map.get("prompts"));
  ASSERT_TRUE(prompts);
  // A null is read without error and gives an empty optional, which the outer check alone would
  // not reveal.
  EXPECT_FALSE(prompts->has_value());
  auto bad = ToolsCapability::from_value(*map.get("bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason, "invalid type: null, expected a boolean");
  // A parsed value no longer knows its place in the text, so the line is zero and the reason is
  // given without a position.
  EXPECT_EQ(bad.error().line, 0u);
  // Succeeds although one member holds the very value that failed above: bad is not a capability
  // name, so its content is never examined.
  auto all = ServerCapabilities::from_value(caps);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->to_json(), R"({"tools":{"listChanged":false},"resources":{"listChanged":false,"subscribe":true}})");
  auto tool = McpToolInfo::from_value(*json::read(R"({"name":"t","input_schema":{"b":1,"a":2}})"));
  ASSERT_TRUE(tool);
  // The alias works on parsed values too, and the schema's own keys come out sorted, a before b.
  EXPECT_EQ(tool->to_json(), R"({"name":"t","inputSchema":{"a":2,"b":1}})");
}

}  // namespace
