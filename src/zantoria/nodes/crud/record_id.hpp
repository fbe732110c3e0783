// The one rendering of a record's primary key outside the database (change
// events, messages about refused or unreadable writes): integers and keys
// declared Public as they are, any other text key as a short SHA-256 prefix,
// so a classified key never leaves in clear text. Deterministic, so a holder
// of the raw key can match it.
//
//   format_record_id_for_event(fields, &Value(42))     -> "42"
//   format_record_id_for_event(fields, &Value("abc"))  -> "sha256:ba7816bf" (key not Public)
//   format_record_id_for_event(fields, nullptr)        -> "<missing>"
//
// Pure; thread-safe.
#pragma once

#include <span>
#include <string>

#include "core/value/value.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::event_payload {

// `key` null means no key at all. The key field is the first primary-key
// field, else the first field named "id"; its level is computed here (no
// fail-closed warning): effective, else declared, else Public for primary
// key, auto-managed and soft-delete fields, else HighlyConfidential.
std::string format_record_id_for_event(std::span<const FieldDef> fields, const core::Value* key);

// The same for a cache key, except that a classified text key keeps its
// whole SHA-256 digest ("sha256:" and 64 hex digits): eight digits would let
// two records share one cache entry.
std::string format_record_id_for_cache(std::span<const FieldDef> fields, const core::Value& key);

}  // namespace quorvel::zantoria::event_payload
