/*
 * Converts addresses to and from their wire form and hooks that form into the JSON, YAML and debug
 * code for records. Both readers fill an AddressWire first and then pass it through to_address(),
 * so the grammar is applied in one place.
 */
#include "governance/model/address_wire.hpp"

#include "ovex/records/record_debug.hpp"

#include <utility>

namespace quorvel::governance {

AddressWire AddressWire::from(const Address& address) {
  AddressWire wire;
  wire.segments.reserve(address.segments().size());
  for (const AddressSegment& s : address.segments()) wire.segments.push_back({s.node_type, s.sequence});
  return wire;
}

Result<Address, AddressGrammarError> AddressWire::to_address() const {
  // Checked before the copy, so a long list costs no second allocation.
  std::vector<AddressSegment> out;
  if (segments.size() <= kMaxAddressSegments) {
    out.reserve(segments.size());
    for (const AddressSegmentWire& s : segments) out.push_back({s.node_type, s.sequence});
  } else {
    // Over the limit only the count matters: default segments carry it to from_segments, whose
    // refusal names it, as in "address has 101 segments".
    out.resize(segments.size());
  }
  return Address::from_segments(std::move(out));
}

Result<void, core::json::Error> read_custom(core::json::Reader& r, Address& out) {
  AddressWire wire;
  QV_TRY(ovex::records::read_json(r, wire));
  auto address = wire.to_address();
  // `out` is assigned only after the grammar has passed, so a refused address leaves it as it was.
  if (!address) return Err(r.error(address.error().message()));
  out = std::move(*address);
  return {};
}

Result<void, core::json::Error> read_custom_yaml(ovex::records::YamlReader& y, const ovex::records::YamlNode& n,
                                                 Address& out) {
  QV_TRY(y.refuse_tag(n));
  AddressWire wire;
  QV_TRY(ovex::records::read_yaml_record(y, n, wire));
  auto address = wire.to_address();
  if (!address) return Err(y.error(n, address.error().message()));
  out = std::move(*address);
  return {};
}

void debug_custom(std::string& out, const Address& address) {
  ovex::records::debug_detail::debug_value(out, AddressWire::from(address), false, 0);
}

}  // namespace quorvel::governance
