/*
 * Hides classified values from a caller whose clearance is too low, either across a whole decoded
 * record or across the outputs of a grouped aggregate. The aggregate path turns each field into a
 * verdict, combines the verdict of the output's own name with that of its source field, and masks
 * the value once with the winner. Clearance is read from the calling thread, so the masking has to
 * run on the thread the request belongs to. Salted hashing keeps one keyed HMAC per thread and
 * rekeys it when the salt changes.
 */
#include "zantoria/express/result_masking.hpp"

#include <openssl/crypto.h>

#include "common/hmac.hpp"
#include "zantoria/classification/masking.hpp"

namespace quorvel::zantoria::express {

namespace {

// The result points into the storage behind `fields` and is valid only as long as that storage;
// null means no field has the name.
const FieldDef* field_named(std::span<const FieldDef> fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The aggregate path's level of a field; none for an unclassified key or
// auto-managed timestamp, which are never masked there.
std::optional<DataClassification> aggregate_level(const FieldDef& f) {
  // The effective classification outranks the declared one, and both outrank the defaults below,
  // so a primary key that carries a level is still masked by it.
  if (f.effective_classification) return f.effective_classification;
  if (f.classification) return f.classification;
  if (f.primary_key || f.auto_managed) return std::nullopt;
  if (f.soft_delete) return DataClassification::Public;
  return DataClassification::HighlyConfidential;
}

// A default Verdict means "leave the value alone", which is why the exempt cases can return {}.
struct Verdict {
  bool mask = false;
  DataClassification level = DataClassification::Public;
  MaskingStrategy strategy = MaskingStrategy::Redact;
};

Verdict aggregate_verdict(const FieldDef& f, bool honour_query_reference) {
  if (honour_query_reference && f.allow_query_reference) return {};
  const auto level = aggregate_level(f);
  // A level equal to the clearance is still visible; only a strictly higher one goes on to
  // masking.
  if (!level || *level <= current_caller_clearance()) return {};
  const MaskingStrategy s = f.masking ? *f.masking : MaskingStrategy::Redact;
  if (s == MaskingStrategy::None) return {};
  return {true, *level, s};
}

}  // namespace

namespace {

// The HMAC-SHA256 state of one thread, keyed with the salt it last saw. A
// masking run hashes many values under one salt, and keying (two SHA-256
// blocks) costs more than hashing a short value.
class ThreadHmac {
 public:
  ~ThreadHmac() { OPENSSL_cleanse(salt_.data(), salt_.size()); }

  std::string hex(std::string_view salt, std::string_view text) {
    // The !mac_ test matters for an empty salt on first use: it equals the still empty salt_, yet
    // no HMAC has been keyed.
    if (!mac_ || salt != salt_) {
      // The old salt is wiped before assign, which may move to a new buffer and release the old
      // one with its contents.
      OPENSSL_cleanse(salt_.data(), salt_.size());
      salt_.assign(salt);
      mac_.emplace(common::HmacDigest::Sha256, salt);
    }
    return mac_->hex_tag(text);
  }

 private:
  std::optional<common::Hmac> mac_;
  std::string salt_;
};

}  // namespace

void append_masked_text_salted(MaskingStrategy strategy, std::string_view text, std::optional<std::string_view> salt,
                               std::string& out) {
  if (strategy != MaskingStrategy::Hash || !salt) {
    append_masked_text(strategy, text, out);
    return;
  }
  thread_local ThreadHmac hmac;
  out.append(hmac.hex(*salt, text));
}

std::string mask_text_salted(MaskingStrategy strategy, std::string_view text, std::optional<std::string_view> salt) {
  std::string out;
  append_masked_text_salted(strategy, text, salt, out);
  return out;
}

core::ValueMap mask_record_for_caller(std::string_view model_name, std::span<const FieldDef> fields,
                                      const core::ValueMap& record) {
  const DataClassification c = current_caller_clearance();
  if (c >= DataClassification::HighlyConfidential) return record;
  // The early return above keeps this +1 from stepping past HighlyConfidential.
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
          // The source's verdict replaces the own one only at a strictly higher level, so on a tie
          // the strategy of the field named like the output stays.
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
