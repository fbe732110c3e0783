// The JSON form of a whole layer-3 plan (tamrix::l3::Plan): identity, name,
// envelope, gradient, nodes with their agent blueprints, edges, state,
// both times and the suspension record, as one text.
//
//   {"plan_id":"..","name":"p","envelope":{..},"gradient":{..},
//    "nodes":{"a":{"node_id":"a","agent_spec":{..},"input_mapping":{},
//                  "state":"Pending","instance_id":null,"optional":false,
//                  "retry_count":0}},
//    "edges":[{"from":"a","to":"b","edge_type":"DataDependency"}],
//    "state":"Draft","created_at":"..Z","modified_at":"..Z","suspension":null}
//
// Written without whitespace, members in that order, "nodes" and
// "input_mapping" in their maps' (unspecified) order, each node under its
// map key, instants in UTC with "Z", non-finite floats null.
//
// Read from strict JSON: members in any order, unknown ones skipped, a
// repeated one refused, each record also as the array of its members (a
// plan of nine or ten values). The graph is not checked and nothing is
// compared: a node's map key and its "node_id" are kept as written, and
// any state, suspension, retry count or instance is taken as it stands. A
// gradient that breaks its own rules is refused with its rule's message.
// Errors end " at line L column C".
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "tamrix/l3/plan.hpp"

namespace quorvel::python::l3 {

// Appends the plan's text to `out`. Fails only when an envelope holds text
// that is not UTF-8, which neither a read nor a Python-built envelope does.
Result<void, std::string> write_plan(std::string& out, const tamrix::l3::Plan& plan);

// Reads the whole of `text` as one plan; only whitespace may follow it.
Result<tamrix::l3::Plan, core::json::Error> read_plan(std::string_view text);

}  // namespace quorvel::python::l3
