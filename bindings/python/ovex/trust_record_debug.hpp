// The debug renderings of the trust records (what the trust classes'
// reprs and error details show), walked from the same member tables the
// JSON forms use, so the fields come in table order:
//
//   TrustPosture { level: Supervised, constraints: ConstraintDimensions { ... },
//                  resource_limits: ResourceLimits { ... }, capabilities: [ToolCall] }
//
// Enumerations render by their spelling; a UUID and a date-time as their
// written text without quotes; a hash or byte list as a list of numbers; a
// signature as `TrustSignature { hex: "<128 digits>" }`; optional members as
// None or Some(...); texts quoted. The frame's DebugWriter gives the compact
// and pretty layouts.
//
// Pure; a DebugWriter belongs to one thread.
#pragma once

#include <concepts>
#include <type_traits>

#include "frame/debug_render.hpp"
#include "ovex/records/reasoning_trace.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::python::ovex_debug {

namespace records = quorvel::ovex::records;

// The records whose renderings the trust classes show.
template <class R>
concept Rendered =
    std::same_as<R, records::TrustBlock> || std::same_as<R, records::TrustPosture> ||
    std::same_as<R, records::ConstraintDimensions> || std::same_as<R, records::ResourceLimits> ||
    std::same_as<R, records::ReasoningTrace> || std::same_as<R, records::EvidenceReference> ||
    std::same_as<R, records::Rfc3161Timestamp> || std::same_as<R, records::GenesisBlock>;

template <class R>
void render_record(frame::DebugWriter& w, const R& record);

// One member value with its wire form, rendered by the rules above.
template <class T>
struct Member {
  const T& value;
  records::Form form = records::Form::Natural;
};

template <class T>
void debug_fmt(frame::DebugWriter& w, const Member<T>& m) {
  const T& v = m.value;
  if constexpr (Rendered<T>) {
    render_record(w, v);
  } else if constexpr (records::Spelled<T>) {
    w.write(records::word(v));
  } else if constexpr (std::same_as<T, common::time::UtcDateTime>) {
    w.write(v.to_rfc3339());
  } else if constexpr (std::same_as<T, quorvel::ovex::Signature>) {
    w.record("TrustSignature").field("hex", v.to_hex()).finish();
  } else if constexpr (std::same_as<T, std::string>) {
    if (m.form == records::Form::Uuid) {
      w.write(v);
    } else {
      w.value(v);
    }
  } else if constexpr (records::is_optional<T>::value) {
    if (!v) {
      w.write("None");
    } else {
      w.tuple("Some").field(Member<typename T::value_type>{*v, m.form}).finish();
    }
  } else if constexpr (records::is_vector<T>::value) {
    frame::DebugList list = w.list();
    for (const auto& e : v) list.entry(Member<typename T::value_type>{e, m.form});
    list.finish();
  } else if constexpr (records::is_string_map<T>::value) {
    frame::DebugMap map = w.map();
    for (const auto& [k, e] : v) map.entry(k, Member<typename T::mapped_type>{e, m.form});
    map.finish();
  } else {
    w.value(v);  // booleans, integers, hashes (a list of numbers)
  }
}

template <class R>
void render_record(frame::DebugWriter& w, const R& record) {
  static constexpr auto table = records::record_fields(std::type_identity<R>{});
  frame::DebugRecord out = w.record(table.name);
  std::apply(
      [&](const auto&... f) {
        (out.field(f.name, Member<typename std::remove_cvref_t<decltype(f)>::value_type>{record.*f.member, f.form}),
         ...);
      },
      table.fields);
  out.finish();
}

}  // namespace quorvel::python::ovex_debug

namespace quorvel::ovex::records {

// The rendering of a trust record, found by the frame's dispatch.
template <class R>
  requires python::ovex_debug::Rendered<R>
void debug_fmt(python::frame::DebugWriter& w, const R& record) {
  python::ovex_debug::render_record(w, record);
}

}  // namespace quorvel::ovex::records
