#include "zantoria/express/result_masking.hpp"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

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

namespace {

// The HMAC-SHA256 state of one thread, keyed with the salt it last saw. A
// masking run hashes many values under one salt, and fetching the algorithm
// and keying it (two SHA-256 blocks) cost more than hashing a short value;
// a key already set is reused by initialising with no key.
class ThreadHmac {
 public:
  ThreadHmac() = default;
  ThreadHmac(const ThreadHmac&) = delete;
  ThreadHmac& operator=(const ThreadHmac&) = delete;
  ~ThreadHmac() {
    EVP_MAC_CTX_free(ctx_);
    OPENSSL_cleanse(salt_.data(), salt_.size());
  }

  // The digest as hex; nullopt when OpenSSL refused a step.
  std::optional<std::string> hex(std::string_view salt, std::string_view text) {
    if (ctx_ == nullptr && !make()) return std::nullopt;
    const bool same_key = keyed_ && salt == salt_;
    if (!same_key) {
      OPENSSL_cleanse(salt_.data(), salt_.size());
      salt_.assign(salt);
      keyed_ = false;
    }
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0), OSSL_PARAM_construct_end()};
    // A key pointer of null re-initialises with the key already set; an
    // empty salt is still a key (of length zero), so its pointer is never null.
    const int init = same_key ? EVP_MAC_init(ctx_, nullptr, 0, nullptr)
                              : EVP_MAC_init(ctx_, reinterpret_cast<const unsigned char*>(salt_.c_str()),
                                             salt_.size(), params);
    if (init != 1) return std::nullopt;
    keyed_ = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1 ||
        EVP_MAC_final(ctx_, digest, &len, sizeof digest) != 1) {
      keyed_ = false;
      return std::nullopt;
    }
    return common::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
  }

 private:
  bool make() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // kept for the process
    if (mac == nullptr) return false;
    ctx_ = EVP_MAC_CTX_new(mac);
    return ctx_ != nullptr;
  }

  EVP_MAC_CTX* ctx_ = nullptr;
  std::string salt_;
  bool keyed_ = false;
};

}  // namespace

void append_masked_text_salted(MaskingStrategy strategy, std::string_view text, std::optional<std::string_view> salt,
                               std::string& out) {
  if (strategy != MaskingStrategy::Hash || !salt) {
    append_masked_text(strategy, text, out);
    return;
  }
  thread_local ThreadHmac hmac;
  if (auto hex = hmac.hex(*salt, text)) {
    out.append(*hex);
    return;
  }
  // The one-shot form, should the kept state have failed; HMAC reduces a key
  // longer than the block (64 bytes) by SHA-256 itself.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), salt->data(), static_cast<int>(salt->size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &len);
  out.append(common::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), len)));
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
