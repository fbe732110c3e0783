/*
 * Turns a plan into JSON by appending piece by piece to one string, and rebuilds it by pulling
 * tokens from a Reader straight into the plan's fields. Writing goes from write_plan down to
 * write_node; reading goes from read_plan through read_plan_at to the node, edge and mapping
 * readers. Each record read here has an array of field names, and a name's position is the number
 * its callback receives, so array order and callback branches must change together. The writers
 * spell the same names out again as literals, which must match those arrays for a written plan to
 * be readable. The first failure ends either walk at once, and a failed write leaves its partial
 * text in the string.
 */
#include "l3/plan_json_form.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "core/value/json_writer.hpp"
#include "l3/json_parts.hpp"
#include "l3/agent_json.hpp"
#include "ovex/records/record_reader.hpp"
#include "tamrix/l3/plan_json.hpp"
#include "tamrix/l3/tagged_json.hpp"
#include "zavov_odade/envelope.hpp"  // deserialize_envelope

namespace quorvel::python::l3 {
namespace {

using namespace std::string_view_literals;
using common::time::UtcDateTime;
using core::json::Error;
using core::json::Reader;
using core::json::RecordForm;
using tamrix::l3::EdgeType;
using tamrix::l3::Plan;
using tamrix::l3::PlanEdge;
using tamrix::l3::PlanNode;
using tamrix::l3::PlanNodeOutput;
using Token = Reader::Token;
using json_parts::key;
using json_parts::digits;
using json_parts::read_instant;

// Position equals the enumerator's numeric value: write_plan indexes this array with the cast edge
// type, and read_edge casts the found position back. A new EdgeType needs its name at the matching
// place, or writing would index past the end.
constexpr std::array kEdgeTypeNames = {"DataDependency"sv, "CompletionDependency"sv, "CoStart"sv};

// Only the agent spec can make this fail. By then the opening brace and node_id are already in
// `out`, so the caller has to drop the text rather than carry on with it.
Result<void, std::string> write_node(std::string& out, const PlanNode& n) {
  out += '{';
  key(out, "node_id", true);
  core::json::write_string(out, n.node_id);
  key(out, "agent_spec");
  QV_TRY(write_agent_spec(out, n.agent_spec));
  key(out, "input_mapping");
  out += '{';
  // The map has no index to test, so a flag decides on the comma: two entries get one comma
  // between them, and an empty map gives {}.
  bool first = true;
  for (const auto& [input, source] : n.input_mapping) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, input);
    out += ":{\"source_node\":";
    core::json::write_string(out, source.source_node);
    out += ",\"output_key\":";
    core::json::write_string(out, source.output_key);
    out += '}';
  }
  out += '}';
  key(out, "state");
  tamrix::l3::write_node_state(out, n.state);
  key(out, "instance_id");
  // A missing id is written as null instead of being left out, so every written node has the same
  // seven members.
  if (n.instance_id) {
    core::json::write_string(out, *n.instance_id);
  } else {
    out += "null";
  }
  key(out, "optional");
  out += n.optional ? "true" : "false";
  key(out, "retry_count");
  digits(out, n.retry_count);
  out += '}';
  return {};
}

// Position 0 fills source_node and the other position fills output_key in the callback of
// read_input_mapping.
constexpr std::array kOutputFields = {"source_node"sv, "output_key"sv};

// The token is checked before begin_object so that a wrong type is reported as "a map" being
// expected. The loop ends when next_key has no further key, so {} gives an empty mapping.
Result<void, Error> read_input_mapping(Reader& r, std::unordered_map<std::string, PlanNodeOutput>& out) {
  out.clear();
  if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("a map"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> input, r.next_key());
    if (!input) return {};
    PlanNodeOutput source;
    QV_TRY(core::json::read_record(r, "PlanNodeOutput", kOutputFields, [&](std::size_t f) {
      return core::json::read_string_into(r, f == 0 ? source.source_node : source.output_key);
    }));
    out.insert_or_assign(std::move(*input), std::move(source));  // a repeated key keeps its later value
  }
}

// The order fixes the case numbers in read_node and also the bit passed in its RecordForm: 1 << 4
// marks instance_id, at position 4, as the one member an object may leave out. A name inserted
// before it shifts both.
constexpr std::array kNodeFields = {"node_id"sv,     "agent_spec"sv, "input_mapping"sv, "state"sv,
                                    "instance_id"sv, "optional"sv,   "retry_count"sv};

Result<void, Error> read_node(Reader& r, PlanNode& out) {
  return core::json::read_record(
      r, "PlanNode", kNodeFields,
      [&](std::size_t i) -> Result<void, Error> {
        switch (i) {
          case 0: return core::json::read_string_into(r, out.node_id);
          case 1: return read_agent_spec_at(r, out.agent_spec);
          case 2: return read_input_mapping(r, out.input_mapping);
          case 3: return tamrix::l3::read_node_state(r, out.state);
          case 4: {
            // Null clears the id. Other input is read into a local first, so the field is set only
            // once read_uuid_text has succeeded.
            if (r.peek() == Token::Null) {
              out.instance_id.reset();
              return r.skip_value();
            }
            std::string id;
            QV_TRY(ovex::records::read_uuid_text(r, id));
            out.instance_id = std::move(id);
            return {};
          }
          case 5: {
            QV_TRY_ASSIGN(out.optional, r.read_bool());
            return {};
          }
          // This is position 6, retry_count. A name appended to kNodeFields would also land here
          // until it gets a case of its own.
          default: {
            QV_TRY_ASSIGN(out.retry_count, core::json::read_u64(r));
            return {};
          }
        }
      },
      RecordForm{.optional_in_object = std::uint64_t{1} << 4});
}

Result<void, Error> read_nodes(Reader& r, std::unordered_map<std::string, PlanNode>& out) {
  out.clear();
  if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("a map"));
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> name, r.next_key());
    if (!name) return {};
    // A fresh node for each entry keeps the fields of one node from carrying over into the next.
    PlanNode node;
    QV_TRY(read_node(r, node));
    out.insert_or_assign(std::move(*name), std::move(node));  // a repeated name keeps the later node
  }
}

constexpr std::array kEdgeFields = {"from"sv, "to"sv, "edge_type"sv};

Result<void, Error> read_edge(Reader& r, PlanEdge& out) {
  return core::json::read_record(r, "PlanEdge", kEdgeFields, [&](std::size_t i) -> Result<void, Error> {
    if (i < 2) return core::json::read_string_into(r, i == 0 ? out.from : out.to);
    // Both callbacks ignore the position: one answers false for every name and the other reads
    // nothing, so the name alone decides the edge type. The unary plus turns the first lambda into
    // a plain function pointer.
    QV_TRY_ASSIGN(std::size_t index,
                  tamrix::l3::read_tagged(
                      r, kEdgeTypeNames, +[](std::size_t) { return false; },
                      [](std::size_t) -> Result<void, Error> { return {}; }));
    // The cast relies on the order of kEdgeTypeNames: "CoStart" is found at position 2 and becomes
    // the enumerator with value 2.
    out.edge_type = static_cast<EdgeType>(index);
    return {};
  });
}

// Edges keep the order of the text, and repeated ones are all kept, since nothing is compared. A
// value that is not an array is refused before `out` is cleared.
Result<void, Error> read_edges(Reader& r, std::vector<PlanEdge>& out) {
  if (r.peek() != Token::ArrayStart) return Err(r.invalid_type("a sequence"));
  out.clear();
  return core::json::read_sequence(r, [&]() -> Result<void, Error> {
    PlanEdge edge;
    QV_TRY(read_edge(r, edge));
    out.push_back(std::move(edge));
    return {};
  });
}

constexpr std::array kPlanFields = {"plan_id"sv, "name"sv,  "envelope"sv,   "gradient"sv,    "nodes"sv,
                                    "edges"sv,   "state"sv, "created_at"sv, "modified_at"sv, "suspension"sv};

Result<void, Error> read_plan_at(Reader& r, Plan& out) {
  // Bit 9 stands for the tenth name in kPlanFields, suspension. It must follow that name if the
  // array changes, as the same mask is used for the object and the array form.
  constexpr std::uint64_t kSuspension = std::uint64_t{1} << 9;
  return core::json::read_record(
      r, "Plan", kPlanFields,
      [&](std::size_t i) -> Result<void, Error> {
        switch (i) {
          case 0: return ovex::records::read_uuid_text(r, out.plan_id);
          case 1: return core::json::read_string_into(r, out.name);
          case 2: {
            QV_TRY_ASSIGN(out.envelope, zavov_odade::deserialize_envelope(r));
            return {};
          }
          case 3: {
            QV_TRY(tamrix::l3::read_gradient(r, out.gradient));
            // The rules are checked once the whole gradient has been read. Wrapping the message
            // with r.error makes a broken rule come back as the same Error type as malformed JSON.
            auto valid = out.gradient.validate();
            if (!valid) return Err(r.error(valid.error().to_string()));
            return {};
          }
          case 4: return read_nodes(r, out.nodes);
          case 5: return read_edges(r, out.edges);
          case 6: return tamrix::l3::read_plan_state(r, out.state);
          case 7: return read_instant(r, out.created_at);
          case 8: return read_instant(r, out.modified_at);
          default: {
            if (r.peek() == Token::Null) {
              out.suspension.reset();
              return r.skip_value();
            }
            tamrix::l3::SuspensionRecord record;
            QV_TRY(tamrix::l3::read_suspension_record(r, record));
            out.suspension = std::move(record);
            return {};
          }
        }
      },
      RecordForm{.optional_in_object = kSuspension, .optional_in_array = kSuspension});
}

}  // namespace

// Two steps can fail, the envelope and a node's agent spec; both pass their message up unchanged.
Result<void, std::string> write_plan(std::string& out, const Plan& p) {
  out += '{';
  key(out, "plan_id", true);
  core::json::write_string(out, p.plan_id);
  key(out, "name");
  core::json::write_string(out, p.name);
  key(out, "envelope");
  // The envelope arrives as finished JSON in a string of its own and is appended as it is;
  // write_string would turn it into a quoted text.
  QV_TRY_ASSIGN(std::string envelope, constraint_envelope_to_json(p.envelope));
  out += envelope;
  key(out, "gradient");
  tamrix::l3::write_gradient(out, p.gradient);
  key(out, "nodes");
  out += '{';
  bool first = true;
  for (const auto& [name, node] : p.nodes) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, name);
    out += ':';
    QV_TRY(write_node(out, node));
  }
  out += '}';
  key(out, "edges");
  out += '[';
  for (std::size_t i = 0; i < p.edges.size(); ++i) {
    const PlanEdge& e = p.edges[i];
    if (i > 0) out += ',';
    out += "{\"from\":";
    core::json::write_string(out, e.from);
    out += ",\"to\":";
    core::json::write_string(out, e.to);
    out += ",\"edge_type\":\"";
    // The name goes between the quotes without escaping, which works because the names in the
    // array are plain letters.
    out += kEdgeTypeNames[static_cast<std::size_t>(e.edge_type)];
    out += "\"}";
  }
  out += ']';
  key(out, "state");
  tamrix::l3::write_plan_state(out, p.state);
  key(out, "created_at");
  core::json::write_string(out, p.created_at.to_rfc3339());
  key(out, "modified_at");
  core::json::write_string(out, p.modified_at.to_rfc3339());
  key(out, "suspension");
  if (p.suspension) {
    tamrix::l3::write_suspension_record(out, *p.suspension);
  } else {
    out += "null";
  }
  out += '}';
  return {};
}

Result<Plan, Error> read_plan(std::string_view text) { return core::json::read_document<Plan>(text, read_plan_at); }

}  // namespace quorvel::python::l3
