// The debug renderings of the organisation model's records (what the
// governance classes' reprs show), walked from the member tables their
// JSON forms use, so the fields come in table order:
//
//   DepartmentConfig { id: "d1", name: "Eng", head_role_id: "cto", teams: [], roles: [], departments: [] }
//   VirnBridge { id: "b", role_a_address: Address { segments: [AddressSegment { node_type: Department,
//                sequence: 1 }, ...] }, ..., approval_status: Rejected { reason: "stale" }, ... }
//
// Texts are quoted; enumerations by variant name (TopSecret, AdHoc,
// Supervised); date-times as their RFC 3339 text with "Z"; addresses as
// their segments; optional values as Some(...) or None; lists and sets as
// lists; the embedded constraint envelope by its own rendering. The
// frame's DebugWriter gives the compact and pretty layouts; a list of
// departments or teams renders through the frame's list form.
//
// Pure; a DebugWriter belongs to one thread.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

#include "frame/debug_render.hpp"
#include "governance/model/org_model.hpp"

namespace quorvel::python::virn_debug {

namespace gov = quorvel::governance;
namespace records = quorvel::ovex::records;

// The records rendered from their tables.
template <class R>
concept Rendered =
    std::same_as<R, gov::OrgDefinition> || std::same_as<R, gov::DepartmentConfig> ||
    std::same_as<R, gov::TeamConfig> || std::same_as<R, gov::RoleConfig> || std::same_as<R, gov::RoleClearance> ||
    std::same_as<R, gov::RoleEnvelope> || std::same_as<R, gov::TaskEnvelope> ||
    std::same_as<R, gov::KnowledgeItem> || std::same_as<R, gov::VirnBridge> ||
    std::same_as<R, gov::KnowledgeSharePolicy> || std::same_as<R, gov::KspConditions> ||
    std::same_as<R, gov::KspTimeWindow>;

template <class R>
void render_record(frame::DebugWriter& w, const R& record);

// One member value, rendered by the rules above.
template <class T>
struct Member {
  const T& value;
};

// The variant name of a snake-case spelling: "top_secret" -> "TopSecret".
inline std::string camel_case(std::string_view word) {
  std::string out;
  bool upper = true;
  for (char c : word) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

template <class T>
void debug_fmt(frame::DebugWriter& w, const Member<T>& m) {
  const T& v = m.value;
  if constexpr (Rendered<T>) {
    render_record(w, v);
  } else if constexpr (std::same_as<T, gov::Address>) {
    struct Segments {
      const gov::Address& a;
      void debug_fmt(frame::DebugWriter& lw) const {
        struct Segment {
          const gov::AddressSegment& s;
          void debug_fmt(frame::DebugWriter& sw) const {
            sw.record("AddressSegment")
                .field("node_type", frame::BareName{gov::variant_name(s.node_type)})
                .field("sequence", s.sequence)
                .finish();
          }
        };
        frame::DebugList list = lw.list();
        for (const gov::AddressSegment& s : a.segments()) list.entry(Segment{s});
        list.finish();
      }
    };
    w.record("Address").field("segments", Segments{v}).finish();
  } else if constexpr (std::same_as<T, gov::BridgeApprovalStatus>) {
    switch (v.kind) {
      case gov::BridgeApprovalStatus::Kind::Pending: w.write("Pending"); break;
      case gov::BridgeApprovalStatus::Kind::Approved: w.write("Approved"); break;
      case gov::BridgeApprovalStatus::Kind::Rejected: w.record("Rejected").field("reason", v.reason).finish(); break;
    }
  } else if constexpr (std::same_as<T, gov::ConstraintEnvelope>) {
    w.write(ovex::envelope::debug_text(v, w.pretty()));
  } else if constexpr (std::same_as<T, gov::BridgeType>) {
    w.write(records::word(v));  // the written names are the variant names
  } else if constexpr (std::same_as<T, gov::ClassificationLevel> || std::same_as<T, gov::VettingStatus> ||
                       std::same_as<T, gov::KnowledgeLifecycle>) {
    w.write(camel_case(records::word(v)));  // "top_secret" is TopSecret
  } else if constexpr (records::Spelled<T>) {
    w.write(records::variant_name(v));
  } else if constexpr (std::same_as<T, common::time::UtcDateTime>) {
    w.write(v.to_rfc3339());
  } else if constexpr (records::is_optional<T>::value) {
    if (!v) {
      w.write("None");
    } else {
      w.tuple("Some").field(Member<typename T::value_type>{*v}).finish();
    }
  } else if constexpr (records::is_vector<T>::value || records::is_set<T>::value) {
    frame::DebugList list = w.list();
    for (const auto& e : v) list.entry(Member<typename T::value_type>{e});
    list.finish();
  } else {
    w.value(v);  // texts, booleans, integers
  }
}

template <class R>
void render_record(frame::DebugWriter& w, const R& record) {
  static constexpr auto table = record_fields(std::type_identity<R>{});  // found by ADL
  frame::DebugRecord out = w.record(table.debug_name());
  std::apply(
      [&](const auto&... f) {
        (out.field(f.name, Member<typename std::remove_cvref_t<decltype(f)>::value_type>{record.*f.member}), ...);
      },
      table.fields);
  out.finish();
}

}  // namespace quorvel::python::virn_debug

namespace quorvel::governance {

// The rendering of an organisation record, found by the frame's dispatch.
template <class R>
  requires python::virn_debug::Rendered<R>
void debug_fmt(python::frame::DebugWriter& w, const R& record) {
  python::virn_debug::render_record(w, record);
}

inline void debug_fmt(python::frame::DebugWriter& w, const Address& address) {
  python::virn_debug::debug_fmt(w, python::virn_debug::Member<Address>{address});
}

inline void debug_fmt(python::frame::DebugWriter& w, const BridgeApprovalStatus& status) {
  python::virn_debug::debug_fmt(w, python::virn_debug::Member<BridgeApprovalStatus>{status});
}

}  // namespace quorvel::governance
