// The readers of answers read straight from the reply text (designed agent
// specifications and recompositions), on the JSON record reader so their
// errors carry the reader's wording and positions.
#include <array>
#include <span>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/planning/answer_names.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace quorvel::tamrix::planning {

namespace {

namespace json = core::json;
using json::Reader;
using Step = Result<void, json::Error>;

// Clears `out` first, so the result holds just this sequence. If an element fails, the strings
// read before it stay in `out`, and the error goes to the caller.
Step read_strings(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return json::read_sequence(r, [&]() -> Step {
    QV_TRY_ASSIGN(std::string s, r.read_string());
    out.push_back(std::move(s));
    return {};
  });
}

// A unit variant: its name as a string, or a one-member object whose key is
// the name and whose value is null.
template <class E, std::size_t N>
Step read_unit_enum(Reader& r, const std::array<std::string_view, N>& names, E& out) {
  // The position in `names` is cast straight to the enum, so the array must list the names in
  // enumerator order. With kStrategyNames, "SKIP" is found at index 2 and becomes the enumerator
  // with value 2.
  auto pick = [&](std::string_view name) -> Step {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) {
        out = static_cast<E>(i);
        return {};
      }
    }
    // The error is given the full list of names, so it can tell what would have been accepted.
    return Err(r.error(json::unknown_variant(name, std::span<const std::string_view>(names))));
  };
  const Reader::Token t = r.peek();
  if (t == Reader::Token::String) {
    QV_TRY_ASSIGN(std::string name, r.read_string());
    return pick(name);
  }
  if (t != Reader::Token::ObjectStart) return Err(r.invalid_type("string or map"));
  QV_TRY(r.begin_object());
  QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
  if (!key) return Err(r.error("invalid value: map, expected map with a single key"));
  // The name is resolved before its value is looked at, so an unknown name is reported ahead of a
  // value that is not null. `out` is already set if the value then turns out wrong.
  QV_TRY(pick(*key));
  if (r.peek() != Reader::Token::Null) return Err(r.invalid_type("unit variant"));
  QV_TRY(r.skip_value());
  // Asks for a further key to make sure the object ends here: {"SKIP":null} is accepted,
  // {"SKIP":null,"x":1} is refused.
  QV_TRY_ASSIGN(std::optional<std::string> more, r.next_key());
  if (more) return Err(r.error("invalid value: map, expected map with a single key"));
  return {};
}

// The order is part of the format: the index of a name is the field number that read_spec switches
// on.
constexpr std::array<std::string_view, 6> kSpecFields = {"name",     "description",   "capabilities",
                                                         "tool_ids", "system_prompt", "is_novel"};

Step read_spec(Reader& r, DesignedAgentSpec& s) {
  // The numbers are positions in kSpecFields, where 4 is system_prompt and 5 is is_novel, and they
  // differ between the object and the array form. Adding or moving a field means adjusting them
  // along with the switch below.
  const json::RecordForm form{
      .optional_in_object = json::fields_from(4),
      .optional_in_array = json::fields_from(5),
      .surplus_is_trailing = true,
  };
  return json::read_record(
      r, "DesignedAgentSpec", kSpecFields,
      [&](std::size_t field) -> Step {
        switch (field) {
          case 0: return json::read_string_into(r, s.name);
          case 1: return json::read_string_into(r, s.description);
          case 2: return read_strings(r, s.capabilities);
          case 3: return read_strings(r, s.tool_ids);
          case 4: return json::read_optional_string_into(r, s.system_prompt);
          // Stands for field 5, is_novel. The flag goes through a local, so a failed read leaves
          // the member as it was.
          default: {
            QV_TRY_ASSIGN(bool b, r.read_bool());
            s.is_novel = b;
            return {};
          }
        }
      },
      form);
}

// The kind an action type names; anything else is an unknown variant.
Result<std::size_t, json::Error> kind_named(const Reader& r, std::string_view type) {
  // The index returned is used in three places that must keep the same order: kActionNames here,
  // kVariantNames for length errors, and the cases of read_action. "add_node" gives 3, which is
  // "AddNode" and case 3.
  for (std::size_t i = 0; i < detail::kActionNames.size(); ++i) {
    if (detail::kActionNames[i] == type) return i;
  }
  return Err(r.error(json::unknown_variant(type, std::span<const std::string_view>(detail::kActionNames))));
}

// The kind named by the action's "type" member, looked up on a copy of the
// reader so that the fields are then read in one pass from the start.
Result<std::size_t, json::Error> action_kind(const Reader& at_object) {
  // Advancing the copy leaves the caller's reader at the opening brace. This lets "type" stand
  // anywhere, as in {"node_id":"a","type":"retry_node"}, although the kind must be known before
  // the other fields can be read.
  Reader scan = at_object;
  QV_TRY(scan.begin_object());
  std::optional<std::string> type;
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, scan.next_key());
    if (!key) break;
    if (*key != "type") {
      QV_TRY(scan.skip_value());
      continue;
    }
    // A second "type" is refused before its value is read, so it cannot replace the first.
    if (type) return Err(json::duplicate_field(scan, scan.offset(), "type"));
    QV_TRY_ASSIGN(std::string name, scan.read_string());
    type = std::move(name);
  }
  if (!type) return Err(scan.error(json::missing_field("type")));
  // Looked up only after the whole object was scanned, so a syntax error or a repeated "type"
  // further on is reported ahead of an unknown name.
  return kind_named(scan, *type);
}

// The variant names the positional form's length errors use, in kind order.
constexpr std::array<std::string_view, 6> kVariantNames = {"RetryNode", "ReplaceNode", "SkipNode",
                                                           "AddNode",   "RemoveNode",  "AbortPlan"};

// The fields of one action: from an object (the "type" member skipped as
// the kind's unknown key) or, in the positional form, from the rest of the
// array whose first element was the type, exactly as many as the kind has.
template <std::size_t N, class ReadField>
Step read_fields(Reader& r, bool positional, std::size_t kind, const std::array<std::string_view, N>& fields,
                 ReadField&& read_field) {
  if (!positional) return json::read_record(r, "RecompositionAction", fields, std::forward<ReadField>(read_field));
  const std::string what = "struct variant RecompositionAction::" + std::string(kVariantNames[kind]);
  for (std::size_t i = 0; i < N; ++i) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    // `i` counts the fields after the type, not the type itself: ["skip_node","n1"] fails with
    // length 1 where 2 are expected.
    if (!more) return Err(r.error(json::invalid_length(i, what, N)));
    QV_TRY(read_field(i));
  }
  // Surplus elements are skipped and counted to the end, not refused at the first, so the error
  // gives the real number: ["retry_node","a","b","c"] reports 3 where 1 is expected.
  std::size_t given = N;
  for (;;) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) break;
    QV_TRY(r.skip_value());
    ++given;
  }
  if (given != N) return Err(r.error(json::invalid_length(given, what, N)));
  return {};
}

// Accepts an action in two forms that give the same result:
// {"type":"skip_node","node_id":"n1","reason":"done"} and ["skip_node","n1","done"]. The kind is
// settled first, then read_fields fills a local of that kind. `out` is assigned only after all its
// fields were read, so an error leaves it untouched.
Step read_action(Reader& r, RecompositionAction& out) {
  std::size_t kind = 0;
  const Reader::Token t = r.peek();
  const bool positional = t == Reader::Token::ArrayStart;
  if (positional) {
    QV_TRY(r.begin_array());
    QV_TRY_ASSIGN(bool has_type, r.has_next_element());
    if (!has_type) return Err(r.error(json::missing_field("type")));
    QV_TRY_ASSIGN(std::string type, r.read_string());
    // The reader now stands just after the type, where read_fields goes on with the remaining
    // elements.
    QV_TRY_ASSIGN(kind, kind_named(r, type));
  } else if (t == Reader::Token::ObjectStart) {
    // `r` itself has not moved, so read_fields starts at the opening brace and meets the "type"
    // member again.
    QV_TRY_ASSIGN(kind, action_kind(r));
  } else {
    return Err(r.invalid_type("internally tagged enum RecompositionAction"));
  }
  using A = RecompositionAction;
  auto str = [&r](std::string& s) { return json::read_string_into(r, s); };
  switch (kind) {
    case 0: {
      A::RetryNode a;
      // With one field in the list the index can only be 0, so the callback ignores it.
      QV_TRY(read_fields(r, positional, kind, std::array<std::string_view, 1>{"node_id"},
                         [&](std::size_t) { return str(a.node_id); }));
      out.action = std::move(a);
      return {};
    }
    case 1: {
      A::ReplaceNode a;
      // The order of the names fixes both the index passed to the callback and the order of
      // elements in the positional form; change the list and the callback together.
      QV_TRY(read_fields(r, positional, kind,
                         std::array<std::string_view, 3>{"old_node_id", "new_description", "new_capabilities"},
                         [&](std::size_t f) -> Step {
                           if (f == 0) return str(a.old_node_id);
                           if (f == 1) return str(a.new_description);
                           return read_strings(r, a.new_capabilities);
                         }));
      out.action = std::move(a);
      return {};
    }
    case 2: {
      A::SkipNode a;
      QV_TRY(read_fields(r, positional, kind, std::array<std::string_view, 2>{"node_id", "reason"},
                         [&](std::size_t f) { return f == 0 ? str(a.node_id) : str(a.reason); }));
      out.action = std::move(a);
      return {};
    }
    case 3: {
      A::AddNode a;
      QV_TRY(read_fields(r, positional, kind,
                         std::array<std::string_view, 3>{"description", "capabilities", "depends_on"},
                         [&](std::size_t f) -> Step {
                           if (f == 0) return str(a.description);
                           // Field 1 is capabilities and field 2 is depends_on, both lists of
                           // strings.
                           return read_strings(r, f == 1 ? a.capabilities : a.depends_on);
                         }));
      out.action = std::move(a);
      return {};
    }
    case 4: {
      A::RemoveNode a;
      QV_TRY(read_fields(r, positional, kind, std::array<std::string_view, 1>{"node_id"},
                         [&](std::size_t) { return str(a.node_id); }));
      out.action = std::move(a);
      return {};
    }
    // Reached for kind 5, "abort_plan", as kind_named yields nothing above 5. A new action name
    // needs its own case, or it would be read as an AbortPlan.
    default: {
      A::AbortPlan a;
      QV_TRY(read_fields(r, positional, kind, std::array<std::string_view, 1>{"reason"},
                         [&](std::size_t) { return str(a.reason); }));
      out.action = std::move(a);
      return {};
    }
  }
}

constexpr std::array<std::string_view, 3> kResultFields = {"strategy", "description", "actions"};

Step read_result(Reader& r, RecompositionResult& out) {
  return json::read_record(r, "RecompositionResult", kResultFields, [&](std::size_t field) -> Step {
    switch (field) {
      case 0: return read_unit_enum(r, detail::kStrategyNames, out.strategy);
      case 1: return json::read_string_into(r, out.description);
      default:
        // Emptied before the sequence is read, so the list holds only this document's actions, in
        // their order in the text.
        out.actions.clear();
        return json::read_sequence(r, [&]() -> Step {
          // A fresh action for each element keeps fields of one from showing up in the next.
          RecompositionAction a;
          QV_TRY(read_action(r, a));
          out.actions.push_back(std::move(a));
          return {};
        });
    }
  });
}

// Must follow the enumerator order of the type of ComposedEdge::edge_type, because read_unit_enum
// casts the index found here.
constexpr std::array<std::string_view, 2> kEdgeTypeNames = {"data_dependency", "completion_dependency"};
// "optional" is the name of a boolean member of the node, not a mark that the member may be left
// out.
constexpr std::array<std::string_view, 4> kNodeFields = {"node_id", "subtask_index", "description", "optional"};
constexpr std::array<std::string_view, 3> kEdgeFields = {"from", "to", "edge_type"};
constexpr std::array<std::string_view, 3> kPlanFields = {"name", "nodes", "edges"};

// Fields arrive by their index in kNodeFields, so the members may come in any order in an object;
// the default case is field 3, the boolean.
Step read_node(Reader& r, ComposedNode& n) {
  return json::read_record(r, "ComposedNode", kNodeFields, [&](std::size_t field) -> Step {
    switch (field) {
      case 0: return json::read_string_into(r, n.node_id);
      case 1: {
        QV_TRY_ASSIGN(std::uint64_t index, json::read_u64(r));
        n.subtask_index = index;
        return {};
      }
      case 2: return json::read_string_into(r, n.description);
      default: {
        QV_TRY_ASSIGN(bool b, r.read_bool());
        n.optional = b;
        return {};
      }
    }
  });
}

Step read_edge(Reader& r, ComposedEdge& e) {
  return json::read_record(r, "ComposedEdge", kEdgeFields, [&](std::size_t field) -> Step {
    if (field == 0) return json::read_string_into(r, e.from);
    if (field == 1) return json::read_string_into(r, e.to);
    return read_unit_enum(r, kEdgeTypeNames, e.edge_type);
  });
}

// Reads the shape alone: whether an edge's `from` and `to` match a node_id of the same plan, or
// whether node ids repeat, is not looked at. Nodes and edges keep their order in the text.
Step read_plan(Reader& r, ComposedPlan& p) {
  return json::read_record(r, "ComposedPlan", kPlanFields, [&](std::size_t field) -> Step {
    if (field == 0) return json::read_string_into(r, p.name);
    if (field == 1) {
      p.nodes.clear();
      return json::read_sequence(r, [&]() -> Step {
        ComposedNode n;
        QV_TRY(read_node(r, n));
        p.nodes.push_back(std::move(n));
        return {};
      });
    }
    p.edges.clear();
    return json::read_sequence(r, [&]() -> Step {
      ComposedEdge e;
      QV_TRY(read_edge(r, e));
      p.edges.push_back(std::move(e));
      return {};
    });
  });
}

constexpr std::array<std::string_view, 3> kResearchFields = {"sources", "findings", "synthesis"};

// Two lists of strings followed by one string; the field numbers follow kResearchFields.
Step read_research(Reader& r, ResearchResult& out) {
  return json::read_record(r, "ResearchResult", kResearchFields, [&](std::size_t field) -> Step {
    if (field == 0) return read_strings(r, out.sources);
    if (field == 1) return read_strings(r, out.findings);
    return json::read_string_into(r, out.synthesis);
  });
}

// Turns the reader's structured error into its text, the only error form the public functions
// below give out. A successful value is moved through unchanged.
template <class T>
Result<T, std::string> as_text_error(Result<T, json::Error> r) {
  if (!r) return Err(r.error().to_string());
  return std::move(*r);
}

}  // namespace

// Reads a document that is a single action, in either form, with the same step read_result applies
// to each element of "actions".
Result<RecompositionAction, std::string> read_recomposition_action(std::string_view text) {
  return as_text_error(json::read_document<RecompositionAction>(text, read_action));
}

Result<ComposedPlan, std::string> read_composed_plan(std::string_view text) {
  return as_text_error(json::read_document<ComposedPlan>(text, read_plan));
}

Result<ResearchResult, std::string> read_research_result(std::string_view text) {
  return as_text_error(json::read_document<ResearchResult>(text, read_research));
}

Result<DesignedAgentSpec, std::string> read_designed_agent_spec(std::string_view text) {
  return as_text_error(json::read_document<DesignedAgentSpec>(text, read_spec));
}

// The strategy and the actions are read independently; no check ties the kinds of action to the
// strategy named.
Result<RecompositionResult, std::string> read_recomposition_result(std::string_view text) {
  return as_text_error(json::read_document<RecompositionResult>(text, read_result));
}

}  // namespace quorvel::tamrix::planning
