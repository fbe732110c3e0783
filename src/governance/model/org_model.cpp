/*
 * Tests an instant against a time window, and reads and prints a bridge approval status: two plain
 * names, or a rejection that carries its reason. The JSON and YAML readers share unit_status() and
 * the name list, so they accept the same names and differ in shape: JSON wraps a rejection in an
 * object keyed "rejected", YAML tags a mapping with it. Both set their target only after the whole
 * value has been read.
 */
#include "governance/model/org_model.hpp"

#include <array>
#include <utility>

#include "common/quote.hpp"

namespace quorvel::governance {

// Both bounds are inclusive and a missing one is open, so a window with neither admits any
// instant. If not_before is later than not_after, nothing is admitted.
bool KspTimeWindow::admits(const UtcDateTime& now) const noexcept {
  if (not_before && now < *not_before) return false;
  if (not_after && *not_after < now) return false;
  return true;
}

namespace {

using Token = core::json::Reader::Token;
using namespace std::string_view_literals;

constexpr std::array kApprovalNames{"pending"sv, "approved"sv, "rejected"sv};
constexpr std::string_view kRejectedExpecting = "struct variant BridgeApprovalStatus::Rejected";

// The fields of the rejected variant.
struct RejectedFields {
  std::string reason;
};
constexpr auto record_fields(std::type_identity<RejectedFields>) {
  return ovex::records::record_table("variant BridgeApprovalStatus::Rejected",
                                     ovex::records::field("reason", &RejectedFields::reason));
}

// "rejected" gives nullopt too, since it needs a reason; callers must test for it before they
// report an unknown name.
std::optional<BridgeApprovalStatus> unit_status(std::string_view name) {
  if (name == "pending") return BridgeApprovalStatus::pending();
  if (name == "approved") return BridgeApprovalStatus::approved();
  return std::nullopt;
}

std::string rejected_as_unit() { return "invalid type: unit variant, expected " + std::string(kRejectedExpecting); }

}  // namespace

void debug_custom(std::string& out, const BridgeApprovalStatus& status) {
  switch (status.kind) {
    case BridgeApprovalStatus::Kind::Pending: out += "Pending"; return;
    case BridgeApprovalStatus::Kind::Approved: out += "Approved"; return;
    case BridgeApprovalStatus::Kind::Rejected:
      out += "Rejected { reason: ";
      common::append_quoted(out, status.reason);
      out += " }";
      return;
  }
}

Result<void, core::json::Error> read_custom(core::json::Reader& r, BridgeApprovalStatus& out) {
  switch (r.peek()) {
    case Token::String: {
      QV_TRY_ASSIGN(std::string name, r.read_string());
      if (auto unit = unit_status(name)) {
        out = *unit;
        return {};
      }
      // A bare "rejected" is a known name without its reason, so it gets a type error and not the
      // unknown-variant one.
      if (name == "rejected") return Err(r.error(rejected_as_unit()));
      return Err(ovex::records::unknown_variant_error(r, name, kApprovalNames));
    }
    case Token::ObjectStart: {
      QV_TRY(r.begin_object());
      // An empty object must be caught here, because the key is dereferenced below without a test.
      if (r.peek() == Token::ObjectEnd) return Err(ovex::records::expected_value(r));
      QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
      if (auto unit = unit_status(*key)) {
        // {"pending":null} is accepted as the plain name, while {"pending":1} is a type error.
        if (r.peek() != Token::Null) return Err(r.invalid_type("unit"));
        QV_TRY(r.skip_value());
        QV_TRY(ovex::records::close_variant_object(r));
        out = *unit;
        return {};
      }
      if (*key != "rejected") return Err(ovex::records::unknown_variant_error(r, *key, kApprovalNames));
      RejectedFields fields;
      QV_TRY(ovex::records::read_json(r, fields));
      // Closed before `out` is set, so an error at the end of the object leaves the old status in
      // place.
      QV_TRY(ovex::records::close_variant_object(r));
      out = BridgeApprovalStatus::rejected(std::move(fields.reason));
      return {};
    }
    case Token::End: {
      QV_TRY(r.read_string());  // the reader's end-of-text error
      return {};
    }
    default: return Err(ovex::records::expected_value(r));
  }
}

Result<void, core::json::Error> read_custom_yaml(ovex::records::YamlReader& y, const ovex::records::YamlNode& n,
                                                 BridgeApprovalStatus& out) {
  using Kind = ovex::records::YamlNode::Kind;
  if (n.kind == Kind::Scalar) {
    QV_TRY_ASSIGN(std::string name, ovex::records::read_yaml_spelling(y, n));
    if (auto unit = unit_status(name)) {
      out = *unit;
      return {};
    }
    if (name == "rejected") return Err(y.error(n, rejected_as_unit()));
    return Err(y.error(n, core::json::unknown_variant(name, kApprovalNames)));
  }
  if (n.kind != Kind::Mapping || n.tag.empty()) return Err(y.invalid_type(n, "enum BridgeApprovalStatus"));
  // Drops the leading mark of the tag: "!rejected" becomes "rejected". The check above has ruled
  // out an empty tag, on which substr(1) would throw.
  const std::string name = n.tag.substr(1);
  if (name != "rejected") {
    // A mapping tagged "!pending" has a valid name but the wrong shape, so the error is about the
    // type.
    if (unit_status(name)) return Err(y.invalid_type(n, "unit variant"));
    return Err(y.error(n, core::json::unknown_variant(name, kApprovalNames)));
  }
  RejectedFields fields;
  QV_TRY(ovex::records::read_yaml_record(y, n, fields));
  out = BridgeApprovalStatus::rejected(std::move(fields.reason));
  return {};
}

}  // namespace quorvel::governance
