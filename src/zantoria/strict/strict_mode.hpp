// Strict mode: checks a record against its model before it is written and
// reports every problem at once. Touches no database, changes nothing.
//
//   if (auto ok = strict::validate_insert(model, record); !ok) return ok.error();
//
// Failures are QueryBuild "strict mode validation failed: " followed by the
// problems joined by "; ", in the order found: on insert unknown keys, then
// missing required fields (declaration order), then per-key problems; on
// update strictly per key. Keys are visited in the map's sorted order.
// Messages name the caller's keys, fields, model and table as given, and a
// value only by its kind, never its content.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/field_type.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::strict {

// Null passes every type; otherwise the kind must suit the type (looked
// through one Provenance wrapper): Integer takes Integer; Float Integer or
// Float; Text, Timestamp, Uuid String; Boolean Bool; Json String or
// Object; Vector String or Array. Error: "type mismatch for field '<f>':
// expected <Type>, got <Kind>".
Result<void, std::string> check_value_type(const FieldType& type, core::ValueKind kind, std::string_view field);

Result<void, ZantoriaError> validate_insert(const ModelDefinition& model, const core::ValueMap& record);
// An empty patch passes; required fields are not checked.
Result<void, ZantoriaError> validate_update(const ModelDefinition& model, const core::ValueMap& patch);

}  // namespace quorvel::zantoria::strict
