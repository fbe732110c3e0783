// Derives-from edges: one artifact derived from one provenance source, both
// ends anchors (anchors.hpp). Written one at a time, read by either end
// under one tenant, and every answered query shows up in traces as one span
// "retrieve" of the tracer "quorvel_rag_provenance".
//
//   co_await persist_derives_from_edge(ex, {"e1", "§5.7 Tenancy", "docs/a.md#Intro"}, "acme");
//   auto edges = co_await provenance_of(ex, "§5.7 Tenancy", "acme");   // forward
//   auto users = co_await derived_from_endpoint(ex, "docs/a.md#Intro", "acme");  // reverse
//
// The span's parent is the caller's span context, passed explicitly (a
// coroutine has no thread of its own); without one, the thread's current
// context. Without an installed tracer provider no span is made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "common/trace/tracer.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/provenance/anchors.hpp"

namespace quorvel::zantoria {
class ZantoriaExpress;
}

namespace quorvel::zantoria::provenance {

inline constexpr std::string_view kDerivesFromEdgeModel = "DerivesFromEdge";
inline constexpr std::string_view kRetrievalTracer = "quorvel_rag_provenance";

struct DerivesFromEdge {
  std::string id;        // opaque, the primary key
  std::string artifact;  // the derived artifact's anchor
  std::string endpoint;  // one source's anchor
  std::optional<std::string> emitted_by;  // run and step of the emitting tool

  // Never refuses a row: a missing or non-text id, artifact or endpoint
  // reads as the empty text, and emitted_by is present only for a text.
  static DerivesFromEdge from_row(const core::ValueMap& row);
  friend bool operator==(const DerivesFromEdge&, const DerivesFromEdge&) = default;
};

struct EdgeWriteErrorKinds {
  enum class Kind : std::uint8_t { AnchorRefused, Framework };
  struct AnchorRefused {
    std::string_view field;  // "artifact" or "endpoint"
    AnchorError error;
  };
  struct Framework {
    ZantoriaError error;
  };
  using Detail = std::variant<AnchorRefused, Framework>;
  static constexpr std::string_view kKindNames[] = {"AnchorRefused", "Framework"};
};

// Why an edge was not stored.
class EdgeWriteError : public common::ErrorBase<EdgeWriteErrorKinds> {
 public:
  explicit EdgeWriteError(Detail detail) : ErrorBase(std::move(detail)) {}
  // "<field>: <anchor text>", or the framework error's own text.
  std::string to_string() const;
};

// The tenant first (TenantRequired naming DerivesFromEdge), then the
// artifact's and the endpoint's anchors, and only then one create under the
// tenant with id, artifact, endpoint and emitted_by (when given) exactly as
// passed; a refusal stores nothing. Validation on; the stored record is
// dropped.
boost::asio::awaitable<Result<void, EdgeWriteError>> persist_derives_from_edge(std::shared_ptr<ZantoriaExpress> ex,
                                                                                DerivesFromEdge edge,
                                                                                std::optional<std::string> tenant_id);

enum class RetrievalDirection : std::uint8_t { Forward, Reverse };
std::string_view retrieval_direction_text(RetrievalDirection direction) noexcept;  // "forward", "reverse"

// What one answered query reports to the tracer.
struct RetrievalSpan {
  std::string index_key;
  std::uint64_t result_count = 0;
  RetrievalDirection direction = RetrievalDirection::Forward;
};

// One ended span "retrieve", kind internal, under `parent` (else the
// thread's current context), with gen_ai.operation.name, gen_ai.system,
// rag.retrieval.direction, rag.index_key and rag.result_count in that order.
void emit_retrieval_span(const RetrievalSpan& span, const common::trace::SpanContext& parent = {});

// The tenant's edges whose `column` equals `value` exactly, in the order the
// database gives them, through one listing; then one span (forward for
// "artifact", reverse otherwise). A failure (TenantRequired before any
// statement, "model not registered: DerivesFromEdge", a database error)
// comes back unchanged and emits no span.
boost::asio::awaitable<Result<std::vector<DerivesFromEdge>, ZantoriaError>> query_derives_from_edges(
    std::shared_ptr<ZantoriaExpress> ex, std::string column, std::string value, std::optional<std::string> tenant_id,
    common::trace::SpanContext parent = {});

// Where did `artifact` come from: the edges whose artifact it is.
boost::asio::awaitable<Result<std::vector<DerivesFromEdge>, ZantoriaError>> provenance_of(
    std::shared_ptr<ZantoriaExpress> ex, std::string artifact, std::optional<std::string> tenant_id,
    common::trace::SpanContext parent = {});
// What derives from `endpoint`: the edges whose endpoint it is.
boost::asio::awaitable<Result<std::vector<DerivesFromEdge>, ZantoriaError>> derived_from_endpoint(
    std::shared_ptr<ZantoriaExpress> ex, std::string endpoint, std::optional<std::string> tenant_id,
    common::trace::SpanContext parent = {});

}  // namespace quorvel::zantoria::provenance
