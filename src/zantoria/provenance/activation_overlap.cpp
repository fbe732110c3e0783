/*
 * Counts distinct agents per key by folding event rows into a map from key to a set of agent ids,
 * then turning the size of each set into a bucket. group_activation_overlap does this without I/O,
 * reading each row through activation_key_of and activation_agent_of. The coroutine
 * aggregate_activation_overlap puts the tenant check and the listing in front of it, and the two
 * stream functions fix only the model and column names. The first refused row ends the grouping,
 * so a caller gets complete counts or an error, not partial counts.
 */
#include "zantoria/provenance/activation_overlap.hpp"

#include <map>
#include <set>

#include "zantoria/express/express.hpp"
#include "zantoria/provenance/row_readers.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {

std::string_view overlap_bucket_text(OverlapBucket bucket) noexcept {
  switch (bucket) {
    case OverlapBucket::ActivatedUnattributed: return "activated-unattributed";
    case OverlapBucket::OneAgent: return "1-agent";
    case OverlapBucket::Some: return "some";
    case OverlapBucket::Many: return "many";
  }
  // Reached only by a value outside the enumerators, since the switch handles each of them and has
  // no default.
  return "activated-unattributed";
}

OverlapBucket overlap_bucket_for(std::uint64_t distinct_agents, std::uint64_t threshold) noexcept {
  if (distinct_agents == 0) return OverlapBucket::ActivatedUnattributed;
  if (distinct_agents == 1) return OverlapBucket::OneAgent;
  // Here the count is at least 2. With threshold 3, counts 2 and 3 are Some and 4 is Many; with
  // threshold 1, a count of 2 is already Many.
  return distinct_agents <= threshold ? OverlapBucket::Some : OverlapBucket::Many;
}

Result<std::string, ZantoriaError> activation_key_of(const core::ValueMap& row, std::string_view key_column,
                                                     std::string_view model) {
  const core::Value* v = row.get(key_column);
  if (const auto* s = v ? v->as_string() : nullptr) return std::string(s->view());
  return Err(ZantoriaError::query_build(std::string(model) + ": activation-overlap key column `" +
                                        std::string(key_column) + "` expected a non-null string, got " + refused_column_text(v)));
}

Result<std::optional<std::string>, ZantoriaError> activation_agent_of(const core::ValueMap& row,
                                                                      std::string_view model) {
  const core::Value* v = row.get("agent_id");
  // Absence is settled before the type check, so a missing column never reaches the refusal below,
  // which dereferences v.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (const auto* s = v->as_string()) return std::optional<std::string>(std::string(s->view()));
  return Err(ZantoriaError::query_build(
      std::string(model) +
      ": agent_id expected a string or null (null = main agent / session-grain, not a distinct agent), got " +
      std::string(refused_value_text(*v)) + " (value elided — agent identity)"));
}

Result<std::vector<ActivationOverlap>, ZantoriaError> group_activation_overlap(
    const std::vector<core::ValueMap>& rows, std::string_view model, std::string_view key_column,
    std::uint64_t threshold) {
  // std::string compares as unsigned bytes (char_traits<char>::compare is
  // memcmp), so the map walks in byte order.
  std::map<std::string, std::set<std::string>> agents_by_key;
  for (const auto& row : rows) {
    QV_TRY_ASSIGN(std::string key, activation_key_of(row, key_column, model));
    // The set is created before the agent is read, so a key whose events all lack an agent still
    // gets a row, with count 0.
    auto& agents = agents_by_key[std::move(key)];
    QV_TRY_ASSIGN(std::optional<std::string> agent, activation_agent_of(row, model));
    // The set drops repeats: events (k1, a), (k1, a), (k1, b) and (k0, null) give k0 a count of 0
    // and k1 a count of 2.
    if (agent) agents.insert(std::move(*agent));
  }
  std::vector<ActivationOverlap> out;
  out.reserve(agents_by_key.size());
  for (auto& [key, agents] : agents_by_key) {
    const std::uint64_t n = agents.size();
    out.push_back({key, n, overlap_bucket_for(n, threshold)});
  }
  return out;
}

boost::asio::awaitable<Result<std::vector<ActivationOverlap>, ZantoriaError>> aggregate_activation_overlap(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string model,
    std::string key_column, std::uint64_t threshold) {
  if (auto ok = require_store_tenant(model, tenant_id); !ok) co_return Err(std::move(ok).error());
  express::ListQuery query;  // named: g++ 12 mishandles temporaries inside a co_await
  // tenant_id is moved away here, so the tenant check has to come before this line. model is not
  // moved, because the grouping still needs it for its error texts.
  express::ReadOptions scope{std::move(tenant_id)};
  auto rows = co_await ex->list(model, std::move(query), std::move(scope));
  if (!rows) co_return Err(std::move(rows).error());
  co_return group_activation_overlap(*rows, model, key_column, threshold);
}

boost::asio::awaitable<Result<std::vector<ActivationOverlap>, ZantoriaError>> aggregate_index_activation_overlap(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::uint64_t threshold) {
  // Not a coroutine itself: it hands back the inner awaitable, whose parameters are taken by
  // value, so nothing refers to this call's arguments after it returns.
  return aggregate_activation_overlap(std::move(ex), std::move(tenant_id), "RagIndexActivationEvent", "index_key",
                                      threshold);
}

boost::asio::awaitable<Result<std::vector<ActivationOverlap>, ZantoriaError>> aggregate_artifact_activation_overlap(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::uint64_t threshold) {
  return aggregate_activation_overlap(std::move(ex), std::move(tenant_id), "ArtifactActivationEvent", "artifact_id",
                                      threshold);
}

}  // namespace quorvel::zantoria::provenance
