/*
 * Builds nodes and factories for types whose work is a plain function, and supplies the clock,
 * identifier, key and wording helpers that such types use. A factory made here holds one immutable
 * spec and one compute function; each create call builds a node from the two, and each execution
 * passes the node's inputs straight to that function. The same parameter rows are read twice,
 * without descriptions for the registration metadata and with them for the instance lists.
 */
#include "nodes/enterprise/enterprise_frame.hpp"

#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::enterprise {

namespace {

using core::NodeError;
using core::ParamDef;
using core::ValueMap;

class EnterpriseSyncNode final : public core::nodes::SyncParamListNode {
 public:
  EnterpriseSyncNode(std::string_view type_name, std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                     EntCompute compute)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)),
        type_name_(type_name),
        compute_(std::move(compute)) {}

  std::string_view type_name() const override { return type_name_; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return compute_(inputs);
  }

 private:
  // An owned copy, so the view returned by type_name() stays valid for as long as the node lives.
  std::string type_name_;
  EntCompute compute_;
};

}  // namespace

core::NodeMetadata ent_metadata(const EntTypeSpec& spec) {
  auto bare = [](const std::vector<EntParam>& rows) {
    std::vector<ParamDef> out;
    out.reserve(rows.size());
    for (const EntParam& r : rows) {
      out.push_back(ParamDef{r.type, std::nullopt, std::nullopt, core::SharedText(r.name), r.required});
    }
    return out;
  };
  return library_metadata(spec.type_name, kCategory, spec.description, bare(spec.inputs), bare(spec.outputs),
                          spec.tags);
}

std::vector<ParamDef> ent_instance_params(const std::vector<EntParam>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const EntParam& r : rows) {
    out.push_back(ParamDef{r.type, std::string(r.description), std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

std::shared_ptr<const core::Node> make_sync_node(const EntTypeSpec& spec, EntCompute compute) {
  return std::make_shared<EnterpriseSyncNode>(spec.type_name, ent_instance_params(spec.inputs),
                                              ent_instance_params(spec.outputs), std::move(compute));
}

std::unique_ptr<core::NodeFactory> make_configless_factory(EntTypeSpec spec, EntCompute compute) {
  // Built first, because the next statement moves spec away.
  core::NodeMetadata metadata = ent_metadata(spec);
  auto shared = std::make_shared<const EntTypeSpec>(std::move(spec));
  // Each node gets its own copy of compute while the lambda keeps one, so the factory can create
  // any number of nodes.
  return make_library_factory(std::move(metadata), [shared, compute = std::move(compute)](ValueMap) -> core::NodeResult {
    return make_sync_node(*shared, compute);
  });
}

std::int64_t enterprise_unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A time 1.5 s before the epoch logs "1.500000s before the epoch" and gives 0.
  if (since < std::chrono::system_clock::duration::zero()) {
    const auto behind = std::chrono::duration_cast<std::chrono::duration<double>>(-since).count();
    common::log::warn(kLogTarget,
                      "system clock before Unix epoch: clock reads " + std::to_string(behind) +
                          "s before the epoch, falling back to 0");
    return 0;
  }
  // The cast drops the fraction: 12.9 s after the epoch gives 12.
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::int64_t enterprise_unix_now() { return enterprise_unix_seconds(std::chrono::system_clock::now()); }

std::string new_uuid_v4_string() { return common::uuid_v4(); }

// The pair ("a:b", "c") gives "3:a:b:c" while ("a", "b:c") gives "1:a:b:c", so only the length
// keeps them apart.
std::string text_pair_key(std::string_view first, std::string_view second) {
  std::string key = std::to_string(first.size());
  key.reserve(key.size() + first.size() + second.size() + 2);
  key += ':';
  key += first;
  key += ':';
  key += second;
  return key;
}

std::string_view value_kind_phrase(const core::Value& value) noexcept {
  // Indexed by the number of the kind, so the order here must follow the kind enumeration, and a
  // new kind needs its own phrase.
  static constexpr std::string_view kPhrase[] = {"null",  "a boolean", "an integer", "a float",
                                                 "a string", "bytes",  "an array",   "an object"};
  return kPhrase[static_cast<std::size_t>(value.kind())];
}

}  // namespace quorvel::nodes::enterprise
