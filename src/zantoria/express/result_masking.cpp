#include "zantoria/express/result_masking.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/hash.hpp"
#include "core/value/json_writer.hpp"
#include "zantoria/classification/masking.hpp"

namespace quorvel::zantoria::express {

namespace {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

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

std::string mask_text(MaskingStrategy strategy, std::string_view text) {
  switch (strategy) {
    case MaskingStrategy::None: return std::string(text);
    case MaskingStrategy::Hash: return common::sha256_hex(text);
    case MaskingStrategy::Redact: return "[REDACTED]";
    case MaskingStrategy::Encrypt: return "[ENCRYPTED]";
    case MaskingStrategy::LastFour: break;
  }
  const std::size_t n = char_count(text);
  if (n <= 4) return std::string(text);
  std::size_t cut = text.size();
  for (std::size_t seen = 0; seen < 4;) {
    --cut;
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) ++seen;
  }
  std::string out(n - 4, '*');
  out.append(text.substr(cut));
  return out;
}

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

core::Value mask_value(const core::Value& value, MaskingStrategy strategy) {
  if (strategy == MaskingStrategy::None) return value;
  if (const auto* s = value.as_string()) return core::Value(mask_text(strategy, s->view()));
  return core::Value(mask_text(strategy, core::json::write(value)));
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
