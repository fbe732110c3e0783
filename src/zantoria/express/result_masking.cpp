#include "zantoria/express/result_masking.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/hash.hpp"
#include "zantoria/classification/masking.hpp"

namespace quorvel::zantoria::express {

namespace {

const FieldDef* field_named(std::span<const FieldDef> fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The aggregate path's level of a field; none for an unclassified key or
// auto-managed timestamp, which are never masked there.
std::optional<DataClassification> aggregate_level(const FieldDef& f) {
  if (f.effective_classification) return f.effective_classification;
  if (f.classification) return f.classification;
  if (f.primary_key || f.auto_managed) return std::nullopt;
  if (f.soft_delete) return DataClassification::Public;
  return DataClassification::HighlyConfidential;
}

struct Verdict {
  bool mask = false;
  DataClassification level = DataClassification::Public;
  MaskingStrategy strategy = MaskingStrategy::Redact;
};

Verdict aggregate_verdict(const FieldDef& f, bool honour_query_reference) {
  if (honour_query_reference && f.allow_query_reference) return {};
  const auto level = aggregate_level(f);
  if (!level || *level <= current_caller_clearance()) return {};
  const MaskingStrategy s = f.masking ? *f.masking : MaskingStrategy::Redact;
  if (s == MaskingStrategy::None) return {};
  return {true, *level, s};
}

}  // namespace

std::string mask_text_salted(MaskingStrategy strategy, std::string_view text,
                             const std::optional<std::string>& salt) {
  if (strategy != MaskingStrategy::Hash || !salt) return mask_text(strategy, text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // HMAC reduces a key longer than the block (64 bytes) by SHA-256 itself.
  HMAC(EVP_sha256(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &len);
  return common::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

core::ValueMap mask_record_for_caller(std::string_view model_name, std::span<const FieldDef> fields,
                                      const core::ValueMap& record) {
  const DataClassification c = current_caller_clearance();
  if (c >= DataClassification::HighlyConfidential) return record;
  const auto threshold = static_cast<DataClassification>(static_cast<int>(c) + 1);
  core::Value masked = classification::mask_record(model_name, fields, core::Value(record), threshold);
  if (auto* m = masked.as_object()) return std::move(*m);
  return record;
}

core::ValueMap mask_aggregate_record(std::span<const FieldDef> fields, const core::ValueMap& record,
                                     std::span<const MaskingSource> sources) {
  core::ValueMap out;
  for (const auto& [key, value] : record) {
    const std::string_view name = key.view();
    Verdict verdict;
    if (const FieldDef* own = field_named(fields, name)) verdict = aggregate_verdict(*own, true);
    if (!fields.empty()) {
      for (const auto& source : sources) {
        if (source.output != name) continue;
        if (const FieldDef* from = field_named(fields, source.field)) {
          const Verdict by_source = aggregate_verdict(*from, false);
          if (by_source.mask && (!verdict.mask || by_source.level > verdict.level)) verdict = by_source;
        }
        break;
      }
    }
    out.insert(key, verdict.mask ? mask_value(value, verdict.strategy) : value);
  }
  return out;
}

}  // namespace quorvel::zantoria::express
