// The wire form of an organisation address, as records exchanged in YAML
// and JSON carry it:
//
//   {"segments":[{"node_type":"Department","sequence":1},{"node_type":"Role","sequence":1}]}
//
// `node_type` is exactly Department, Team or Role; `sequence` an unsigned
// 32-bit number. JSON also takes the positional forms (a one-element array
// holding the segment list, a two-element array per segment); YAML takes
// mappings only. Unknown keys are skipped.
//
// Reading converts at once with Address::from_segments, so a record never
// holds an address that breaks the grammar: more than 100 segments is
// "address has 101 segments, maximum is 100", none "address must contain
// at least one segment", a department or team not followed by a role the
// grammar text. Sequence numbers are not checked here (0 passes, although
// the text form refuses it). The failure is the reader's error with the grammar message, and it
// refuses the record that holds the address.
//
// An `Address` member of a record is read and written in this form by the
// record readers and writer (the hooks below, found by argument-dependent
// lookup). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "governance/address.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/record_yaml_reader.hpp"

namespace quorvel::governance {

struct AddressSegmentWire {
  NodeType node_type = NodeType::Role;
  std::uint32_t sequence = 0;
  friend bool operator==(const AddressSegmentWire&, const AddressSegmentWire&) = default;
};

struct AddressWire {
  std::vector<AddressSegmentWire> segments;
  friend bool operator==(const AddressWire&, const AddressWire&) = default;

  static AddressWire from(const Address& address);
  // Address::from_segments of the segments, as listed above.
  Result<Address, AddressGrammarError> to_address() const;
};

namespace spelling_tables {
using namespace std::string_view_literals;
inline constexpr auto kNodeType = ovex::records::spelled_as_written(
    "NodeType", std::array{NodeType::Department, NodeType::Team, NodeType::Role},
    std::array{"Department"sv, "Team"sv, "Role"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<NodeType>) { return spelling_tables::kNodeType; }

constexpr auto record_fields(std::type_identity<AddressSegmentWire>) {
  using R = AddressSegmentWire;
  return ovex::records::record_table("AddressSegmentWire", ovex::records::field("node_type", &R::node_type),
                                     ovex::records::field("sequence", &R::sequence))
      .shown_as("AddressSegment");
}
constexpr auto record_fields(std::type_identity<AddressWire>) {
  return ovex::records::record_table("AddressWire", ovex::records::field("segments", &AddressWire::segments))
      .shown_as("Address");
}

// The record readers' and writer's hooks for Address members.
Result<void, core::json::Error> read_custom(core::json::Reader& r, Address& out);
Result<void, core::json::Error> read_custom_yaml(ovex::records::YamlReader& y, const ovex::records::YamlNode& n,
                                                 Address& out);
template <class Sink>
void write_custom(Sink& sink, const Address& address) {
  ovex::records::write_record(sink, AddressWire::from(address));
}
// Address { segments: [AddressSegment { node_type: Role, sequence: 1 }] }
void debug_custom(std::string& out, const Address& address);

}  // namespace quorvel::governance
