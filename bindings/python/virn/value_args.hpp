// The readings and renderings the governance value classes and engine
// methods share, so each rule is written once:
//
//   read_posture(text, out)            "Supervised" -> Supervised; ValueError
//                                      "unknown posture level: '<text as given>'"
//   read_classification(text, out)     the lenient level names; ValueError
//                                      "unknown classification level: '<text>'"
//   parse_address_value(text, out)     the address parser (trimming, "+", lower-case
//                                      letters); ValueError with its message
//   expiry_after_hours(hours, now, out) now + hours; ValueError
//                                      "expiry_hours out of range: <hours>" when
//                                      the span or the instant does not fit
//   arg_context(o, param, out)         a dict of str to float-convertible values
//   arg_optional_str_list(o, param, out) None, or a sequence of str
//   context_dict / text_map_dict       maps to new dicts
//   instant / optional_instant         RFC 3339 with "+00:00", or None
//
// Posture names are lower-cased with the full Unicode mapping and then
// compared exactly, nothing trimmed: pseudo, pseudoagent, pseudo_agent,
// supervised, sharedplanning, shared_planning, continuousinsight,
// continuous_insight, delegated.
//
// The dicts built from the engine's ordered maps go through an unordered
// map first: their key order is not part of the contract, and callers must
// not come to rely on the sorted order the engine happens to hold.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "governance/address.hpp"
#include "governance/classification.hpp"
#include "governance/evaluation.hpp"
#include "governance/model/org_model.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::python::virn {

namespace gov = quorvel::governance;
using common::time::UtcDateTime;

bool read_posture(std::string_view text, gov::TrustPostureLevel& out);
bool read_classification(std::string_view text, gov::ClassificationLevel& out);
// Lower-cased (full Unicode mapping): auto_approved or autoapproved,
// flagged, held, blocked; ValueError "unknown gradient zone: '<text as
// given>' (expected: auto_approved, flagged, held, blocked)".
bool read_gradient_zone(std::string_view text, gov::GradientZone& out);
bool parse_address_value(std::string_view text, gov::Address& out);
bool expiry_after_hours(std::int64_t hours, const UtcDateTime& now, UtcDateTime& out);

bool arg_context(PyObject* o, const char* param, gov::Context& out);
bool arg_optional_str_list(PyObject* o, const char* param, std::optional<std::vector<std::string>>& out);

PyObject* context_dict(const gov::Context& context);
PyObject* text_map_dict(const std::map<std::string, std::string>& map);
PyObject* instant(const UtcDateTime& t);
PyObject* optional_instant(const std::optional<UtcDateTime>& t);

// The system clock in UTC.
UtcDateTime utc_now();
// "true" / "false", as the reprs print booleans.
inline const char* bool_word(bool b) noexcept { return b ? "true" : "false"; }

}  // namespace quorvel::python::virn
