/*
 * Builds the one-line text that messages embed for spaces, space values and errors. Each
 * debug_text visits the active variant and fills a local string, handing sequences to the append
 * helpers. Tuple and Dict payloads recurse: append_list and append_dict call debug_text again for
 * each child, so nesting is followed to any depth.
 */
#include "tools/rl/rl.hpp"

#include "common/float_text.hpp"
#include "common/overloaded.hpp"

namespace quorvel::rl {
namespace {

// Writes the numbers flat in storage order. A BoxArray's shape is not passed in, so a 2 by 2 array
// prints as one list of four.
void append_floats(std::string& out, const std::vector<double>& data) {
  out += '[';
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ", ";
    out += common::debug_float(data[i]);
  }
  out += ']';
}

// Serves both the 64-bit counts and the one-byte bits. std::to_string promotes a byte to int, so a
// bit of 1 prints as the digit "1"; appending the byte itself would add a control character.
template <class T>
void append_ints(std::string& out, const std::vector<T>& data) {
  out += '[';
  for (std::size_t i = 0; i < data.size(); ++i) {
    // The separator goes before every element but the first, so an empty vector gives "[]".
    if (i) out += ", ";
    out += std::to_string(data[i]);
  }
  out += ']';
}

// The debug_text overload is picked by Item, Space or SpaceValue; both are declared in the header,
// which is why this can precede their definitions.
template <class Item>
void append_list(std::string& out, const std::vector<Item>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_text(items[i]);
  }
  out += ']';
}

template <class Item>
void append_dict(std::string& out, const std::vector<std::string>& names, const std::vector<Item>& items) {
  out += '{';
  // Names and items are parallel vectors, and stopping at the shorter keeps both indexes in range:
  // two names with one item print a single pair.
  for (std::size_t i = 0; i < items.size() && i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"' + names[i] + "\": " + debug_text(items[i]);
  }
  out += '}';
}

}  // namespace

std::string debug_text(const Space& space) {
  std::string out;
  // There is one lambda per alternative and no catch-all, so a new alternative in the variant does
  // not compile until it gets a rendering here.
  std::visit(common::Overloaded{
                 [&](const Space::Discrete& d) { out = "Discrete(" + std::to_string(d.n) + ")"; },
                 [&](const Space::Box& b) {
                   out = "Box { low: ";
                   append_floats(out, b.low.data);
                   out += ", high: ";
                   append_floats(out, b.high.data);
                   out += " }";
                 },
                 [&](const Space::MultiDiscrete& m) {
                   out = "MultiDiscrete(";
                   append_ints(out, m.nvec);
                   out += ')';
                 },
                 [&](const Space::MultiBinary& m) { out = "MultiBinary(" + std::to_string(m.n) + ")"; },
                 [&](const Space::Tuple& t) {
                   out = "Tuple(";
                   append_list(out, t.items);
                   out += ')';
                 },
                 [&](const Space::Dict& d) {
                   out = "Dict(";
                   append_dict(out, d.names, d.items);
                   out += ')';
                 },
             },
             space.v);
  return out;
}

std::string debug_text(const SpaceValue& value) {
  std::string out;
  std::visit(common::Overloaded{
                 [&](const SpaceValue::Discrete& d) { out = "Discrete(" + std::to_string(d.index) + ")"; },
                 [&](const BoxArray& b) {
                   out = "Box(";
                   append_floats(out, b.data);
                   out += ')';
                 },
                 [&](const SpaceValue::MultiDiscrete& m) {
                   out = "MultiDiscrete(";
                   append_ints(out, m.values);
                   out += ')';
                 },
                 [&](const SpaceValue::MultiBinary& m) {
                   out = "MultiBinary(";
                   append_ints(out, m.bits);
                   out += ')';
                 },
                 [&](const SpaceValue::Tuple& t) {
                   out = "Tuple(";
                   append_list(out, t.items);
                   out += ')';
                 },
                 [&](const SpaceValue::Dict& d) {
                   out = "Dict(";
                   append_dict(out, d.names, d.items);
                   out += ')';
                 },
             },
             value.v);
  return out;
}

std::string RlError::display() const {
  // Every enumerator returns from the switch; the bare message after it is reached only by a kind
  // outside the enumeration.
  switch (kind) {
    case Kind::environment: return "environment error: " + message;
    case Kind::space: return "space error: " + message;
    case Kind::buffer: return "buffer error: " + message;
    case Kind::algorithm: return "algorithm error: " + message;
    case Kind::backend: return "backend error: " + message;
    case Kind::serialization: return "serialization error: " + message;
  }
  return message;
}

}  // namespace quorvel::rl
