/*
 * Turns a record's key into text for change events and cache keys. Both entry points share one
 * routine and differ only in how many digest characters they keep, 8 or 64. The kind of the key is
 * decided first; field classification matters only for text keys.
 */
#include "zantoria/nodes/crud/record_id.hpp"

#include "common/hash.hpp"
#include "zantoria/migration/naming.hpp"

namespace quorvel::zantoria::event_payload {

namespace {

// The order decides the outcome: a primary key declared confidential stays so, because the Public
// default applies only when neither classification is set.
DataClassification level_of(const FieldDef& f) {
  if (f.effective_classification) return *f.effective_classification;
  if (f.classification) return *f.classification;
  if (f.primary_key || f.auto_managed || f.soft_delete) return DataClassification::Public;
  return DataClassification::HighlyConfidential;
}

std::string render(std::span<const FieldDef> fields, const core::Value* key, std::size_t digest_chars) {
  if (key == nullptr) return "<missing>";
  if (key->is_null()) return "<null>";
  if (const auto* i = key->as_integer()) return std::to_string(*i);
  if (const auto* s = key->as_string()) {
    std::string_view key_name = "id";
    // The first primary-key field gives the name, and the first field bearing that name gives the
    // level; "id" is used when no field is marked.
    for (const FieldDef& f : fields) {
      if (f.primary_key) {
        key_name = f.name;
        break;
      }
    }
    const FieldDef* key_field = nullptr;
    for (const FieldDef& f : fields) {
      if (f.name == key_name) {
        key_field = &f;
        break;
      }
    }
    if (key_field == nullptr || level_of(*key_field) == DataClassification::Public) return s->str();
    return "sha256:" + common::sha256_hex(s->view()).substr(0, digest_chars);
  }
  return migration::value_debug(*key);
}

}  // namespace

std::string format_record_id_for_event(std::span<const FieldDef> fields, const core::Value* key) {
  return render(fields, key, 8);
}

std::string format_record_id_for_cache(std::span<const FieldDef> fields, const core::Value& key) {
  return render(fields, &key, 64);
}

}  // namespace quorvel::zantoria::event_payload
