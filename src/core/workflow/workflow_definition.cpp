#include "core/workflow/workflow_definition.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "common/hash.hpp"

namespace quorvel::core {
namespace {

using json::Error;
using json::Reader;
using Token = json::Reader::Token;

// Tokens that start a complete JSON value; anything else is a syntax error
// that the reader itself should describe.
bool starts_scalar(Token t) {
  return t == Token::Null || t == Token::Bool || t == Token::Number || t == Token::String;
}

// The error for a value that is not the expected container: "invalid type"
// for a well-formed scalar or other container, else the reader's syntax error.
Error unexpected_value(Reader& r, std::string_view expected) {
  Token t = r.peek();
  if (starts_scalar(t) || t == Token::ArrayStart || t == Token::ObjectStart) return r.invalid_type(expected);
  auto skipped = r.skip_value();
  if (!skipped) return std::move(skipped).error();
  return r.invalid_type(expected);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An error positioned at byte `offset` of `text`: line 1-based, column the
// number of bytes consumed on that line, as the reader counts.
Error error_at(std::string_view text, std::size_t offset, std::string reason) {
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return Error{std::move(reason), line, offset - line_start};
}

// A repeated key is reported where the key ends, before its ':' (the reader
// has already consumed the ':').
Error duplicate_field(std::string_view text, std::size_t offset, std::string_view field) {
  while (offset > 0 && is_json_space(text[offset - 1])) --offset;
  if (offset > 0 && text[offset - 1] == ':') --offset;
  return error_at(text, offset, "duplicate field `" + std::string(field) + "`");
}

std::string invalid_length(std::size_t found, std::string_view record, std::size_t fields) {
  return "invalid length " + std::to_string(found) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + " elements";
}

// Reads a record given as an object (keys in any order, unknown keys skipped,
// every field required) or as an array of its fields in order. `read_field(i)`
// reads the value of field i.
template <std::size_t N, class ReadField>
Result<void, Error> read_record(Reader& r, std::string_view text, std::string_view record,
                                const std::array<std::string_view, N>& fields, ReadField&& read_field) {
  Token t = r.peek();
  if (t == Token::ObjectStart) {
    QV_TRY(r.begin_object());
    std::array<bool, N> seen{};
    for (;;) {
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (!key) break;
      std::size_t i = 0;
      while (i < N && fields[i] != *key) ++i;
      if (i == N) {
        QV_TRY(r.skip_value());
        continue;
      }
      if (seen[i]) return Err(duplicate_field(text, r.offset(), fields[i]));
      seen[i] = true;
      QV_TRY(read_field(i));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return Err(r.error("missing field `" + std::string(fields[i]) + "`"));
    }
    return {};
  }
  if (t == Token::ArrayStart) {
    QV_TRY(r.begin_array());
    for (std::size_t i = 0; i < N; ++i) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) return Err(r.error(invalid_length(i, record, N)));
      QV_TRY(read_field(i));
    }
    std::size_t count = N;
    for (;;) {
      QV_TRY_ASSIGN(bool more, r.has_next_element());
      if (!more) break;
      QV_TRY(r.skip_value());
      ++count;
    }
    if (count != N) return Err(r.error(invalid_length(count, record, N)));
    return {};
  }
  return Err(unexpected_value(r, "struct " + std::string(record)));
}

template <class ReadElement>
Result<void, Error> read_sequence(Reader& r, ReadElement&& read_element) {
  if (r.peek() != Token::ArrayStart) return Err(unexpected_value(r, "a sequence"));
  QV_TRY(r.begin_array());
  for (;;) {
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) return {};
    QV_TRY(read_element());
  }
}

Result<void, Error> read_text(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

constexpr std::array<std::string_view, 3> kNodeFields = {"type_name", "node_id", "config"};
constexpr std::array<std::string_view, 4> kConnectionFields = {"source_node", "source_output", "target_node",
                                                               "target_input"};
constexpr std::array<std::string_view, 4> kDefinitionFields = {"version", "nodes", "connections",
                                                               "enable_cycles"};

Result<void, Error> read_node(Reader& r, std::string_view text, NodeDefinition& node) {
  return read_record(r, text, "NodeDefinition", kNodeFields, [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: return read_text(r, node.type_name);
      case 1: return read_text(r, node.node_id);
      default: {
        QV_TRY_ASSIGN(node.config, r.read_map());
        return {};
      }
    }
  });
}

Result<void, Error> read_connection(Reader& r, std::string_view text, ConnectionDefinition& c) {
  return read_record(r, text, "ConnectionDefinition", kConnectionFields, [&](std::size_t i) {
    switch (i) {
      case 0: return read_text(r, c.source_node);
      case 1: return read_text(r, c.source_output);
      case 2: return read_text(r, c.target_node);
      default: return read_text(r, c.target_input);
    }
  });
}

void write_connection(std::string& out, const ConnectionDefinition& c) {
  out += "{\"source_node\":";
  json::write_string(out, c.source_node);
  out += ",\"source_output\":";
  json::write_string(out, c.source_output);
  out += ",\"target_node\":";
  json::write_string(out, c.target_node);
  out += ",\"target_input\":";
  json::write_string(out, c.target_input);
  out += '}';
}

}  // namespace

std::string WorkflowDefinition::to_json() const {
  std::string out = "{\"version\":";
  json::write_string(out, version);
  out += ",\"nodes\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"type_name\":";
    json::write_string(out, nodes[i].type_name);
    out += ",\"node_id\":";
    json::write_string(out, nodes[i].node_id);
    out += ",\"config\":";
    json::write(out, nodes[i].config);
    out += '}';
  }
  out += "],\"connections\":[";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (i != 0) out += ',';
    write_connection(out, connections[i]);
  }
  out += "],\"enable_cycles\":";
  out += enable_cycles ? "true" : "false";
  out += '}';
  return out;
}

Result<WorkflowDefinition, json::Error> WorkflowDefinition::from_json(std::string_view text) {
  Reader r(text);
  WorkflowDefinition def;
  QV_TRY(read_record(r, text, "WorkflowDefinition", kDefinitionFields, [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: return read_text(r, def.version);
      case 1:
        return read_sequence(r, [&] { return read_node(r, text, def.nodes.emplace_back()); });
      case 2:
        return read_sequence(r, [&] { return read_connection(r, text, def.connections.emplace_back()); });
      default: {
        QV_TRY_ASSIGN(def.enable_cycles, r.read_bool());
        return {};
      }
    }
  }));
  QV_TRY(r.finish());
  return def;
}

std::string WorkflowDefinition::definition_hash() const { return common::hex16(common::fnv1a64(to_json())); }

}  // namespace quorvel::core
