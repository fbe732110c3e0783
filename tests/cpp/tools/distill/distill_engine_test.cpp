// The composed engine: construction checks, distill and stage (ids, the
// landing plan, its refusals), the staged lookup, and the landing of a
// confirmed plan on SQLite and the test PostgreSQL: rows, replays,
// conflicts, anchor merges, embeddings, a store failing at each write, a
// backend killed mid-landing, and concurrent distills and confirms.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "tools/distill/distill_engine.hpp"
#include "provenance_store.hpp"
#include "zantoria/express_test_util.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace quorvel::tools::distill {
namespace {

using core::Value;
using core::ValueMap;
using tamrix::llm::LlmClient;
using zantoria::ZantoriaExpress;
using zantoria::testing::run_on;

// The literals "acme" and "distill-v1" reappear below inside expected ids, rows and messages, such
// as "emb::distill-v1::chunk::...", so changing either constant means changing those strings too.
constexpr std::string_view kTenant = "acme";
constexpr std::string_view kSpace = "distill-v1";

// The content is 30 bytes: "Hello world!" is [0,12), "Second" is [12,18), byte 18 is a space, and
// "part of it." is [19,30). The spans in kReply count on these offsets.
const SourceDoc kDoc{"doc-1", "a.md", "Hello world!Second part of it."};
// Two clusters: k0 backs chunk 0-12 with a.md#Hello, k1 backs two spans.
const std::string kReply =
    R"({"clusters":[{"description":"greeting","anchor":"a.md#Hello","chunks":[[0,12]]},)"
    R"({"description":"the rest","anchor":"a.md#Rest","chunks":[[12,18],[19,30]]}]})";

// With no labels set, chunks and index entries come out as top_secret, so the requester needs that
// clearance or the distill is refused. The session "s" is the prefix of the ingest ids, as in
// "s::ingest::0".
DistillSettings cleared_settings() {
  DistillSettings s;
  s.distill_session = "s";
  s.who_clearance = {"top_secret"};
  return s;
}

// Builds an engine whose distilling LLM is a mock handing out `replies` in order, one per call.
// The embedding client is separate and is a default one unless a test passes its own. A failed
// construction records a test failure and returns null, so a caller that goes on will dereference
// null.
std::unique_ptr<DistillEngine> make_engine(std::shared_ptr<ZantoriaExpress> store, std::vector<std::string> replies,
                                           DistillSettings settings = cleared_settings(),
                                           std::string tenant = std::string(kTenant),
                                           LlmClient embed_client = LlmClient(),
                                           tamrix::llm::EmbedOptions embed_options = {}) {
  // The read side keeps kTenant whatever `tenant` is passed, so passing another tenant makes
  // create() refuse the pair.
  Retriever read_side{std::string(kTenant), std::string(kSpace), std::nullopt, store};
  StoreWriter write_side{store, std::string(kSpace), std::move(embed_client), std::move(embed_options)};
  // The ledger is new for each engine, so ingest numbers start again at 0. That is why several
  // engines over one store can all be confirmed as "s::ingest::0".
  auto engine = DistillEngine::create(std::move(read_side), DistillPass(LlmClient::mock(std::move(replies)), "m"),
                                      std::make_unique<ConfirmLedger>(*governance::Address::parse("D1-R1")),
                                      std::move(write_side), std::move(tenant), std::move(settings));
  EXPECT_TRUE(engine) << (engine ? "" : engine.error().to_string());
  return engine ? std::move(*engine) : nullptr;
}

TEST(DistillEngineTest, CompositionChecks) {
  struct Case {
    std::string tenant;
    std::string writer_space;
    std::string message;
  };
  // The blank tenant also differs from "acme", yet the expected message is the one about
  // emptiness, so that check has to come first. "acme " and "Distill-V1" show that the comparisons
  // neither trim nor fold case.
  const std::vector<Case> cases = {
      {" \t ", "distill-v1", "tenant scope required for retrieval (fail-closed): tenant must be non-empty"},
      {"acme ", "distill-v1",
       "engine/retriever tenant mismatch: the composed engine's write-side tenant does not match the retriever's "
       "read-side tenant (fail-closed \xE2\x80\x94 reconcile them at construction)"},
      {"acme", "Distill-V1", "engine/retriever space mismatch"},
  };
  for (const Case& c : cases) {
    // The store is null on both sides and the LLM clients are default ones: these checks must
    // finish without touching either.
    auto engine = DistillEngine::create({"acme", "distill-v1", std::nullopt, nullptr}, DistillPass(LlmClient(), "m"),
                                        std::make_unique<ConfirmLedger>(*governance::Address::parse("D1-R1")),
                                        {nullptr, c.writer_space, LlmClient(), {}}, c.tenant, {});
    ASSERT_FALSE(engine) << c.tenant;
    EXPECT_NE(engine.error().to_string().find(c.message), std::string::npos) << engine.error().to_string();
  }
}

TEST(DistillEngineTest, DistillStagesAPlanUnderTheNextIngestId) {
  boost::asio::io_context io;
  // Four replies for four distills: the first is not JSON, the second stages number 0, the third
  // passes the pass but has an empty anchor and uses up number 1, the fourth stages number 2.
  auto engine = make_engine(nullptr, {"not json", kReply, R"({"clusters":[{"description":"d","anchor":"",)"
                                                          R"("chunks":[[0,5]]}]})",
                                      kReply});
  EXPECT_TRUE(engine->staged_ids().empty());
  // A failed pass takes no number; a failure after the pass does.
  EXPECT_FALSE(run_on(io, engine->distill({kDoc}, {})));
  auto first = run_on(io, engine->distill({kDoc}, {}));
  ASSERT_TRUE(first) << first.error().to_string();
  auto bad_anchor = run_on(io, engine->distill({kDoc}, {}));
  ASSERT_FALSE(bad_anchor);
  EXPECT_EQ(bad_anchor.error().to_string(),
            "distillation pass failed: accountability anchor ``: derives_from anchor is empty");
  ASSERT_TRUE(run_on(io, engine->distill({kDoc}, {})));
  // The gap is expected: number 1 went to the refused anchor and is not handed out again.
  EXPECT_EQ(engine->staged_ids(), (std::vector<std::string>{"s::ingest::0", "s::ingest::2"}));

  auto plan = engine->staged_landing("s::ingest::0");
  ASSERT_TRUE(plan);
  // Reading a staged plan does not consume it; a second read must give an equal plan.
  EXPECT_EQ(*plan, *engine->staged_landing("s::ingest::0"));
  EXPECT_EQ(plan->tenant, "acme");
  // Chunks lie in one flat list in cluster order: index 0 belongs to cluster 0, indexes 1 and 2 to
  // cluster 1. The index_key of a chunk names its index entry, and the entry's chunk_refs point
  // back, so the two must agree.
  ASSERT_EQ(plan->chunks.size(), 3u);
  EXPECT_EQ(plan->chunks[0].content, "Hello world!");
  EXPECT_EQ(plan->chunks[2].content, "part of it.");
  EXPECT_EQ(plan->chunks[2].index_key, "doc-1::cluster::1");
  EXPECT_EQ(plan->chunks[0].sensitivity, "top_secret");
  ASSERT_EQ(plan->index_entries.size(), 2u);
  EXPECT_EQ(plan->index_entries[1].chunk_refs,
            (std::vector<std::string>{"doc-1::distilled::1::0", "doc-1::distilled::1::1"}));
  EXPECT_EQ(plan->index_entries[0].classification, "top_secret");
  EXPECT_EQ(plan->index_entries[0].owning_level, "platform");
  EXPECT_EQ(plan->index_entries[0].cascade_scope, "scoped");
  ASSERT_EQ(plan->anchors.size(), 2u);
  // The anchor text serves as the row id as well. Two documents that cite the same anchor
  // therefore meet in one row, which the landing tests rely on when they merge anchors.
  EXPECT_EQ(plan->anchors[1], (AccountabilityAnchor{"a.md#Rest", "a.md#Rest",
                                                    {"doc-1::distilled::1::0", "doc-1::distilled::1::1"},
                                                    "distilled"}));
  auto unknown = engine->staged_landing("x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "confirm-ledger: unknown ingest 'x' (never staged)");
}

TEST(DistillEngineTest, LabelsAndTheStagedClearance) {
  struct Case {
    std::optional<std::string> sensitivity;
    std::optional<std::string> scope;
    std::vector<std::string> who;
    std::string chunk_level;
    std::string scope_label;
    bool staged;
  };
  // Row 2 shows that labels are case-sensitive: "Secret" and "Generic" are not recognised and fall
  // back to the strictest values, top_secret and scoped. In row 3 one unknown label beside
  // top_secret is enough to refuse. Row 4 has a public chunk label but no clearance at all, and is
  // refused as well.
  const std::vector<Case> cases = {
      {"restricted", "generic", {"restricted", "secret"}, "restricted", "generic", false},  // subtree top_secret
      {"Secret", "Generic", {"top_secret"}, "top_secret", "scoped", true},
      {std::nullopt, std::nullopt, {"top_secret", "bogus"}, "top_secret", "scoped", false},
      {"public", std::nullopt, {}, "public", "scoped", false},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    DistillSettings s = cleared_settings();
    s.chunk_sensitivity_label = c.sensitivity;
    s.cascade_scope = c.scope;
    s.who_clearance = c.who;
    // A fresh engine for each row keeps the staged id at "s::ingest::0" and gives the row its own
    // copy of the reply.
    auto engine = make_engine(nullptr, {kReply}, s);
    auto r = run_on(io, engine->distill({kDoc}, {}));
    EXPECT_EQ(bool(r), c.staged) << c.chunk_level;
    // A refused distill has staged nothing, so there is no plan to read; skipping the rest also
    // avoids dereferencing an error. For these rows chunk_level merely labels the failure output.
    if (!c.staged) {
      EXPECT_EQ(r.error().kind(), DistillError::Kind::LedgerClearanceRefused);
      continue;
    }
    auto plan = engine->staged_landing("s::ingest::0");
    EXPECT_EQ(plan->chunks[0].sensitivity, c.chunk_level);
    EXPECT_EQ(plan->index_entries[0].cascade_scope, c.scope_label);
  }
  // With a cleared subtree a restricted requester stages restricted chunks.
  boost::asio::io_context io;
  DistillSettings s = cleared_settings();
  s.chunk_sensitivity_label = "restricted";
  // The chunk label and the subtree label are independent: the chunks are restricted here, while
  // the index entry takes its classification from the subtree and becomes public. Row 1 above,
  // with the subtree left at its default, was refused for the same chunk label.
  s.subtree_label = "public";
  s.who_clearance = {"secret", "restricted"};
  s.owning_level = OwningLevel::Use;
  auto engine = make_engine(nullptr, {kReply}, s);
  ASSERT_TRUE(run_on(io, engine->distill({kDoc}, {})));
  EXPECT_EQ(engine->staged_landing("s::ingest::0")->index_entries[0].owning_level, "use");
  EXPECT_EQ(engine->staged_landing("s::ingest::0")->index_entries[0].classification, "public");
}

TEST(DistillEngineTest, ClustersTouching) {
  // k1 has two chunks and k3 has none, which covers a cluster matched twice and one that can never
  // match.
  const std::vector<ClusterDescription> d = {{"k1", "", {"c1", "c2"}, {}}, {"k2", "", {"c3"}, {}}, {"k3", "", {}, {}}};
  auto collect = [&](std::vector<std::string> chunks) {
    // `chunks` is the lambda's own by-value parameter, so it outlives the iterator whether that
    // copies it or refers to it.
    ClustersTouching it(d, chunks);
    std::vector<std::string> out;
    while (auto id = it.next()) out.push_back(*id);
    return out;
  };
  // Results follow the order of the descriptions, not of the query, and a cluster appears once
  // however many of its chunks match: c2 and c1 both hit k1, c3 hits k2.
  EXPECT_EQ(collect({"c2", "c3", "c1"}), (std::vector<std::string>{"k1", "k2"}));
  EXPECT_TRUE(collect({}).empty());
}

TEST(DistillEngineTest, ConcurrentDistillsGetDistinctIds) {
  constexpr int kThreads = 8;
  // The eight replies are identical, so it does not matter which thread draws which one. With
  // fewer replies than threads some distills would have nothing to read.
  auto engine = make_engine(nullptr, std::vector<std::string>(kThreads, kReply));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread drives its own io_context; the engine is the object they share, and its
      // numbering is what is under test.
      boost::asio::io_context io;
      if (run_on(io, engine->distill({kDoc}, {}))) ok.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), kThreads);
  auto ids = engine->staged_ids();
  // std::unique only removes neighbours that are equal, so the ids must be sorted before
  // duplicates can show up.
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), std::size_t{kThreads});
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  // Eight distinct ids and a plan under each number from 0 to 7 together mean that the numbering
  // has no gap and no repeat.
  for (int n = 0; n < kThreads; ++n) EXPECT_TRUE(engine->staged_landing("s::ingest::" + std::to_string(n)));
}

// Landing on each backend.
class LandingDb : public store_testing::ProvenanceDb {
 protected:
  // Makes every write of `id` into `table` fail (or, with `kill`, end the
  // session) until heal() drops it.
  void break_row(const std::string& table, const std::string& id, bool kill = false) {
    // SQLite allows one event per trigger, hence separate triggers for INSERT and UPDATE.
    // RAISE(ABORT) undoes the current statement but leaves the transaction open, so earlier writes
    // vanish only if the store rolls back. `kill` has no effect on this branch, because SQLite has
    // no server session to end.
    if (!postgres()) {
      sql("CREATE TRIGGER qv_break BEFORE INSERT ON " + table + " WHEN NEW.id = '" + id +
          "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
      sql("CREATE TRIGGER qv_break_u BEFORE UPDATE ON " + table + " WHEN NEW.id = '" + id +
          "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
      broken_ = table;
      return;
    }
    // pg_terminate_backend on the session's own pid cuts the connection in the middle of the
    // statement, while RAISE EXCEPTION keeps the connection and aborts the transaction.
    const std::string body = kill ? "PERFORM pg_terminate_backend(pg_backend_pid());"
                                  : "RAISE EXCEPTION 'injected failure';";
    // The row id arrives as a trigger argument, TG_ARGV[0], and RETURN NEW lets the other rows
    // through unchanged. OR REPLACE is needed because heal() drops the trigger but leaves this
    // function behind for the next call to redefine.
    sql("CREATE OR REPLACE FUNCTION qv_break() RETURNS trigger AS $$ BEGIN IF NEW.id = TG_ARGV[0] THEN " + body +
        " END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
    sql("CREATE TRIGGER qv_break BEFORE INSERT OR UPDATE ON " + table +
        " FOR EACH ROW EXECUTE FUNCTION qv_break('" + id + "')");
    // PostgreSQL names triggers per table, so heal() needs the table again to drop this one.
    broken_ = table;
  }
  // Call it once after each break_row and before the next: the trigger names are fixed, so a
  // second break on the same table would collide, and broken_ remembers a single table. Without a
  // trigger in place the DROP itself is an error.
  void heal() {
    if (postgres()) {
      sql("DROP TRIGGER qv_break ON " + broken_);
    } else {
      sql("DROP TRIGGER qv_break");
      sql("DROP TRIGGER qv_break_u");
    }
  }
  // Counts the rows of kTenant alone. A failed listing returns 0 but also records a failure, so a
  // test that expects 0 rows cannot pass because the query broke.
  std::size_t rows(const std::string& model) {
    auto listed = run_on(io_, store_->list(model, {}, {.tenant_id = std::string(kTenant)}));
    EXPECT_TRUE(listed) << listed.error().to_string();
    return listed ? listed->size() : 0;
  }
  // Counts the three tables that a landing writes as one unit; embeddings are counted separately
  // because they are written afterwards. For kReply the sum is 2 entries + 3 chunks + 2 anchors =
  // 7.
  std::size_t plan_rows() { return rows("IndexEntry") + rows("Chunk") + rows("AccountabilityAnchor"); }
  ValueMap row(const std::string& model, const std::string& id) {
    auto r = run_on(io_, store_->read(model, Value(id), {.tenant_id = std::string(kTenant)}));
    // There are two layers to check: the outer result says whether the read worked, the inner one
    // whether the row exists.
    EXPECT_TRUE(r && *r) << model << " " << id;
    return r && *r ? **r : ValueMap{};
  }
  std::string text(const ValueMap& m, std::string_view column) {
    const Value* v = m.get(column);
    return v && v->as_string() ? std::string(v->as_string()->view()) : std::string("<none>");
  }
  // The one default reply is used up by the distill here, so a test that distills again with the
  // same engine has to pass more replies.
  std::unique_ptr<DistillEngine> staged_engine(std::vector<std::string> replies = {kReply}) {
    auto engine = make_engine(store_, std::move(replies));
    auto staged = run_on(io_, engine->distill({kDoc}, {}));
    EXPECT_TRUE(staged) << staged.error().to_string();
    return engine;
  }
  Result<DurableLandingReport, DistillError> confirm(DistillEngine& engine, std::vector<EmbeddingWrite> writes = {},
                                                      std::string who = "reviewer") {
    // The id is fixed because a fresh engine numbers its first successful pass 0. An engine whose
    // first number was refused has no such plan.
    return run_on(io_, engine.confirm_with_embeddings("s::ingest::0", std::move(who), std::move(writes)));
  }

  std::string broken_;
};

TEST_P(LandingDb, ConfirmLandsThePlanAndItsEmbeddings) {
  auto engine = staged_engine();
  // One vector for a chunk and one for a description; the other three rows get none. The values
  // are exact in binary, so the stored text can be compared literally, with 2.0 written as "2".
  const std::vector<EmbeddingWrite> writes = {
      {EmbeddingTargetKind::Chunk, "doc-1::distilled::0::0", {0.5, 2.0, -0.25}},
      {EmbeddingTargetKind::Description, "doc-1::cluster::1", {1.0}},
  };
  auto report = confirm(*engine, writes, "  reviewer  ");
  ASSERT_TRUE(report) << report.error().to_string();
  // The 3 counts the chunks, with entries and anchors as the 2 on either side. The last two
  // numbers are description vectors and chunk vectors, as the live test shows with 2 and 3.
  EXPECT_EQ(*report, (DurableLandingReport{2, 3, 2, 1, 1}));
  // The padded name was passed as "  reviewer  "; the ledger holds it trimmed.
  EXPECT_EQ(engine->ledger().entry("s::ingest::0")->confirmed_by, "reviewer");

  const ValueMap chunk = row("Chunk", "doc-1::distilled::0::0");
  EXPECT_EQ(text(chunk, "content"), "Hello world!");
  EXPECT_EQ(text(chunk, "source_ref"), R"({"source_id":"doc-1","locator":"a.md","span":{"start":0,"end":12}})");
  EXPECT_EQ(text(chunk, "accountability_anchors"), R"(["a.md#Hello"])");
  EXPECT_EQ(text(chunk, "embedding_ref"), "emb::distill-v1::chunk::doc-1::distilled::0::0");
  const ValueMap embedding = row("Embedding", "emb::distill-v1::chunk::doc-1::distilled::0::0");
  EXPECT_EQ(text(embedding, "vector"), "[0.5,2,-0.25]");
  // With default EmbedOptions the row carries the space name as its model. The live test sets
  // options.model and finds that name here instead.
  EXPECT_EQ(text(embedding, "model"), "distill-v1");
  EXPECT_EQ(text(embedding, "target_kind"), "chunk");
  const ValueMap entry = row("IndexEntry", "doc-1::cluster::1");
  EXPECT_EQ(text(entry, "chunk_refs"), R"(["doc-1::distilled::1::0","doc-1::distilled::1::1"])");
  EXPECT_EQ(text(entry, "embedding_ref"), "emb::distill-v1::description::doc-1::cluster::1");
  EXPECT_EQ(text(entry, "framework_tag"), "<none>");
  EXPECT_EQ(text(row("AccountabilityAnchor", "a.md#Rest"), "chunk_refs"),
            R"(["doc-1::distilled::1::0","doc-1::distilled::1::1"])");
  // The plan stays staged after its confirm.
  EXPECT_TRUE(engine->staged_landing("s::ingest::0"));

  // A replay lands nothing new and keeps every row, embedding_ref included.
  auto again = confirm(*engine, {}, "someone else");
  ASSERT_TRUE(again) << again.error().to_string();
  // The first three numbers repeat although nothing was inserted: they give the size of the plan,
  // not the count of new rows.
  EXPECT_EQ(*again, (DurableLandingReport{2, 3, 2, 0, 0}));
  // The snapshots were taken after the vectors had been linked, so equality also proves that a
  // confirm without vectors does not clear embedding_ref.
  EXPECT_EQ(row("Chunk", "doc-1::distilled::0::0"), chunk);
  EXPECT_EQ(row("IndexEntry", "doc-1::cluster::1"), entry);
  EXPECT_EQ(rows("Embedding"), 2u);
}

TEST_P(LandingDb, ConfirmRefusals) {
  auto engine = staged_engine();
  struct Case {
    std::string ingest;
    std::string who;
    std::string message;
  };
  // Both rows use the unknown ingest "x". The blank principal in the second gets its own message,
  // so the principal is checked before the ingest is looked up.
  for (const Case& c : {Case{"x", "reviewer", "confirm-ledger: unknown ingest 'x' (never staged)"},
                        Case{"x", "   ", "confirm-ledger refused: the confirming principal must contain"}}) {
    auto r = run_on(io_, engine->confirm_with_embeddings(c.ingest, c.who, {}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(c.message), std::string::npos) << r.error().to_string();
  }
  // A vector with NaN fails after the earlier writes landed; the rows stay.
  auto nan = confirm(*engine, {{EmbeddingTargetKind::Chunk, "doc-1::distilled::0::0", {1.0}},
                               {EmbeddingTargetKind::Chunk, "doc-1::distilled::0::1", {1.0, 2.0, std::nan("")}}});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().to_string(),
            "distillation pass failed: embedding for target 'doc-1::distilled::0::1': vector element at index 2 is "
            "non-finite (NaN); vectors require finite values");
  EXPECT_EQ(plan_rows(), 7u);
  EXPECT_EQ(rows("Embedding"), 1u);
  // A target without a row fails after its embedding row was written.
  auto missing = confirm(*engine, {{EmbeddingTargetKind::Chunk, "nope", {1.0}}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("embedding store write error: "), std::string::npos);
  // One row is left from the confirm with the NaN and one comes from "nope": 1 + 1 = 2. The
  // embedding row is written before its target is linked, and the failed link does not take it
  // back.
  EXPECT_EQ(rows("Embedding"), 2u);
}

TEST_P(LandingDb, StoredRowsDecideBetweenConflictAndMerge) {
  auto engine = staged_engine();
  // An anchor stored before the landing keeps its other back-references.
  auto made = run_on(io_, store_->create("AccountabilityAnchor",
                                         ValueMap{{"id", Value("a.md#Rest")},
                                                  {"anchor", Value("a.md#Rest")},
                                                  {"chunk_refs", Value(R"(["z9","doc-1::distilled::1::1"])")},
                                                  {"origin", Value("hand-authored")}},
                                         {.tenant_id = std::string(kTenant)}));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_TRUE(confirm(*engine));
  const ValueMap anchor = row("AccountabilityAnchor", "a.md#Rest");
  // The union of ["z9", 1::1] and [1::0, 1::1] has three members, with the shared one present
  // once. Unlike the references, origin is not merged: the landing overwrites "hand-authored".
  EXPECT_EQ(text(anchor, "chunk_refs"), R"(["doc-1::distilled::1::0","doc-1::distilled::1::1","z9"])");
  EXPECT_EQ(text(anchor, "origin"), "distilled");

  // A changed description refuses the whole landing; no anchor changes.
  auto changed = run_on(io_, store_->update("IndexEntry", Value("doc-1::cluster::0"),
                                            ValueMap{{"description", Value("edited")}},
                                            {.tenant_id = std::string(kTenant)}));
  ASSERT_TRUE(changed) << changed.error().to_string();
  // Row ids come from the source id and the cluster's position, so distilling doc-1 again produces
  // "doc-1::cluster::0" once more and meets the stored row. The shortened document is 18 bytes
  // long, which makes [12,18] its last valid span.
  auto second = make_engine(store_, {R"({"clusters":[{"description":"greeting","anchor":"a.md#Hello",)"
                                     R"("chunks":[[0,12]]},{"description":"more","anchor":"a.md#Rest","chunks":[[12,18]]}]})"});
  ASSERT_TRUE(run_on(io_, second->distill({{"doc-1", "a.md", "Hello world!Second"}}, {})));
  auto refused = confirm(*second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "distillation pass failed: IndexEntry row 'doc-1::cluster::0' already exists with a DIFFERENT relevant "
            "column; persist refused fail-closed (re-classification / content-change is a separate governed op, not "
            "this path; \xC2\xA7" "5.1/\xC2\xA7" "5.2/\xC2\xA7" "8)");
  // Cluster 1 of this plan also cites a.md#Rest, so the anchor would have been a merge target;
  // equality with the earlier snapshot shows that the refusal left it alone.
  EXPECT_EQ(row("AccountabilityAnchor", "a.md#Rest"), anchor);
}

TEST_P(LandingDb, AFailingWriteLeavesNoRowAndTheNextConfirmLands) {
  auto engine = staged_engine();
  const auto plan = *engine->staged_landing("s::ingest::0");
  // Seven targets, one for each row of the plan, so that the failure strikes once at every write.
  // For a late target such as a.md#Rest, rows written before it have to be rolled back.
  std::vector<std::pair<std::string, std::string>> writes;
  for (const auto& e : plan.index_entries) writes.emplace_back("rag_index_entries", e.id);
  for (const auto& c : plan.chunks) writes.emplace_back("rag_chunks", c.id);
  for (const auto& a : plan.anchors) writes.emplace_back("rag_accountability_anchors", a.id);
  for (const auto& [table, id] : writes) {
    break_row(table, id);
    // The same ingest is confirmed eight times in this test, seven of them failing. A failed
    // landing must therefore leave the plan staged and confirmable.
    auto r = confirm(*engine);
    ASSERT_FALSE(r) << table << " " << id;
    EXPECT_NE(r.error().to_string().find("store write error: "), std::string::npos) << r.error().to_string();
    EXPECT_EQ(plan_rows(), 0u) << table << " " << id;
    heal();
  }
  auto landed = confirm(*engine);
  ASSERT_TRUE(landed) << landed.error().to_string();
  EXPECT_EQ(plan_rows(), 7u);

  // The anchor upsert of a later plan fails too: its chunk rows roll back.
  auto later = make_engine(store_, {R"({"clusters":[{"description":"other","anchor":"a.md#Rest","chunks":[[0,5]]}]})"});
  ASSERT_TRUE(run_on(io_, later->distill({{"doc-2", "b.md", "Other text"}}, {})));
  break_row("rag_accountability_anchors", "a.md#Rest");
  ASSERT_FALSE(confirm(*later));
  EXPECT_EQ(plan_rows(), 7u);
  heal();
  ASSERT_TRUE(confirm(*later));
  // The second plan adds one entry and one chunk but merges into the stored anchor: 7 + 2 = 9.
  EXPECT_EQ(plan_rows(), 9u);
}

// pg_terminate_backend is PostgreSQL's: this one runs there alone.
class LandingPostgres : public LandingDb {};

TEST_P(LandingPostgres, ABackendKilledMidLandingLeavesNoRow) {
  auto engine = staged_engine();
  // The server rolls back the open transaction when its session dies, so no explicit rollback
  // reaches it.
  break_row("rag_chunks", "doc-1::distilled::1::0", /*kill=*/true);
  auto r = confirm(*engine);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("store write error: "), std::string::npos) << r.error().to_string();
  // The trigger must go before the next confirm, or that one would lose its session too.
  heal();
  EXPECT_EQ(plan_rows(), 0u);
  // The session that ran the trigger is gone, so this confirm succeeds only if the store works on
  // a live connection again.
  auto landed = confirm(*engine);
  ASSERT_TRUE(landed) << landed.error().to_string();
  EXPECT_EQ(plan_rows(), 7u);
}

TEST_P(LandingDb, ConcurrentConfirmsOfOneIngest) {
  auto engine = staged_engine();
  constexpr int kThreads = 4;
  std::mutex mu;
  std::vector<std::string> failures;
  std::atomic<int> landed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Four principals race for one staged plan, each on its own io_context. `t` is captured by
    // value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      auto r = run_on(io, engine->confirm_with_embeddings("s::ingest::0", "reviewer" + std::to_string(t), {}));
      if (r) {
        landed.fetch_add(1);
      } else {
        // The vector is shared by the threads, so pushes need the lock; the counter is atomic and
        // does not.
        std::lock_guard lock(mu);
        failures.push_back(r.error().to_string());
      }
    });
  }
  for (auto& t : threads) t.join();
  // The number of winners is not fixed: a confirm that starts after another has committed is a
  // plain replay and succeeds too. What has to hold is at least one success and, below, exactly
  // one set of 7 rows.
  EXPECT_GE(landed.load(), 1);
  // A loser meets the winner's key (the database's own error), never a
  // conflict of different rows.
  for (const auto& f : failures) {
    EXPECT_NE(f.find("store write error: "), std::string::npos) << f;
    EXPECT_EQ(f.find("DIFFERENT"), std::string::npos) << f;
  }
  EXPECT_EQ(plan_rows(), 7u);
  ASSERT_TRUE(engine->ledger().entry("s::ingest::0"));
  EXPECT_TRUE(confirm(*engine));
}

// The live confirm embeds through a provider speaking the OpenAI
// embeddings format: one request with every description, then every chunk.
TEST_P(LandingDb, LiveConfirmEmbedsThePlanInOneCall) {
  net::testing::FakeHttpServer server;
  // The vector at index i is [i.5, 1], so a stored value tells which text it was made for. With n
  // = 5 the body begins with index 4, [4.5,1], and ends with index 0, [0.5,1].
  auto vectors = [](std::size_t n) {
    std::string body = R"({"object":"list","data":[)";
    for (std::size_t i = 0; i < n; ++i) {
      // Out of order on purpose: the reader places each by its index.
      const std::size_t at = n - 1 - i;
      body += (i ? "," : "") + std::string(R"({"object":"embedding","index":)") + std::to_string(at) +
              R"(,"embedding":[)" + std::to_string(at) + ".5,1]}";
    }
    return body + R"(],"model":"text-embedding-3-small"})";
  };
  auto reply = [](std::string body) {
    net::testing::Reply r;
    r.status = 200;
    r.body = std::move(body);
    r.content_type = "application/json";
    return r;
  };
  LlmClient client;
  client.ungoverned = true;
  // Without retries a failing request goes out once, which keeps the request counts below exact.
  client.max_retries = 0;
  client.api_keys = {{tamrix::llm::LlmProvider::OpenAI, "sk-test"}};
  // The client appends /embeddings to this base, which gives the /oa/embeddings route registered
  // below.
  client.base_urls = {{tamrix::llm::LlmProvider::OpenAI, server.url("/oa")}};
  tamrix::llm::EmbedOptions options;
  options.model = "embed-small";

  // Two descriptions and three chunks: five texts, five vectors.
  server.route("/oa/embeddings", reply(vectors(5)));
  auto engine = make_engine(store_, {kReply}, cleared_settings(), std::string(kTenant), client, options);
  ASSERT_TRUE(run_on(io_, engine->distill({kDoc}, {})));
  auto report = run_on(io_, engine->confirm("s::ingest::0", "reviewer"));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(*report, (DurableLandingReport{2, 3, 2, 2, 3}));
  ASSERT_EQ(server.request_count(), 1u);
  auto sent = core::json::read(server.requests()[0].body);
  ASSERT_TRUE(sent);
  EXPECT_EQ(core::json::write(*sent->as_object()->get("input")),
            R"(["greeting","the rest","Hello world!","Second","part of it."])");
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-test");
  const ValueMap embedding = row("Embedding", "emb::distill-v1::chunk::doc-1::distilled::1::1");
  // "part of it." is the fifth text sent, index 4, so its vector starts with 4.5. Placing vectors
  // by arrival order would have stored 0.5 here.
  EXPECT_EQ(text(embedding, "vector"), "[4.5,1]");
  // The configured model name is stored, not the one in the reply body, which differs.
  EXPECT_EQ(text(embedding, "model"), "embed-small");
  EXPECT_EQ(text(embedding, "space"), "distill-v1");
  EXPECT_EQ(text(row("IndexEntry", "doc-1::cluster::0"), "embedding_ref"),
            "emb::distill-v1::description::doc-1::cluster::0");
  EXPECT_EQ(text(row("Embedding", "emb::distill-v1::description::doc-1::cluster::0"), "vector"), "[0.5,1]");

  // One vector short: refused before any embedding row; the rows stay.
  auto short_engine = make_engine(store_, {R"({"clusters":[{"description":"other","anchor":"b.md#Other",)"
                                           R"("chunks":[[0,5]]}]})"},
                                  cleared_settings(), std::string(kTenant), client, options);
  ASSERT_TRUE(run_on(io_, short_engine->distill({{"doc-2", "b.md", "Other text"}}, {})));
  server.route("/oa/embeddings", reply(vectors(1)));
  auto refused = run_on(io_, short_engine->confirm("s::ingest::0", "reviewer"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "distillation pass failed: embedding provider returned 1 vectors for 2 texts; persist refused "
            "fail-closed (vector\xE2\x86\x92target alignment ambiguous)");
  EXPECT_EQ(rows("Embedding"), 5u);
  // The plan had landed before the embedding call: 7 rows from the first engine plus an entry, a
  // chunk and a new anchor make 10.
  EXPECT_EQ(plan_rows(), 10u);

  // A provider error is the embedding call's failure.
  server.route("/oa/embeddings", [&] {
    auto r = reply(R"({"error":{"message":"bad key"}})");
    r.status = 401;
    return r;
  }());
  // Confirming again replays the landed rows and then repeats the embedding call, so the provider
  // can be retried without distilling again.
  auto failed = run_on(io_, short_engine->confirm("s::ingest::0", "reviewer"));
  ASSERT_FALSE(failed);
  // Checks the start of the text only, because the rest comes from the provider's reply.
  EXPECT_EQ(failed.error().to_string().rfind("distillation pass failed: embedding call failed: ", 0), 0u)
      << failed.error().to_string();

  // A document without clusters lands an empty plan and calls no one.
  const std::size_t calls = server.request_count();
  auto empty = make_engine(store_, {R"({"clusters":[]})"}, cleared_settings(), std::string(kTenant), client, options);
  ASSERT_TRUE(run_on(io_, empty->distill({{"doc-3", "c.md", "nothing"}}, {})));
  auto zero = run_on(io_, empty->confirm("s::ingest::0", "reviewer"));
  ASSERT_TRUE(zero) << zero.error().to_string();
  EXPECT_EQ(*zero, (DurableLandingReport{}));
  EXPECT_EQ(server.request_count(), calls);
}

// The parameter selects the backend and also becomes the suffix of the test name, so it has to
// consist of characters that GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(Backends, LandingDb, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });
// TEST_P cases belong to the suite they name, so deriving from LandingDb brings its helpers but
// does not run its tests a second time.
INSTANTIATE_TEST_SUITE_P(Backends, LandingPostgres, ::testing::Values("postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::tools::distill
