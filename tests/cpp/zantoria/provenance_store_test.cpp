// The provenance store on SQLite and the test PostgreSQL: the migration of
// the seven tables and the prepared models' policy overrides, derives-from
// edges with their spans and tenant isolation, the overlap aggregation and
// the activation report over stored rows, and eight threads writing and
// querying edges for two tenants.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "common/trace/tracer.hpp"
#include "common/uuid.hpp"
#include "express_test_util.hpp"
#include "zantoria/migration/manager.hpp"
#include "zantoria/provenance/activation_overlap.hpp"
#include "zantoria/provenance/activation_report.hpp"
#include "zantoria/provenance/edges.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {
namespace {

using core::Value;
using core::ValueMap;
using zantoria::testing::run_on;
namespace trace = common::trace;

// Runs each test once per backend. `url_` decides where the helpers connect, and an empty one
// means that no PostgreSQL server is configured, which tests must check before connecting.
class ProvenanceDb : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      url_ = "sqlite::memory:";
      return;
    }
    // Without a configured server `url_` stays empty and the decision to skip is left to
    // `require_server`. With one, the test gets a fresh schema, so rows from other tests cannot
    // appear in its results.
    const std::string base = quorvel::testing::postgres_base_url();
    if (!base.empty()) url_ = quorvel::testing::fresh_schema_url(base);
  }
  // The tracer provider is global to the process. Resetting it here also covers tests that leave
  // early through an ASSERT, whose exporter would otherwise go on receiving spans from later
  // tests.
  void TearDown() override { trace::set_tracer_provider(nullptr); }

  bool require_server() {
    if (!url_.empty()) return true;
    // In CI a missing server is a failure and not just a skip, so lost PostgreSQL coverage cannot
    // go unnoticed.
    if (quorvel::testing::in_ci()) ADD_FAILURE() << "QUORVEL_TEST_POSTGRES_URL is not set in CI";
    return false;
  }
  // An express object without the store's models.
  std::shared_ptr<ZantoriaExpress> bare(std::optional<PoolSize> size = std::nullopt) {
    // Each call makes another connection to the same URL. Tests use this to put an object without
    // registered models beside a complete store.
    return zantoria::testing::connect_express(io_, url_, size);
  }
  // An express object with the seven models registered and their tables.
  std::shared_ptr<ZantoriaExpress> store(std::optional<PoolSize> size = std::nullopt) {
    auto ex = bare(size);
    // A failed connection is handed back as null for the caller's ASSERT to catch; going on would
    // dereference it.
    if (!ex) return ex;
    // Registration has to precede `create_tables`, which creates tables for the models registered
    // on the handle.
    auto registered = provenance_models::register_rag_provenance_models(*ex->handle());
    EXPECT_TRUE(registered) << (registered ? "" : registered.error().to_string());
    auto made = run_on(io_, ex->create_tables());
    EXPECT_TRUE(made) << (made ? "" : made.error().to_string());
    return ex;
  }
  // Call this after the setup writes and just before the operations under test, so the exported
  // spans can be counted exactly. The provider and the caller share the exporter, so the caller
  // can read it later.
  std::shared_ptr<trace::InMemorySpanExporter> install_exporter() {
    auto exporter = std::make_shared<trace::InMemorySpanExporter>();
    trace::set_tracer_provider(std::make_shared<trace::TracerProvider>(exporter));
    return exporter;
  }
  // The tenant travels in the call options and not in the row. A failed ASSERT returns from this
  // helper only: the test continues with the row missing.
  void put(ZantoriaExpress& ex, const std::string& model, ValueMap row, const std::string& tenant) {
    auto made = run_on(io_, ex.create(model, std::move(row), {.tenant_id = tenant}));
    ASSERT_TRUE(made) << model << ": " << made.error().to_string();
  }
  void put_artifact_event(ZantoriaExpress& ex, const std::string& tenant, const std::string& artifact,
                          const std::string& type, const std::string& tier, Value agent) {
    // Every event names the same source file, and tenant, file and line together must be unique,
    // so the line number has to differ on each call. Being static, the counter runs on across
    // tests and backends; its values are unique but not predictable within a test.
    static std::atomic<std::int64_t> line{0};
    // The agent is passed as a Value so that a test can store null for an unattributed event, or
    // an empty string, which the overlap test shows is treated differently.
    put(ex, "ArtifactActivationEvent",
        ValueMap{{"id", Value(common::uuid_v4())},
                 {"artifact_type", Value(type)},
                 {"artifact_id", Value(artifact)},
                 {"agent_id", std::move(agent)},
                 {"session_id", Value("s1")},
                 {"timestamp", Value("2026-01-02T03:04:05+00:00")},
                 {"activation_schema_version", Value(std::int64_t{1})},
                 {"event_type", Value("activation")},
                 {"lifecycle_moment", Value("invoked")},
                 {"observation_tier", Value(tier)},
                 {"producer", Value("test")},
                 {"source_file", Value("events.jsonl")},
                 {"source_line", Value(++line)}},
        tenant);
  }
  void put_index_event(ZantoriaExpress& ex, const std::string& tenant, const std::string& key,
                       const std::string& agent, Value incorporated) {
    // `incorporated` has three states: true, false, and null for a retrieval nobody has judged.
    // The report depends on null being kept apart from false.
    put(ex, "RagIndexActivationEvent",
        ValueMap{{"id", Value(common::uuid_v4())},
                 {"index_key", Value(key)},
                 {"agent_id", Value(agent)},
                 {"session_id", Value("s1")},
                 {"timestamp", Value("2026-01-02T03:04:05+00:00")},
                 {"incorporated", std::move(incorporated)}},
        tenant);
  }
  void put_index_entry(ZantoriaExpress& ex, const std::string& tenant, const std::string& id) {
    // The id doubles as the index key: the report matches it against the `index_key` of stored
    // index events to tell declared clusters from undeclared ones.
    put(ex, "IndexEntry",
        ValueMap{{"id", Value(id)},
                 {"description", Value("about " + id)},
                 {"chunk_refs", Value("[]")},
                 {"accountability_anchors", Value("[]")},
                 {"coverage_status", Value("full")},
                 {"classification", Value("public")},
                 {"owning_level", Value("team")},
                 {"cascade_scope", Value("scoped")},
                 {"distill_session", Value("d1")}},
        tenant);
  }

  boost::asio::io_context io_;
  std::string url_;
};

// A macro and not a function, because GTEST_SKIP returns from the function that contains it and so
// has to expand inside the test body. It must come before the first connection, as `url_` may be
// empty.
#define QV_PROVENANCE_SERVER() \
  if (!require_server()) GTEST_SKIP() << "QUORVEL_TEST_POSTGRES_URL is not set"

// Generates the migration on an empty database with no models registered, applies it, reads
// through the new tables, and then generates again to show that existing tables count as up to
// date.
TEST_P(ProvenanceDb, MigrationCreatesTheSevenTablesOnce) {
  QV_PROVENANCE_SERVER();
  auto ex = bare();
  ASSERT_TRUE(ex);
  const std::shared_ptr<Zantoria> db = ex->handle();
  auto m = run_on(io_, generate_rag_provenance_migration(db));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(db->models().empty()) << "generation registered models";
  std::size_t creates = 0;
  // Adds one for each statement containing CREATE TABLE, so other statements in the migration do
  // not disturb the count.
  for (const auto& sql : m->up_sql) creates += sql.find("CREATE TABLE") != std::string::npos;
  EXPECT_EQ(creates, 7u);
  const migration::MigrationManager manager;
  auto applied = run_on(io_, manager.apply(*m, db));
  ASSERT_TRUE(applied) << applied.error().to_string();

  // The tables answer the store's reads once the models are registered.
  ASSERT_TRUE(provenance_models::register_rag_provenance_models(*db));
  // Listing every model checks that the migrated tables have the names and columns the registered
  // models expect, not merely that seven tables exist.
  for (const auto& model : rag_provenance_models()) {
    auto rows = run_on(io_, ex->list(model.name, express::ListQuery{}, {.tenant_id = std::string("acme")}));
    ASSERT_TRUE(rows) << model.name << ": " << rows.error().to_string();
    EXPECT_TRUE(rows->empty());
  }
  // With nothing left to change, generation answers with a Migration error and not with an empty
  // migration, so callers must treat this message as the "already current" case.
  auto again = run_on(io_, generate_rag_provenance_migration(db));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ZantoriaError::Kind::Migration);
  EXPECT_EQ(again.error().to_string(), "migration failed: no schema differences found — nothing to migrate");
  zantoria::testing::close_express(io_, *ex);
}

TEST_P(ProvenanceDb, PolicyOverridesThePreparedModelsOnly) {
  QV_PROVENANCE_SERVER();
  auto ex = bare();
  ASSERT_TRUE(ex);
  // The override for `created_at` shows that auto-managed fields, which have no classification of
  // their own, can be given one too. The policy must be set before the models are prepared.
  DeploymentClassificationPolicy policy;
  policy.set("Chunk", "content", PolicyEntry{DataClassification::PII});
  policy.set("IndexEntry", "created_at", PolicyEntry{DataClassification::Internal});
  policy.set("Embedding", "space", PolicyEntry{DataClassification::Sensitive});
  ex->handle()->set_classification_policy(policy);
  auto prepared = prepared_rag_provenance_models(*ex->handle());
  ASSERT_TRUE(prepared);
  ASSERT_EQ(prepared->size(), 7u);
  // Looks up by position, with 0 for IndexEntry, 1 for Chunk and 2 for Embedding, and dereferences
  // the result unchecked, so the field name must exist. The explicit reference return type avoids
  // copying the field.
  const auto field_of = [&](std::size_t model, std::string_view field) -> const FieldDef& {
    return *(*prepared)[model]->field_by_name(field);
  };
  EXPECT_EQ(field_of(1, "content").effective_classification, DataClassification::PII);
  // A field the policy does not mention has no effective classification; its declared Public is
  // not copied over.
  EXPECT_EQ(field_of(1, "index_key").effective_classification, std::nullopt);
  EXPECT_EQ(field_of(0, "created_at").effective_classification, DataClassification::Internal);
  EXPECT_EQ(field_of(2, "space").effective_classification, DataClassification::Sensitive);
  for (const auto& m : *prepared) EXPECT_EQ(m->dialect, ex->handle()->dialect()) << m->name;
  // A newly built list still has the declared values and no effective ones: the policy acts on the
  // prepared models and leaves the definitions alone.
  const auto definitions = rag_provenance_models();
  EXPECT_EQ(definitions[1].field_by_name("content")->classification, DataClassification::Public);
  EXPECT_EQ(definitions[1].field_by_name("content")->effective_classification, std::nullopt);
  EXPECT_TRUE(ex->handle()->models().empty());
  zantoria::testing::close_express(io_, *ex);
}

TEST_P(ProvenanceDb, EdgesByEitherEndUnderOneTenantWithSpans) {
  QV_PROVENANCE_SERVER();
  auto ex = store();
  ASSERT_TRUE(ex);
  const std::string art = "docs/a.md#Intro";
  // e1 and e2 share an artifact while e1 and e3 share an endpoint, so the forward query must
  // return e1 and e2 and the reverse query e1 and e3. Either query ignoring its filter would
  // return all three.
  const std::vector<DerivesFromEdge> acme = {{"e1", art, "§5.7 Tenancy", std::string("run-1/step-1")},
                                             {"e2", art, "store::Ledger:42", std::nullopt},
                                             {"e3", "other::thing", "§5.7 Tenancy", std::nullopt}};
  for (const auto& e : acme) {
    auto ok = run_on(io_, persist_derives_from_edge(ex, e, std::string("acme")));
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  // The same artifact text under another tenant: if tenant filtering failed, x1 would turn up in
  // acme's forward result.
  ASSERT_TRUE(run_on(io_, persist_derives_from_edge(ex, {"x1", art, "§9", std::nullopt}, std::string("globex"))));

  // Installed after the writes, so only spans from here on are recorded.
  auto exporter = install_exporter();
  // This span is still open when the exporter is read below, so it is not one of the four exported
  // spans.
  auto parent_span = trace::tracer("caller").start_span("request", trace::SpanKind::Server);
  const trace::SpanContext parent = parent_span.context();
  auto forward = run_on(io_, provenance_of(ex, art, std::string("acme"), parent));
  ASSERT_TRUE(forward) << forward.error().to_string();
  EXPECT_EQ(*forward, (std::vector<DerivesFromEdge>{acme[0], acme[1]}));
  auto reverse = run_on(io_, derived_from_endpoint(ex, "§5.7 Tenancy", std::string("acme")));
  ASSERT_TRUE(reverse);
  EXPECT_EQ(*reverse, (std::vector<DerivesFromEdge>{acme[0], acme[2]}));
  auto other = run_on(io_, provenance_of(ex, art, std::string("globex")));
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ(other->front().id, "x1");
  // An unknown artifact is an empty success and not an error, and it still leaves a span, with a
  // result count of 0.
  auto none = run_on(io_, provenance_of(ex, "nothing::here", std::string("acme")));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Refused queries: no span.
  for (const char* blank : {"", "  "}) {
    auto refused = run_on(io_, provenance_of(ex, art, std::string(blank)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ZantoriaError::Kind::TenantRequired);
    EXPECT_NE(refused.error().to_string().find("DerivesFromEdge"), std::string::npos);
  }
  // With a valid tenant but no registered model the query gets past the tenant check and fails
  // with NotFound instead.
  auto unregistered = bare();
  auto not_found = run_on(io_, derived_from_endpoint(unregistered, "§1", std::string("acme")));
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().kind(), ZantoriaError::Kind::NotFound);
  EXPECT_NE(not_found.error().to_string().find("model not registered: DerivesFromEdge"), std::string::npos);

  const auto spans = exporter->spans();
  // One span for each successful query, in call order: forward for acme, reverse, forward for
  // globex, and the empty one. The two blank tenants and the unregistered model add none.
  ASSERT_EQ(spans.size(), 4u);
  // Flattens the attributes to "key=value" in their stored order, so the comparison below fixes
  // the order as well as the content.
  const auto attrs = [](const trace::SpanData& s) {
    std::vector<std::string> out;
    for (const auto& a : s.attributes) {
      out.push_back(a.key + "=" +
                    std::visit([](const auto& v) -> std::string {
                      // The choice is made at compile time because std::to_string has no overload
                      // for strings; an ordinary `if` would not compile for the text alternative.
                      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                        return v;
                      } else {
                        return std::to_string(v);
                      }
                    }, a.value));
    }
    return out;
  };
  EXPECT_EQ(attrs(spans[0]), (std::vector<std::string>{"gen_ai.operation.name=retrieve",
                                                       "gen_ai.system=quorvel_rag_provenance",
                                                       "rag.retrieval.direction=forward", "rag.index_key=" + art,
                                                       "rag.result_count=2"}));
  // The flattened text cannot tell the number 2 from the string "2", so the stored type is checked
  // separately.
  EXPECT_TRUE(std::holds_alternative<std::int64_t>(*spans[0].attribute("rag.result_count")));
  EXPECT_EQ(spans[0].name, "retrieve");
  EXPECT_EQ(spans[0].scope, "quorvel_rag_provenance");
  EXPECT_EQ(spans[0].kind, trace::SpanKind::Internal);
  EXPECT_EQ(spans[0].parent, parent) << "the caller's span context is the parent";
  // Positions 2 and 4 are the direction and the result count, as the full list for the first span
  // establishes.
  EXPECT_EQ(spans[1].attributes[2].value, trace::AttributeValue(std::string("reverse")));
  // No context was passed to this query, so its span is a root, although the "request" span is
  // still open.
  EXPECT_FALSE(spans[1].parent.valid());
  EXPECT_EQ(spans[3].attributes[4].value, trace::AttributeValue(std::int64_t{0}));
  zantoria::testing::close_express(io_, *unregistered);
  zantoria::testing::close_express(io_, *ex);
}

TEST_P(ProvenanceDb, RefusedEdgesStoreNothing) {
  QV_PROVENANCE_SERVER();
  auto ex = store();
  ASSERT_TRUE(ex);
  struct Case {
    DerivesFromEdge edge;
    std::string_view field;
    AnchorErrorKinds::Kind kind;
  };
  // Each case has one bad end, and `field` says which. The artifact is bad in r1 and r3, the
  // endpoint in r2 and r4. A line number after a file path is refused, while "store::Ledger:42" in
  // the test above is accepted.
  const Case cases[] = {
      {{"r1", "   ", "§1", std::nullopt}, "artifact", AnchorErrorKinds::Kind::Empty},
      {{"r2", "§1", "kp://mesh/node", std::nullopt}, "endpoint", AnchorErrorKinds::Kind::MeshTuple},
      {{"r3", "docs/a.md:12", "notes.md", std::nullopt}, "artifact", AnchorErrorKinds::Kind::BareLineNumber},
      {{"r4", "§1", "notes.md", std::nullopt}, "endpoint", AnchorErrorKinds::Kind::NotGrepStable},
  };
  for (const auto& c : cases) {
    auto r = run_on(io_, persist_derives_from_edge(ex, c.edge, std::string("acme")));
    ASSERT_FALSE(r) << c.edge.id;
    ASSERT_EQ(r.error().kind(), EdgeWriteErrorKinds::Kind::AnchorRefused);
    // The write error has two layers: the outer one names the refused end, the inner one holds the
    // reason. The message begins with the field name for the same reason.
    const auto& refused = std::get<EdgeWriteErrorKinds::AnchorRefused>(r.error().detail());
    EXPECT_EQ(refused.field, c.field) << c.edge.id;
    EXPECT_EQ(refused.error.kind(), c.kind) << c.edge.id;
    EXPECT_TRUE(r.error().to_string().starts_with(std::string(c.field) + ": derives_from anchor"));
  }
  // Both anchors are valid here, so the blank tenant is the only cause. It arrives as the
  // Framework kind, whose text is passed on unchanged.
  auto blank = run_on(io_, persist_derives_from_edge(ex, {"r5", "§1", "§2", std::nullopt}, std::string(" ")));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), std::get<EdgeWriteErrorKinds::Framework>(blank.error().detail()).error.to_string());
  EXPECT_NE(blank.error().to_string().find("DerivesFromEdge"), std::string::npos);
  auto absent = run_on(io_, persist_derives_from_edge(ex, {"r6", "§1", "§2", std::nullopt}, std::nullopt));
  ASSERT_FALSE(absent);

  // These four texts reach every refused edge by at least one end; r3, for example, is found
  // through its endpoint "notes.md". A row written before its anchors were checked would show up
  // here.
  for (const std::string end : {"§1", "§2", "notes.md", "kp://mesh/node"}) {
    EXPECT_TRUE(run_on(io_, provenance_of(ex, end, std::string("acme")))->empty()) << end;
    EXPECT_TRUE(run_on(io_, derived_from_endpoint(ex, end, std::string("acme")))->empty()) << end;
  }
  // Stored as given, untrimmed, and matched exactly.
  ASSERT_TRUE(run_on(io_, persist_derives_from_edge(ex, {"ok", " §5.7 Tenancy ", "§2", std::nullopt},
                                                   std::string("acme"))));
  // The surrounding spaces are part of the stored text, so the lookup succeeds only with them, and
  // the trimmed form finds nothing.
  EXPECT_EQ(run_on(io_, provenance_of(ex, " §5.7 Tenancy ", std::string("acme")))->size(), 1u);
  EXPECT_TRUE(run_on(io_, provenance_of(ex, "§5.7 Tenancy", std::string("acme")))->empty());
  // The same id again is the database's refusal, passed through.
  auto dup = run_on(io_, persist_derives_from_edge(ex, {"ok", "§3", "§4", std::nullopt}, std::string("acme")));
  // Both anchors are new and valid, so only the repeated id can cause this refusal. It comes back
  // as Framework and not as an anchor refusal.
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), EdgeWriteErrorKinds::Kind::Framework);
  zantoria::testing::close_express(io_, *ex);
}

TEST_P(ProvenanceDb, OverlapOfStoredEvents) {
  QV_PROVENANCE_SERVER();
  auto ex = store();
  ASSERT_TRUE(ex);
  // A store without events gives an empty list and no error.
  EXPECT_TRUE(run_on(io_, aggregate_artifact_activation_overlap(ex, std::string("acme"), 2))->empty());
  // For acme, k1 has agents a, a and b, which is two distinct; k0 has only a null agent, which
  // counts as none; B has an empty string, which does count as one agent. The globex rows reuse
  // the key k1 to expose any mixing of tenants.
  put_artifact_event(*ex, "acme", "k1", "skill", "observed", Value("a"));
  put_artifact_event(*ex, "acme", "k1", "skill", "observed", Value("a"));
  put_artifact_event(*ex, "acme", "k1", "skill", "observed", Value("b"));
  put_artifact_event(*ex, "acme", "k0", "skill", "observed", Value());
  put_artifact_event(*ex, "acme", "B", "rule", "observed", Value(""));
  put_artifact_event(*ex, "globex", "k1", "skill", "observed", Value("c"));
  put_artifact_event(*ex, "globex", "k1", "skill", "observed", Value("d"));
  put_artifact_event(*ex, "globex", "k1", "skill", "observed", Value("e"));
  auto two = run_on(io_, aggregate_artifact_activation_overlap(ex, std::string("acme"), 2));
  ASSERT_TRUE(two) << two.error().to_string();
  // Results are ordered by key, with the uppercase "B" ahead of "k0". The last argument is the
  // highest count still called Some: two agents against a limit of 2 is Some.
  EXPECT_EQ(*two, (std::vector<ActivationOverlap>{{"B", 1, OverlapBucket::OneAgent},
                                                  {"k0", 0, OverlapBucket::ActivatedUnattributed},
                                                  {"k1", 2, OverlapBucket::Some}}));
  auto one = run_on(io_, aggregate_artifact_activation_overlap(ex, std::string("acme"), 1));
  // The same two agents against a limit of 1 become Many; the count itself does not change.
  EXPECT_EQ(one->back(), (ActivationOverlap{"k1", 2, OverlapBucket::Many}));
  auto other = run_on(io_, aggregate_artifact_activation_overlap(ex, std::string("globex"), 2));
  EXPECT_EQ(*other, (std::vector<ActivationOverlap>{{"k1", 3, OverlapBucket::Many}}));

  put_index_event(*ex, "acme", "idx", "a", Value());
  put_index_event(*ex, "acme", "idx", "b", Value(true));
  // Whether a retrieval was judged plays no part here: the null and the true event each contribute
  // their agent.
  EXPECT_EQ(*run_on(io_, aggregate_index_activation_overlap(ex, std::string("acme"), 5)),
            (std::vector<ActivationOverlap>{{"idx", 2, OverlapBucket::Some}}));

  // A blank tenant is refused before the database, so even a connection
  // without the models answers TenantRequired rather than NotFound.
  auto unregistered = bare();
  // Both functions have the same signature, so one loop can call them through pointers. The tenant
  // is a space and a tab, which must count as blank.
  for (auto* call : {&aggregate_index_activation_overlap, &aggregate_artifact_activation_overlap}) {
    auto r = run_on(io_, (*call)(unregistered, std::string(" \t"), 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::TenantRequired);
  }
  auto named = run_on(io_, aggregate_index_activation_overlap(unregistered, std::nullopt, 2));
  EXPECT_NE(named.error().to_string().find("RagIndexActivationEvent"), std::string::npos);
  // Same connection, now with a usable tenant: the answer changes to NotFound, which confirms that
  // the tenant check runs before the model lookup.
  auto missing = run_on(io_, aggregate_index_activation_overlap(unregistered, std::string("acme"), 2));
  EXPECT_EQ(missing.error().kind(), ZantoriaError::Kind::NotFound);
  zantoria::testing::close_express(io_, *unregistered);
  zantoria::testing::close_express(io_, *ex);
}

TEST_P(ProvenanceDb, ActivationReportOfStoredRows) {
  QV_PROVENANCE_SERVER();
  auto ex = store();
  ASSERT_TRUE(ex);
  // Acme declares two clusters. declared-busy gets three agents, declared-quiet gets no event from
  // acme, and "stray" has an event but no declaration. The globex event on declared-quiet is there
  // to catch a missing tenant filter.
  put_index_entry(*ex, "acme", "declared-quiet");
  put_index_entry(*ex, "acme", "declared-busy");
  put_index_entry(*ex, "globex", "theirs");
  put_index_event(*ex, "acme", "declared-busy", "a", Value(false));
  put_index_event(*ex, "acme", "declared-busy", "b", Value(false));
  put_index_event(*ex, "acme", "declared-busy", "c", Value());
  put_index_event(*ex, "acme", "stray", "a", Value(true));
  put_index_event(*ex, "globex", "declared-quiet", "z", Value(true));
  put_artifact_event(*ex, "acme", "helper", "skill", "self-reported", Value("a"));
  put_artifact_event(*ex, "acme", "helper", "skill", "observed", Value());

  // The sink must be in place before the render, whose single log record is checked below.
  auto log = common::log::CaptureSink::install();
  auto r = run_on(io_, render_activation_report(ex, std::string("acme"), "weekly", 2));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->scope_label, "weekly");
  ASSERT_EQ(r->indexes.size(), 2u);
  EXPECT_EQ(r->indexes[0].index_key, "declared-busy");
  // Agents a, b and c make three, above the limit of 2, hence Many.
  EXPECT_EQ(r->indexes[0].distinct_agent_count, 3u);
  EXPECT_EQ(r->indexes[0].bucket, ActivationBucket::Many);
  // Two events were judged false and one was left null. The unjudged one keeps the cluster from
  // being reported as judged and not incorporated.
  EXPECT_EQ(r->indexes[0].incorporation, IncorporationState::RetrievedUnjudged);
  EXPECT_EQ(r->indexes[1].index_key, "declared-quiet");
  EXPECT_EQ(r->indexes[1].bucket, ActivationBucket::NotActivated) << "another tenant's events leaked in";
  EXPECT_EQ(r->indexes[1].annotation,
            "This cluster is in the index but no agent has ever retrieved it. There was nothing to judge.");
  EXPECT_EQ(r->indexes_not_activated, 1u);
  ASSERT_EQ(r->undeclared_index_activations.size(), 1u);
  // An event whose key has no index entry is reported in a separate list; it is neither dropped
  // nor mixed in with the declared clusters.
  EXPECT_EQ(r->undeclared_index_activations[0].index_key, "stray");
  EXPECT_EQ(r->undeclared_index_activations[0].incorporation, IncorporationState::Incorporated);
  // The two rows share the id "helper" but differ in observation tier, and each tier gets its own
  // report line. The observed one had a null agent, which leads to the unattributed wording.
  ASSERT_EQ(r->artifacts.size(), 2u);
  EXPECT_EQ(r->artifacts[0].observation_tier, ObservationTier::Observed);
  EXPECT_EQ(r->artifacts[0].annotation,
            "This skill was observed in use, but no individual agent could be attributed (session-level activity "
            "only).");
  EXPECT_EQ(log->find("rendered activation report").size(), 1u);

  // A judgement outside the vocabulary fails the whole render.
  put_artifact_event(*ex, "acme", "helper", "rule", "observed", Value("a"));
  // The row just added gives "helper" the type `rule` where earlier rows say `skill`. The report
  // does not choose between them: the call returns an error and no partial result.
  auto conflict = run_on(io_, render_activation_report(ex, std::string("acme"), "weekly", 2));
  ASSERT_FALSE(conflict);
  EXPECT_NE(conflict.error().to_string().find("conflicting artifact_type `skill` vs `rule`"), std::string::npos);

  auto unregistered = bare();
  // No models are registered here either, so TenantRequired shows that the blank tenant is refused
  // before any lookup. The error names IndexEntry.
  auto blank = run_on(io_, render_activation_report(unregistered, std::string("  "), "weekly", 2));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), ZantoriaError::Kind::TenantRequired);
  EXPECT_NE(blank.error().to_string().find("IndexEntry"), std::string::npos);
  zantoria::testing::close_express(io_, *unregistered);
  zantoria::testing::close_express(io_, *ex);
}

// The parameter itself becomes the suffix of the test name, so a new backend string may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, ProvenanceDb, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// Eight threads, each with its own io_context, write edges under two
// tenants whose artifacts share their texts; after every write a thread
// reads its artifact back and must see exactly its own edges so far (in
// whatever order the server gives; the listing asks for none). Every
// successful query leaves one span, a refused one none.
TEST(ProvenanceReliability, EightTasksTwoTenantsOnPostgres) {
  QV_REQUIRE_POSTGRES(base);
  const std::string url = quorvel::testing::fresh_schema_url(base);
  boost::asio::io_context setup;
  // One pooled connection per thread, matching the eight tasks started below.
  auto ex = zantoria::testing::connect_express(setup, url, PoolSize::fixed(8));
  ASSERT_TRUE(ex);
  ASSERT_TRUE(provenance_models::register_rag_provenance_models(*ex->handle()));
  ASSERT_TRUE(run_on(setup, ex->create_tables()));
  // Installed after the tables are made and before any thread starts: the provider is shared by
  // the whole process, and the span count at the end has to cover exactly the threads' queries.
  auto exporter = std::make_shared<trace::InMemorySpanExporter>();
  trace::set_tracer_provider(std::make_shared<trace::TracerProvider>(exporter));

  constexpr int kTasks = 8;
  constexpr int kEdges = 12;
  std::atomic<int> queries{0};
  std::atomic<int> refusals{0};
  std::mutex mu;
  std::vector<std::string> problems;
  std::vector<std::thread> threads;
  for (int t = 0; t < kTasks; ++t) {
    // `t` is captured by value because the loop goes on changing it. Everything else is captured
    // by reference and stays valid because the threads are joined in this scope.
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      // Threads 0 and 1 both use "§shared 0", one as "even" and the other as "odd". Within a
      // tenant no two threads share an artifact, so any foreign edge a thread sees must have come
      // from the other tenant.
      const std::string tenant = t % 2 == 0 ? "even" : "odd";
      const std::string artifact = "§shared " + std::to_string(t / 2);  // same text in both tenants
      std::vector<std::string> written;
      // Problems are gathered under a lock and reported after the join. The lambda returns void,
      // so `return note(...)` also ends the thread at its first problem.
      const auto note = [&](std::string what) {
        std::lock_guard lock(mu);
        problems.push_back("task " + std::to_string(t) + ": " + std::move(what));
      };
      for (int k = 0; k < kEdges; ++k) {
        const std::string id = "e-" + std::to_string(t) + "-" + std::to_string(k);
        auto ok = run_on(io, persist_derives_from_edge(ex, {id, artifact, "src::step_" + std::to_string(k) + "(", std::nullopt},
                                                       tenant));
        if (!ok) return note("write " + id + ": " + ok.error().to_string());
        written.push_back(id);
        auto edges = run_on(io, provenance_of(ex, artifact, tenant));
        if (!edges) return note("query: " + edges.error().to_string());
        ++queries;
        // The listing asks for no order, and concurrent writers make the
        // server's order differ from the write order: compare as sets.
        std::vector<std::string> ids;
        for (const auto& e : *edges) ids.push_back(e.id);
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> own = written;
        std::sort(own.begin(), own.end());
        if (ids != own) return note("after " + id + " saw " + std::to_string(ids.size()) + " edges, not exactly its own");
        // True for k = 0, 4 and 8, so each thread makes three refused queries among its twelve
        // successful ones.
        if (k % 4 == 0) {
          auto refused = run_on(io, derived_from_endpoint(ex, "src::step_0(", std::string(" ")));
          if (refused) return note("a blank tenant was answered");
          ++refusals;
        }
      }
    });
  }
  // All threads must finish before the provider is cleared and before `problems` and the exporter
  // are read.
  for (auto& th : threads) th.join();
  trace::set_tracer_provider(nullptr);
  for (const auto& p : problems) ADD_FAILURE() << p;
  // 8 × 12 = 96 successful queries. A thread that stopped early leaves the count short, even if
  // its message were overlooked.
  EXPECT_EQ(queries.load(), kTasks * kEdges);
  EXPECT_EQ(refusals.load(), kTasks * 3);
  const auto spans = exporter->spans();
  // The 24 refused queries must not appear, so the span count equals the successful queries alone.
  EXPECT_EQ(spans.size(), static_cast<std::size_t>(queries.load()));
  std::map<std::string, std::vector<std::int64_t>> counts;
  for (const auto& s : spans) {
    // Spans are grouped by artifact text, which the two tenants share, so each group merges the
    // counts seen by one even and one odd thread.
    counts[std::get<std::string>(*s.attribute("rag.index_key"))].push_back(
        std::get<std::int64_t>(*s.attribute("rag.result_count")));
  }
  // Per artifact text, two tenants' threads each saw 1..kEdges.
  for (const auto& [key, seen] : counts) {
    std::vector<std::int64_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int64_t> expected;
    // Each thread sees 1, 2, up to 12 edges, so a merged and sorted group is 1, 1, 2, 2, up to 12,
    // 12. A leak between tenants would put larger numbers in it.
    for (int k = 1; k <= kEdges; ++k) expected.insert(expected.end(), {k, k});
    EXPECT_EQ(sorted, expected) << key;
  }
  // Eight threads in pairs give four artifact texts. This also keeps the loop above from passing
  // simply because there were no groups to check.
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kTasks / 2));
  zantoria::testing::close_express(setup, *ex);
}

}  // namespace
}  // namespace quorvel::zantoria::provenance
