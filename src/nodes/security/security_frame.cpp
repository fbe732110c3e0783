/*
 * Turns one parameter table per node type into both its registration record and the parameter
 * lists of its instances, and supplies the input reads and random draws that the types' compute
 * functions use. A type hands its table and compute function to make_pure_security_factory; the
 * resulting factory keeps the table in shared, constant form and builds each node from it. Refused
 * input comes back as an error value, whereas a failing random source ends the process.
 */
#include "nodes/security/security_frame.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <utility>

#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_table.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::security {

using core::NodeError;
using core::ParamDef;
using core::Value;
using core::ValueMap;

core::NodeMetadata sec_metadata(const SecTypeSpec& spec) {
  return library_metadata(spec.type_name, kCategory, spec.description, registered_param_rows(spec.inputs),
                          registered_param_rows(spec.outputs), spec.tags);
}

// Takes every row, in table order. An empty description becomes an absent one, so a row written
// with "" shows no description.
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

// The view points into `m`, so `m` must outlive it. An empty string counts as present.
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
  // Delegates only for the two accepted kinds, so the refusal in read_bytes_input, which renders
  // the value itself, is never reached with a secret.
  if (value.as_bytes() != nullptr || value.as_string() != nullptr) return read_bytes_input(value, name);
  // Indexed by the numeric value of kind(), so the names must follow the order of that
  // enumeration, and a new kind needs its entry here.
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
  // RAND_bytes takes an int, so `n` must fit in one. Zero bytes skip the call and give an empty
  // string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // Without entropy no key, nonce or secret may be made; this cannot be answered.
    std::abort();
  }
  return out;
}

// `bound` must not be zero. For 62, UINT64_MAX % 62 is 15, so the limit is 2^64 - 16 and just the
// top 16 values are drawn again; a second round is very rare.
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

// The metadata is built first because `spec` is moved from on the next line. The name and
// description fields are views, so they must refer to storage that outlives the factory, as string
// literals do. The configuration argument is ignored.
std::unique_ptr<core::NodeFactory> make_pure_security_factory(SecTypeSpec spec, SecCompute compute) {
  core::NodeMetadata metadata = sec_metadata(spec);
  auto shared = std::make_shared<const SecTypeSpec>(std::move(spec));
  return make_library_factory(std::move(metadata), [shared, compute](ValueMap) -> core::NodeResult {
    return make_pure_node(shared->type_name, sec_instance_params(shared->inputs), sec_instance_params(shared->outputs),
                          compute, shared->cpu_heavy);
  });
}

}  // namespace quorvel::nodes::security
