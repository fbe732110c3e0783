/*
 * Stores derives-from edges through the express layer and reads them back by either end. A write
 * passes the tenant check and both anchor checks before one create, so a refused edge never
 * reaches the database. Both public lookups go through one shared query, which lists the matching
 * rows, turns each into an edge and then reports a span. Nothing is kept between calls; each
 * coroutine owns the arguments it was given.
 */
#include "zantoria/provenance/edges.hpp"

#include "common/overloaded.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {

namespace {

// A missing column and a non-text value both end as a null `s`, so the caller cannot tell them
// from a stored empty text.
std::string text_or_empty(const core::ValueMap& row, std::string_view column) {
  const core::Value* v = row.get(column);
  const auto* s = v ? v->as_string() : nullptr;
  return s ? std::string(s->view()) : std::string();
}

}  // namespace

DerivesFromEdge DerivesFromEdge::from_row(const core::ValueMap& row) {
  DerivesFromEdge edge;
  edge.id = text_or_empty(row, "id");
  edge.artifact = text_or_empty(row, "artifact");
  edge.endpoint = text_or_empty(row, "endpoint");
  const core::Value* by = row.get("emitted_by");
  // Unlike the three fields above, absence stays visible here: a null or a number leaves the
  // optional empty, while a stored empty text gives a present, empty string.
  if (const auto* s = by ? by->as_string() : nullptr) edge.emitted_by = std::string(s->view());
  return edge;
}

std::string EdgeWriteError::to_string() const {
  // The visitor needs a branch for each alternative of Detail, so a new error kind does not
  // compile until it is given a text here.
  return std::visit(common::Overloaded{
                        [](const AnchorRefused& e) { return std::string(e.field) + ": " + e.error.to_string(); },
                        [](const Framework& e) { return e.error.to_string(); },
                    },
                    detail());
}

boost::asio::awaitable<Result<void, EdgeWriteError>> persist_derives_from_edge(std::shared_ptr<ZantoriaExpress> ex,
                                                                                DerivesFromEdge edge,
                                                                                std::optional<std::string> tenant_id) {
  using K = EdgeWriteErrorKinds;
  if (auto ok = require_store_tenant(kDerivesFromEdgeModel, tenant_id); !ok) {
    co_return Err(EdgeWriteError(K::Framework{std::move(ok).error()}));
  }
  // Artifact is checked before endpoint, so when both are bad the error names only "artifact".
  if (auto ok = validate_anchor(edge.artifact); !ok) {
    co_return Err(EdgeWriteError(K::AnchorRefused{"artifact", std::move(ok).error()}));
  }
  if (auto ok = validate_anchor(edge.endpoint); !ok) {
    co_return Err(EdgeWriteError(K::AnchorRefused{"endpoint", std::move(ok).error()}));
  }
  core::ValueMap record{{"id", core::Value(edge.id)},
                        {"artifact", core::Value(edge.artifact)},
                        {"endpoint", core::Value(edge.endpoint)}};
  // Without an emitter the key is left out of the record altogether, not written as an explicit
  // null.
  if (edge.emitted_by) record.insert("emitted_by", core::Value(*edge.emitted_by));
  express::WriteOptions scope;
  // The tenant may be moved only now, because the check at the top still had to read it.
  scope.tenant_id = std::move(tenant_id);
  std::string model(kDerivesFromEdgeModel);  // named: g++ 12 mishandles temporaries inside a co_await
  auto made = co_await ex->create(std::move(model), std::move(record), std::move(scope));
  if (!made) co_return Err(EdgeWriteError(K::Framework{std::move(made).error()}));
  co_return Result<void, EdgeWriteError>{};
}

std::string_view retrieval_direction_text(RetrievalDirection direction) noexcept {
  return direction == RetrievalDirection::Forward ? "forward" : "reverse";
}

void emit_retrieval_span(const RetrievalSpan& span, const common::trace::SpanContext& parent) {
  const common::trace::Tracer tracer = common::trace::tracer(kRetrievalTracer);
  // Leaves before any attribute string is built, so a lookup costs almost nothing extra when
  // tracing is off.
  if (!tracer.enabled()) return;
  std::vector<common::trace::Attribute> attributes;
  attributes.reserve(5);
  attributes.push_back({"gen_ai.operation.name", std::string("retrieve")});
  attributes.push_back({"gen_ai.system", std::string(kRetrievalTracer)});
  attributes.push_back({"rag.retrieval.direction", std::string(retrieval_direction_text(span.direction))});
  attributes.push_back({"rag.index_key", span.index_key});
  attributes.push_back({"rag.result_count", static_cast<std::int64_t>(span.result_count)});
  auto started = tracer.start_span("retrieve", common::trace::SpanKind::Internal, std::move(attributes), parent);
  // Ended as soon as it is started: the span records that a retrieval happened and what it found,
  // and its duration says nothing about how long the listing took.
  started.end();
}

boost::asio::awaitable<Result<std::vector<DerivesFromEdge>, ZantoriaError>> query_derives_from_edges(
    std::shared_ptr<ZantoriaExpress> ex, std::string column, std::string value, std::optional<std::string> tenant_id,
    common::trace::SpanContext parent) {
  if (auto ok = require_store_tenant(kDerivesFromEdgeModel, tenant_id); !ok) co_return Err(std::move(ok).error());
  // Must be worked out before `column` is moved into the filter below; comparing afterwards would
  // read a moved-from string.
  const RetrievalDirection direction = column == "artifact" ? RetrievalDirection::Forward : RetrievalDirection::Reverse;
  express::ListQuery query;
  // `value` is copied into the filter, not moved, since the span still needs it as its index key.
  query.filters = std::vector<express::FilterCondition>{express::FilterCondition::eq(std::move(column), core::Value(value))};
  std::string model(kDerivesFromEdgeModel);
  express::ReadOptions scope{std::move(tenant_id)};
  auto rows = co_await ex->list(std::move(model), std::move(query), std::move(scope));
  if (!rows) co_return Err(std::move(rows).error());
  std::vector<DerivesFromEdge> edges;
  edges.reserve(rows->size());
  // No row is dropped, so the span's count equals the number of rows listed, even where a
  // malformed row became an edge with empty fields.
  for (const auto& row : *rows) edges.push_back(DerivesFromEdge::from_row(row));
  rows->clear();
  emit_retrieval_span({std::move(value), edges.size(), direction}, parent);
  co_return edges;
}

boost::asio::awaitable<Result<std::vector<DerivesFromEdge>, ZantoriaError>> provenance_of(
    std::shared_ptr<ZantoriaExpress> ex, std::string artifact, std::optional<std::string> tenant_id,
    common::trace::SpanContext parent) {
  // Not a coroutine itself: it moves its arguments into the query's frame and hands back that
  // awaitable, so nothing refers to this call's locals once it returns.
  return query_derives_from_edges(std::move(ex), "artifact", std::move(artifact), std::move(tenant_id), parent);
}

boost::asio::awaitable<Result<std::vector<DerivesFromEdge>, ZantoriaError>> derived_from_endpoint(
    std::shared_ptr<ZantoriaExpress> ex, std::string endpoint, std::optional<std::string> tenant_id,
    common::trace::SpanContext parent) {
  return query_derives_from_edges(std::move(ex), "endpoint", std::move(endpoint), std::move(tenant_id), parent);
}

}  // namespace quorvel::zantoria::provenance
