#include "nodes/security/security_frame.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::security {

namespace {

using core::NodeError;
using core::ParamDef;
using core::Value;
using core::ValueMap;

std::vector<ParamDef> registered_params(const std::vector<SecParam>& rows) {
  std::vector<ParamDef> out;
  for (const SecParam& r : rows) {
    if (!r.registered) continue;
    out.push_back(ParamDef{r.type, std::nullopt, std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

class PureSecurityNode final : public core::nodes::SyncParamListNode {
 public:
  PureSecurityNode(std::string_view type_name, std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                   SecCompute compute)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)),
        type_name_(type_name),
        compute_(compute) {}

  std::string_view type_name() const override { return type_name_; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return compute_(inputs);
  }

 private:
  std::string type_name_;
  SecCompute compute_;
};

}  // namespace

core::NodeMetadata sec_metadata(const SecTypeSpec& spec) {
  return library_metadata(spec.type_name, kCategory, spec.description, registered_params(spec.inputs),
                          registered_params(spec.outputs), spec.tags);
}

std::vector<ParamDef> sec_instance_params(const std::vector<SecParam>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const SecParam& r : rows) {
    out.push_back(ParamDef{r.type,
                           r.description.empty() ? std::nullopt : std::optional<std::string>(std::string(r.description)),
                           r.default_value, core::SharedText(r.name), r.required});
  }
  return out;
}

const core::SharedText* string_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_string() : nullptr;
}
const core::Array* array_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_array() : nullptr;
}
const ValueMap* object_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_object() : nullptr;
}
const std::int64_t* integer_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_integer() : nullptr;
}
const double* float_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_float() : nullptr;
}

Result<std::string_view, NodeError> required_string(const ValueMap& m, std::string_view key) {
  const core::SharedText* s = string_input(m, key);
  if (s == nullptr) return Err(NodeError::missing_input(std::string(key)));
  return s->view();
}

Result<std::string, NodeError> read_bytes_input(const Value& value, std::string_view name) {
  if (const auto* b = value.as_bytes()) return b->str();
  if (const auto* s = value.as_string()) return s->str();
  return Err(NodeError::invalid_input(std::string(name), "Bytes or String", value_debug_text(value)));
}

Result<std::string, NodeError> read_secret_bytes_input(const Value& value, std::string_view name) {
  if (value.as_bytes() != nullptr || value.as_string() != nullptr) return read_bytes_input(value, name);
  static constexpr std::string_view kVariant[] = {"Null",  "Bool",  "Integer", "Float",
                                                  "String", "Bytes", "Array",   "Object"};
  return Err(NodeError::invalid_input(std::string(name), "Bytes or String",
                                      std::string(kVariant[static_cast<std::size_t>(value.kind())])));
}

Result<std::string_view, NodeError> bytes_input_view(const Value& value, std::string_view name) {
  if (const auto* b = value.as_bytes()) return b->view();
  if (const auto* s = value.as_string()) return s->view();
  return Err(NodeError::invalid_input(std::string(name), "Bytes or String", value_debug_text(value)));
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // Without entropy no key, nonce or secret may be made; this cannot be answered.
    std::abort();
  }
  return out;
}

std::size_t random_below(std::size_t bound) {
  // The largest multiple of `bound` that fits: draws at or above it are
  // rejected, so every index is equally likely.
  const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) std::abort();
    if (r < limit) return static_cast<std::size_t>(r % bound);
  }
}

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::unique_ptr<core::NodeFactory> make_pure_security_factory(SecTypeSpec spec, SecCompute compute) {
  core::NodeMetadata metadata = sec_metadata(spec);
  auto shared = std::make_shared<const SecTypeSpec>(std::move(spec));
  return make_library_factory(std::move(metadata), [shared, compute](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<PureSecurityNode>(
        shared->type_name, sec_instance_params(shared->inputs), sec_instance_params(shared->outputs), compute));
  });
}

}  // namespace quorvel::nodes::security
