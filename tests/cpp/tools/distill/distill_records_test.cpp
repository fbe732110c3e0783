// The distiller's pure pieces: error texts and their conversions, the row
// formats of the provenance records, the index entry built from a cluster,
// the reply readers of the LLM records, the JSON writers for Python, and
// the span check, the content cut and the anchor index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "core/value/json.hpp"
#include "tools/distill/chunk_materialise.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"
#include "tools/distill/llm_replies.hpp"
#include "tools/distill/store_records.hpp"

namespace quorvel::tools::distill {
namespace {

using core::Value;
using core::ValueMap;

// The table pins the numeric value of each listed kind as well as its text. Inserting a variant
// ahead of a listed one shifts its number and fails here even when no message has changed. The
// listed numbers have gaps, so a new variant is not covered until it gets its own row.
TEST(DistillErrorTest, MessagesAndVariantNumbers) {
  struct Case {
    DistillError error;
    int kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {DistillError::pass_failed("x"), 0, "distillation pass failed: x"},
      {DistillError(DistillError::InvalidFallbackChunkerConfig{"y"}), 1, "invalid fallback-chunker configuration: y"},
      {DistillError::tenant_scope_required(), 3,
       "tenant scope required for retrieval (fail-closed): tenant must be non-empty"},
      {DistillError(DistillError::ReservoirAccessDenied{}), 4,
       "reservoir access denied (fail-closed): the caller's trust boundary does not match the engine's reservoir"},
      {DistillError(DistillError::DescriptionIllegible{}), 6,
       "cluster description failed the plain-language legibility gate"},
      {DistillError(DistillError::LedgerClearanceRefused{}), 7,
       "confirm-ledger refused durable write: clearance not satisfied"},
      {DistillError::unknown_ingest("x"), 8, "confirm-ledger: unknown ingest 'x' (never staged)"},
      {DistillError(DistillError::EngineRetrieverMismatch{"tenant"}), 11,
       "engine/retriever tenant mismatch: the composed engine's write-side tenant does not match the retriever's "
       "read-side tenant (fail-closed \xE2\x80\x94 reconcile them at construction)"},
      {DistillError(DistillError::ProbeExpectationScoringFailed{"z"}), 17, "probe-expectation scoring failed: z"},
  };
  for (const Case& c : cases) {
    // The number check below prints the expected text on failure, because a bare pair of integers
    // would not show which row of the table broke.
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(static_cast<int>(c.error.kind()), c.kind) << c.text;
  }
}

// Three routes are checked: a ledger gate error gives back the DistillError it carries, a store
// error for a missing tenant becomes the tenant kind, and the other landing errors tried here
// become PassFailed with their own text after the prefix.
TEST(DistillErrorTest, LandingErrorsConvertAsThePythonCallerReadsThem) {
  const DistillError gate = DistillError(DistillError::LedgerClearanceRefused{});
  // The carried error must come back equal, not wrapped in a PassFailed, so the caller can still
  // tell a refused clearance from a pass that broke.
  EXPECT_EQ(landing_to_distill_error(LandingError(LandingError::LedgerGate{gate})), gate);
  const auto tenant = landing_to_distill_error(
      LandingError::store_write(zantoria::ZantoriaError(zantoria::ZantoriaError::TenantRequired{"Chunk"})));
  EXPECT_EQ(tenant.kind(), DistillError::Kind::TenantScopeRequired);
  // The literal is split after \xA7 because a hex escape takes in every hex digit that follows it.
  // Joined up, the 7 would become part of the escape and no longer be the section number.
  EXPECT_EQ(landing_to_distill_error(LandingError(LandingError::ChunkWithoutAnchor{"c7"})).to_string(),
            "distillation pass failed: chunk 'c7' has no accountability anchor (\xC2\xA7" "7 1:1 invariant)");
  // This calls to_string on the LandingError itself, so the text has no "distillation pass failed:
  // " prefix. The prefix belongs to the conversion.
  EXPECT_EQ(LandingError(LandingError::DanglingChunkRef{"k1", "c9"}).to_string(),
            "cluster 'k1' references chunk 'c9' which resolves to no chunk (dangling ref, \xC2\xA7" "5.1/\xC2\xA7" "7)");
  EXPECT_EQ(LandingError(LandingError::IngestNotConfirmed{"i1", LedgerDisposition::Held}).to_string(),
            "ingest 'i1' not confirmed (disposition held); persist refused fail-closed (\xC2\xA7" "6.2)");
  EXPECT_EQ(LandingError(LandingError::RowConflict{kChunkModel, "c1"}).to_string(),
            "Chunk row 'c1' already exists with a DIFFERENT relevant column; persist refused fail-closed "
            "(re-classification / content-change is a separate governed op, not this path; "
            "\xC2\xA7" "5.1/\xC2\xA7" "5.2/\xC2\xA7" "8)");
  // A store error of another kind than the missing tenant takes the general route and ends as
  // PassFailed.
  const auto store = landing_to_distill_error(
      LandingError::store_write(zantoria::ZantoriaError::query_build("boom")));
  EXPECT_EQ(store.kind(), DistillError::Kind::PassFailed);
  // rfind with position 0 can only match at the start, so this is a prefix test. The store's own
  // wording after the prefix is left free to change.
  EXPECT_EQ(store.to_string().rfind("distillation pass failed: store write error: ", 0), 0u) << store.to_string();

  // The embedding path has its own conversion function but must keep the same rule: a missing
  // tenant reported by the store keeps its kind and is not flattened into PassFailed.
  const auto embed_tenant = embed_persist_to_distill_error(EmbedPersistError(
      EmbedPersistError::EmbedStoreWriteFailed{zantoria::ZantoriaError(zantoria::ZantoriaError::TenantRequired{"E"})}));
  EXPECT_EQ(embed_tenant.kind(), DistillError::Kind::TenantScopeRequired);
  // The first number is the count of vectors returned and the second the count of texts sent.
  // Swapping them would still compile, so the sentence is compared whole.
  EXPECT_EQ(embed_persist_to_distill_error(EmbedPersistError(EmbedPersistError::VectorCountMismatch{1, 2})).to_string(),
            "distillation pass failed: embedding provider returned 1 vectors for 2 texts; persist refused fail-closed "
            "(vector\xE2\x86\x92target alignment ambiguous)");
}

TEST(StoreRecordsTest, ColumnTextsHaveNoWhiteSpaceAndEscapeStrings) {
  EXPECT_EQ(json_string_list({}), "[]");
  EXPECT_EQ(json_string_list({"a", "b\"c", "\xC3\xA9"}), "[\"a\",\"b\\\"c\",\"\xC3\xA9\"]");
  EXPECT_EQ(source_ref_text({"doc-1", "a.md", {0, 12}}),
            R"({"source_id":"doc-1","locator":"a.md","span":{"start":0,"end":12}})");
  EXPECT_EQ(source_ref_text({"d", "x", {0, 0}}), R"({"source_id":"d","locator":"x","span":{"start":0,"end":0}})");
  // A locator with a quotation mark and a newline reads back to itself.
  const std::string text = source_ref_text({"d", "a\"b\nc", {1, 2}});
  // Reading the text back tests the escaping by its effect, so this check does not depend on which
  // valid escape is written for the newline.
  auto parsed = core::json::read(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->as_object()->get("locator")->as_string()->view(), "a\"b\nc");
  // The flag picks the middle part of the id, true for a chunk and false for a description. A
  // chunk and a cluster with the same id therefore get different embedding ids within one session.
  EXPECT_EQ(embedding_id("s", true, "c1"), "emb::s::chunk::c1");
  EXPECT_EQ(embedding_id("s", false, "k1"), "emb::s::description::k1");
}

TEST(StoreRecordsTest, RowsCarryTheirColumnsInOrder) {
  const Chunk chunk{"c1", "hello", {"doc-1", "a.md", {0, 5}}, "k1", {"a.md#Intro"}, "secret"};
  auto row = chunk_row(chunk);
  ASSERT_TRUE(row);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *row) keys.emplace_back(k.view());
  // The map keeps its own key order; the columns are exactly these.
  EXPECT_EQ(row->size(), 6u);
  // List columns are held as JSON text in a string value, not as an array value. Row comparison
  // relies on this, since a text and an array never compare equal.
  EXPECT_EQ(row->get("accountability_anchors")->as_string()->view(), R"(["a.md#Intro"])");
  // A null pointer from get means the key is absent. The row leaves the column out and does not
  // store an empty value for it.
  EXPECT_EQ(row->get("embedding_ref"), nullptr);

  // The sixth field is the optional framework tag. Empty, it must leave no column behind; set, it
  // adds one, giving ten columns for the ten fields of the entry.
  IndexEntry entry{"k1", "d", {"c1"}, {"a"}, "s", std::nullopt, "distilled", "secret", "platform", "scoped"};
  auto without = index_entry_row(entry);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->get("framework_tag"), nullptr);
  entry.framework_tag = "fw";
  auto with = index_entry_row(entry);
  EXPECT_EQ(with->get("framework_tag")->as_string()->view(), "fw");
  EXPECT_EQ(with->size(), 10u);
}

TEST(StoreRecordsTest, EmbeddingRowsRefuseNonFiniteElements) {
  // These numbers are exact in binary, so the expected text does not hang on rounding. 2.0 is
  // written as 2, without a fraction.
  auto row = embedding_row("s", "m", {"c1", {0.5, 2.0, -0.25}, true});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get("vector")->as_string()->view(), "[0.5,2,-0.25]");
  EXPECT_EQ(row->get("id")->as_string()->view(), "emb::s::chunk::c1");
  EXPECT_EQ(row->get("target_kind")->as_string()->view(), "chunk");
  // A vector with no elements is accepted and written as an empty list; only non-finite elements
  // are refused here.
  EXPECT_EQ(embedding_row("s", "m", {"k", {}, false})->get("vector")->as_string()->view(), "[]");
  // The reported index counts from zero, so a NaN in third place is index 2. The message also
  // names the target, which lets one bad vector be found in a batch.
  auto nan = embedding_row("s", "m", {"c1", {1.0, 2.0, std::nan("")}, true});
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().to_string(),
            "embedding for target 'c1': vector element at index 2 is non-finite (NaN); vectors require finite values");
  // The sign of the infinity is kept in the message, and an error in the very first element is
  // reported as index 0.
  auto inf = embedding_row("s", "m", {"c2", {-std::numeric_limits<double>::infinity()}, true});
  ASSERT_FALSE(inf);
  EXPECT_NE(inf.error().to_string().find("index 0 is non-finite (-inf)"), std::string::npos);
}

TEST(StoreRecordsTest, IndexEntryFromACluster) {
  // The anchors overlap on purpose: c1 and c2 share "b", so duplicates must be dropped. The third
  // chunk belongs to another cluster, and its "z" must not leak into the entry for k1.
  const std::vector<Chunk> chunks = {
      {"c1", "", {}, "k1", {"a", "b"}, "public"},
      {"c2", "", {}, "k1", {"b", "c"}, "public"},
      {"c3", "", {}, "k2", {"z"}, "public"},
  };
  const DistillRun run{"sess", "fw"};
  // The references are out of order and c2 appears twice. The entry keeps that list as given, but
  // the anchors follow the order of the chunks: c1 gives a and b, then c2 adds only c. Following
  // the references instead would give b, c, a.
  auto entry = build_index_entry({"k1", "desc", {"c2", "c1", "c2"}, CoverageStatus::Distilled}, chunks,
                                 ClassificationLevel::Confidential, "build", "generic", run);
  ASSERT_TRUE(entry) << entry.error().to_string();
  EXPECT_EQ(entry->chunk_refs, (std::vector<std::string>{"c2", "c1", "c2"}));
  // Anchors in chunk order, each once.
  EXPECT_EQ(entry->accountability_anchors, (std::vector<std::string>{"a", "b", "c"}));
  // The level comes from the argument, not from the chunks, which are all marked public here.
  EXPECT_EQ(entry->classification, "confidential");
  EXPECT_EQ(entry->coverage_status, "distilled");
  EXPECT_EQ(entry->framework_tag, "fw");

  // One reference that resolves does not save the cluster: c1 exists, c9 does not, and the whole
  // entry is refused.
  auto dangling = build_index_entry({"k1", "d", {"c1", "c9"}, CoverageStatus::Distilled}, chunks,
                                    ClassificationLevel::Public, "", "", run);
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().kind(), LandingError::Kind::DanglingChunkRef);
  // With no references nothing dangles, but no anchor can be gathered either, so the refusal comes
  // from the rule that an entry needs at least one anchor.
  auto none = build_index_entry({"k1", "d", {}, CoverageStatus::Distilled}, chunks, ClassificationLevel::Public, "",
                                "", run);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "cluster 'k1' has no accountability anchor backing its index entry (\xC2\xA7" "7 1:1 invariant)");
}

TEST(StoreRecordsTest, MergeChunkRefs) {
  ValueMap stored;
  stored.insert("chunk_refs", Value(R"(["c2","c1"])"));
  // The result is a sorted union: stored c2 and c1 with new c3 and c1 give c1, c2, c3. Sorting
  // makes the written text independent of the order in which the references arrived.
  auto merged = merge_chunk_refs(stored, {"c3", "c1"});
  ASSERT_TRUE(merged);
  EXPECT_EQ(json_string_list(*merged), R"(["c1","c2","c3"])");
  // Missing or non-text columns add nothing.
  EXPECT_EQ(*merge_chunk_refs(ValueMap{}, {"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  ValueMap number;
  number.insert("chunk_refs", Value(std::int64_t{3}));
  EXPECT_EQ(*merge_chunk_refs(number, {"x"}), (std::vector<std::string>{"x"}));
  // Text that is present but does not parse is an error, unlike a missing or non-text column,
  // which counts as empty. This holds even when there is nothing new to add.
  ValueMap broken;
  broken.insert("chunk_refs", Value("[\"a\","));
  auto bad = merge_chunk_refs(broken, {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind("JSON column serialization failed: ", 0), 0u);
}

TEST(StoreRecordsTest, RowMatches) {
  ValueMap a;
  a.insert("id", Value("c1"));
  a.insert("content", Value("x"));
  ValueMap stored = a;
  stored.insert("tenant_id", Value("t"));
  // The comparison runs one way: each column of the first row must be in the stored row with an
  // equal value, while extra stored columns such as tenant_id are ignored. An empty first row
  // therefore matches, and an empty stored row does not match a filled one.
  EXPECT_TRUE(row_matches(a, stored));
  EXPECT_TRUE(row_matches(ValueMap{}, stored));
  EXPECT_FALSE(row_matches(a, ValueMap{}));
  ValueMap changed = stored;
  changed.insert("content", Value("y"));
  EXPECT_FALSE(row_matches(a, changed));
  // A JSON text never equals the JSON value it spells.
  ValueMap text_list;
  text_list.insert("refs", Value("[]"));
  ValueMap value_list;
  value_list.insert("refs", Value(core::Array{}));
  EXPECT_FALSE(row_matches(text_list, value_list));
  ValueMap one, other;
  one.insert("f", Value(1.0));
  other.insert("f", Value(1.0));
  EXPECT_TRUE(row_matches(one, other));
  // The second insert replaces the value under the same key. NaN is not equal to itself, so two
  // rows that both hold it do not match.
  one.insert("f", Value(std::nan("")));
  other.insert("f", Value(std::nan("")));
  EXPECT_FALSE(row_matches(one, other));
}

TEST(LlmRepliesTest, ReadersTable) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;  // of the reader's message, when it fails
  };
  // The rows fix how lenient the reader is. Boilerplate may be missing but clusters may not,
  // unknown keys are skipped, and a record may be an object or an array in field order. A negative
  // offset is an invalid value, a fractional one an invalid type. A second object after the first
  // is refused.
  const std::vector<Case> distill = {
      {R"({"clusters": []})", true, ""},
      {R"({"boilerplate": []})", false, "missing field `clusters`"},
      {R"({"clusters":[{"description":"d","anchor":"a"}]})", false, "missing field `chunks`"},
      {R"({"clusters":[{"description":"d","anchor":"a","chunks":[]}]})", true, ""},
      {R"({"clusters":[["d","a",[[0,12]]]],"x":{"y":[1]}})", true, ""},
      {R"({"clusters":[],"clusters":[]})", false, "duplicate field `clusters`"},
      {R"({"clusters":[{"description":"d","anchor":"a","chunks":[{"start":-1,"end":2}]}]})", false, "invalid value"},
      {R"({"clusters":[{"description":"d","anchor":"a","chunks":[{"start":1.5,"end":2}]}]})", false, "invalid type"},
      {R"({"clusters":[["d","a"]]})", false, "struct LlmCluster with 3 elements"},
      {R"({"clusters":[]} {"clusters":[]})", false, "trailing characters"},
  };
  for (const Case& c : distill) {
    auto r = read_distill_response(c.text);
    EXPECT_EQ(bool(r), c.ok) << c.text;
    if (!r) EXPECT_NE(r.error().to_string().find(c.error_part), std::string::npos) << r.error().to_string();
  }
  auto spans = read_distill_response(R"({"clusters":[["d","a",[[0,12]]]]})");
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->clusters[0].chunks[0], (LlmSpan{0, 12}));
  EXPECT_TRUE(spans->boilerplate.empty());

  // A missing reason reads as empty text, while legible has no default: the reply below without it
  // is refused.
  auto verdicts = read_legibility_verdicts(R"({"verdicts": [{"legible": true}]})");
  ASSERT_TRUE(verdicts);
  EXPECT_EQ(verdicts->verdicts[0].reason, "");
  EXPECT_FALSE(read_legibility_verdicts(R"({"verdicts":[{"reason":"x"}]})"));

  // Enum words are matched with their case, so PASS is refused and pending is read. The
  // capitalised probe kind further down fails in the same way, and its error quotes the word.
  EXPECT_FALSE(read_raw_verdict(R"({"verdict": "PASS"})"));
  auto pending = read_raw_verdict(R"({"verdict":"pending"})");
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->verdict, JudgeVerdict::Pending);
  EXPECT_EQ(pending->rationale, "");

  auto probes = read_seed_response(R"({"probes":[{"kind":"compliance","query":"","expected":"refuse"}]})");
  ASSERT_TRUE(probes);
  EXPECT_EQ(probes->probes[0].kind, ProbeKind::Compliance);
  EXPECT_EQ(probes->probes[0].rationale, "");
  auto capital = read_seed_response(R"({"probes":[{"kind":"Adversarial","query":"q","expected":"e"}]})");
  ASSERT_FALSE(capital);
  EXPECT_NE(capital.error().to_string().find("unknown variant `Adversarial`"), std::string::npos);
  // When a value of the wrong type stands where a record belongs, the error names the record that
  // was expected, so the message shows which level of the reply was wrong.
  auto bad_type = read_seed_response(R"({"probes":[7]})");
  ASSERT_FALSE(bad_type);
  EXPECT_NE(bad_type.error().to_string().find("struct RawProbe"), std::string::npos);
  auto expectation = read_probe_expectation(R"("x")");
  ASSERT_FALSE(expectation);
  EXPECT_NE(expectation.error().to_string().find("struct ProbeExpectation"), std::string::npos);
  EXPECT_FALSE(read_span_list(R"({"start":0})"));
  // The two span forms may be mixed in one list, and the object form may give its keys in either
  // order.
  EXPECT_EQ(read_span_list("[[1,2],{\"end\":4,\"start\":3}]")->size(), 2u);
}

// A distillation reply of the plain shape is read in one scan; an unknown
// key appended sends the same reply through the record reader, which skips
// it. Both readings must agree, on success and on refusal.
TEST(LlmRepliesTest, PlainRepliesReadAsTheRecordReaderReadsThem) {
  const std::vector<std::string> bodies = {
      R"("clusters":[])",
      R"( "boilerplate" : [ [0,3] , {"end":9,"start":4} ] , "clusters" : [ ] )",
      R"("clusters":[{"chunks":[[0,12],{"start":12,"end":18}],"anchor":"a.md#X","description":"caf\u00e9"}])",
      "\"clusters\":[{\"description\":\"caf\xC3\xA9 na\xC3\xAFve\",\"anchor\":\"a.md \xC2\xA7" "1\",\"chunks\":[[0,1]]}]",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[[18446744073709551615,0]]}])",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[[18446744073709551616,0]]}])",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[[-0,01]]}])",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[[1e2,2]]}])",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[[1,2,]]}])",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[{"start":1}]}])",
      R"("clusters":[{"description":"d","description":"e","anchor":"a","chunks":[]}])",
      R"("clusters":[{"description":"d\"q\\\/\b\f\n\r\t\u00E9\u0000","anchor":"a\u20ac","chunks":[]}])",
      R"("clusters":[{"description":"\ud83d\ude00","anchor":"a","chunks":[]}])",
      R"("clusters":[{"description":"\udc00","anchor":"a","chunks":[]}])",
      R"("clusters":[{"description":"\x","anchor":"a","chunks":[]}])",
      R"("clusters":[{"description":"\u12g4","anchor":"a","chunks":[]}])",
      R"("clusters":[{"description":"\u12","anchor":"a","chunks":[]}])",
      "\"clusters\":[{\"description\":\"bad \xC3\",\"anchor\":\"a\",\"chunks\":[]}]",
      "\"clusters\":[{\"description\":\"tab\there\",\"anchor\":\"a\",\"chunks\":[]}]",
      R"("clusters":[{"description":"d","anchor":"a","chunks":[]},])",
      R"("clusters":[["d","a",[[0,1]]]])",
      R"("boilerplate":[])",
  };
  for (const std::string& body : bodies) {
    auto plain = read_distill_response("{" + body + "}");
    auto general = read_distill_response("{" + body + ",\"zz\":null}");
    // This must stop the test on a mismatch, because the code below dereferences both results once
    // the first one has succeeded. On refusal only the fact is compared, not the two error texts.
    ASSERT_EQ(bool(plain), bool(general)) << body;
    if (plain) {
      EXPECT_EQ(plain->clusters, general->clusters) << body;
      EXPECT_EQ(plain->boilerplate, general->boilerplate) << body;
    }
  }
  // Replies built from the pieces above at random: both readings agree.
  static constexpr const char* kNumbers[] = {"0", "7", "-0", "01", "1.5", "2e1", "18446744073709551615",
                                             "18446744073709551616", "\"3\""};
  static constexpr const char* kTexts[] = {R"("plain")", R"("caf\u00e9")", "\"na\xC3\xAFve\"", R"("q\"\n")",
                                           R"("\ud83d\ude00")", "\"cut \xC3\"", R"("\u00")", "5"};
  // A fixed seed repeats the same run, so a failing body can be reproduced. std::shuffle may use
  // the generator differently in another standard library, so the bodies can differ between
  // platforms.
  std::mt19937 rng(7);
  // The pool is taken by reference so that it stays an array. Passed by value it would decay to a
  // pointer and std::size would not compile.
  auto pick = [&](const auto& pool) { return std::string(pool[rng() % std::size(pool)]); };
  auto span = [&] {
    const std::string a = pick(kNumbers), b = pick(kNumbers);
    // The four shapes are the array form, the object with its keys reversed, an object without its
    // end, and the object with spaces around a colon. The third can never be a valid span.
    switch (rng() % 4) {
      case 0: return "[" + a + "," + b + "]";
      case 1: return "{\"end\":" + b + ",\"start\":" + a + "}";
      case 2: return "{\"start\":" + a + "}";
      default: return "{\"start\":" + a + ", \"end\" : " + b + "}";
    }
  };
  auto list = [&](auto make) {
    std::string out = "[";
    // The length, zero to three, is drawn once in the loop header. Drawing it in the condition
    // would give a new limit on each turn.
    for (unsigned i = 0, n = rng() % 4; i < n; ++i) out += (i ? "," : "") + make();
    return out + "]";
  };
  int read_ok = 0;
  for (int i = 0; i < 2000; ++i) {
    auto cluster = [&] {
      std::vector<std::string> members = {"\"description\":" + pick(kTexts), "\"anchor\":" + pick(kTexts),
                                          "\"chunks\":" + list(span)};
      // The copy repeats both key and value, so the reader must object to the key itself and not
      // to a differing value.
      if (rng() % 8 == 0) members.push_back(members[rng() % 3]);  // a repeated key
      // This step is independent of the one above, so a cluster may have a member repeated and
      // then one removed. The removed one can be either copy, which makes the cluster complete
      // again.
      if (rng() % 8 == 0) members.erase(members.begin() + static_cast<long>(rng() % members.size()));
      std::shuffle(members.begin(), members.end(), rng);
      std::string out = "{";
      for (std::size_t m = 0; m < members.size(); ++m) out += (m ? "," : "") + members[m];
      return out + "}";
    };
    std::string body = "\"clusters\":" + list(cluster);
    if (rng() % 2) body = "\"boilerplate\":" + list(span) + "," + body;
    auto plain = read_distill_response("{" + body + "}");
    auto general = read_distill_response("{" + body + ",\"zz\":null}");
    ASSERT_EQ(bool(plain), bool(general)) << body;
    if (plain) {
      ++read_ok;
      EXPECT_EQ(plain->clusters, general->clusters) << body;
      EXPECT_EQ(plain->boilerplate, general->boilerplate) << body;
    }
  }
  // Enough of them read to compare records, not only refusals.
  EXPECT_GT(read_ok, 200);
  // The comparisons above show only that two readings agree; here the values themselves are fixed.
  // Keys come in an unusual order and must land by name, so end 9 and start 4 give the span {4,
  // 9}. The space after the last brace must not count as trailing characters.
  auto read = read_distill_response(R"({"clusters":[{"chunks":[[0,12]],"anchor":"a.md#X","description":"d"}],)"
                                    R"("boilerplate":[{"end":9,"start":4}]} )");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->clusters, (std::vector<LlmCluster>{{"d", "a.md#X", {{0, 12}}}}));
  EXPECT_EQ(read->boilerplate, (std::vector<LlmSpan>{{4, 9}}));
  auto repeated = read_distill_response(R"({"clusters":[{"description":"d","description":"e","anchor":"a","chunks":[]}]})");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().to_string().find("duplicate field `description`"), std::string::npos);
}

TEST(LlmRepliesTest, ExtractJsonObject) {
  // Text before and after the object, and the code fence around it, are dropped.
  auto fenced = extract_json_object("Here:\n```json\n{\"clusters\":[]}\n```\nbye", ReplyKind::Distillation);
  ASSERT_TRUE(fenced);
  EXPECT_EQ(*fenced, "{\"clusters\":[]}");
  struct Case {
    ReplyKind kind;
    std::string text;
  };
  for (const Case& c : {Case{ReplyKind::Distillation, "distillation pass failed: LLM response contained no JSON object"},
                        Case{ReplyKind::Judge, "llm judge failed to produce a verdict: llm-judge response contained no "
                                               "JSON object"},
                        Case{ReplyKind::Seeder, "starter-probe seeding failed: probe-seeder response contained no JSON "
                                                "object"}}) {
    // The second reply has both braces but in the wrong order and the third has no closing one.
    // Each must give the same error as a reply with no brace at all, and the reply kind alone
    // decides the wording.
    for (std::string_view reply : {"no braces", "} before {", "{ only", ""}) {
      auto r = extract_json_object(reply, c.kind);
      ASSERT_FALSE(r) << reply;
      EXPECT_EQ(r.error().to_string(), c.text);
    }
  }
}

TEST(DistillRecordsTest, OutcomeAndRetrieveJson) {
  // An empty outcome still writes each list and each counter, so a reader in Python can index the
  // keys without testing for them.
  EXPECT_EQ(distill_outcome_json({}),
            R"({"artifacts":[],"specs":[],"chunks":[],"descriptions":[],"anchors":[],)"
            R"("coverage":{"distilled_clusters":0,"fallback_chunked_clusters":0,"boilerplate_dropped_spans":0}})");
  DistillOutcome o;
  o.chunks.push_back({"d::distilled::0::0", {"d", "a.md", {0, 3}}, {{"a.md#X", AnchorOrigin::Distilled}},
                      CoverageStatus::Distilled});
  o.descriptions.push_back({"d::cluster::0", "plain \"text\"", {"d::distilled::0::0"}, CoverageStatus::Distilled});
  o.anchors.push_back({"a.md#X", AnchorOrigin::HandAuthored});
  o.coverage.distilled_clusters = 1;
  const std::string text = distill_outcome_json(o);
  // The order of the keys is that of the writer, not of the record: coverage_status comes before
  // anchors here, and before chunk_refs in the descriptions, although the records are filled the
  // other way round.
  EXPECT_NE(text.find(R"("chunks":[{"chunk_id":"d::distilled::0::0","source_ref":{"source_id":"d","locator":"a.md",)"
                      R"("span":{"start":0,"end":3}},"coverage_status":"distilled","anchors":[{"anchor":"a.md#X",)"
                      R"("origin":"distilled"}]}])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("descriptions":[{"cluster_id":"d::cluster::0","description":"plain \"text\"",)"
                      R"("coverage_status":"distilled","chunk_refs":["d::distilled::0::0"]}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("anchors":[{"anchor":"a.md#X","origin":"hand-authored"}])"), std::string::npos);
  // The searches above look at fragments only, so the whole text is parsed once to show that the
  // pieces join into valid JSON.
  ASSERT_TRUE(core::json::read(text));

  RetrieveResult r;
  // JSON has no NaN, so this score must be written as null. The ranked entry itself is kept and
  // stays in its place.
  r.ranked.push_back({"c1", std::nan(""), {"a", AnchorOrigin::Distilled}, "d", CoverageStatus::FallbackChunked});
  r.ranked.push_back({"c2", 0.5, {"b", AnchorOrigin::HandAuthored}, "e", CoverageStatus::BoilerplateDropped});
  EXPECT_EQ(retrieve_result_json(r),
            R"({"ranked":[{"chunk_id":"c1","score":null,"anchor":{"anchor":"a","origin":"distilled"},"description":"d",)"
            R"("coverage_status":"fallback-chunked"},{"chunk_id":"c2","score":0.5,"anchor":{"anchor":"b",)"
            R"("origin":"hand-authored"},"description":"e","coverage_status":"boilerplate-dropped"}]})");
}

TEST(DistillRecordsTest, LevelsAreReadExactly) {
  EXPECT_EQ(parse_level("secret"), ClassificationLevel::Secret);
  EXPECT_EQ(parse_level("top_secret"), ClassificationLevel::TopSecret);
  // Nothing is trimmed or folded. Levels are spelled with an underscore, so the hyphen is refused,
  // while the coverage texts do use hyphens.
  for (std::string_view no : {"Secret", " secret", "", "top-secret"}) EXPECT_FALSE(parse_level(no)) << no;
  EXPECT_EQ(level_text(ClassificationLevel::Restricted), "restricted");
  EXPECT_EQ(coverage_text(CoverageStatus::BoilerplateDropped), "boilerplate-dropped");
}

TEST(ChunkMaterialiseTest, SpanChecks) {
  // The literal is split because a, b and c are hex digits and would be swallowed by the escape
  // before them. The valid cut points are 0, 2, 3, 4 and 5; offset 1 falls inside the first
  // character.
  const std::string content = "\xC3\xA9" "abc";  // a two-byte character first; 5 bytes
  struct Case {
    SourceSpan span;
    std::string error;  // empty: accepted
  };
  // The expected texts also show the order of the checks: [3, 1) ends inside a character, yet it
  // is reported as inverted, so start < end is tested before the boundaries.
  const std::vector<Case> cases = {
      {{0, 5}, ""},
      {{0, 2}, ""},
      {{2, 5}, ""},
      {{5, 5}, "invalid span [5, 5) for source 'd': start must be < end"},
      {{3, 1}, "invalid span [3, 1) for source 'd': start must be < end"},
      {{0, 6}, "span [0, 6) for source 'd' exceeds content length 5"},
      {{1, 3}, "span [1, 3) for source 'd' is not on a UTF-8 char boundary"},
      {{0, 1}, "span [0, 1) for source 'd' is not on a UTF-8 char boundary"},
  };
  for (const Case& c : cases) {
    auto r = validate_source_span("d", content, c.span);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.span.start << "," << c.span.end;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(ChunkMaterialiseTest, ContentIsCutFromTheFirstDocumentOfItsSource) {
  // Both documents have the same id but different text, so a cut made from the second would give
  // only z and be noticed.
  const std::vector<SourceDoc> corpus = {{"d", "a.md", "\xC3\xA9" "abc"}, {"d", "b.md", "zzzzzz"}};
  EXPECT_EQ(*materialize_chunk_content(corpus, "c", {"d", "a.md", {0, 5}}), "\xC3\xA9" "abc");
  // The locator plays no part: bytes 2-4 of the first "d", after its é.
  EXPECT_EQ(*materialize_chunk_content(corpus, "c", {"d", "b.md", {2, 4}}), "ab");
  struct Case {
    SourceRef ref;
    std::string text;
  };
  // Here a span beyond the end and one that splits a character share a single message, unlike in
  // validate_source_span, and each error names the chunk. An empty span such as [2, 2) is refused
  // before that.
  for (const Case& c : {
           Case{{"x", "", {0, 1}}, "chunk 'c': cannot materialize content from source span: source doc 'x' not in corpus"},
           Case{{"d", "", {2, 2}}, "chunk 'c': cannot materialize content from source span: empty or inverted span [2, 2)"},
           Case{{"d", "", {1, 3}}, "chunk 'c': cannot materialize content from source span: span [1, 3) out of bounds or "
                                   "not a char boundary for doc 'd' (len 5)"},
           Case{{"d", "", {0, 9}}, "chunk 'c': cannot materialize content from source span: span [0, 9) out of bounds or "
                                   "not a char boundary for doc 'd' (len 5)"},
       }) {
    auto r = materialize_chunk_content(corpus, "c", c.ref);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(ChunkMaterialiseTest, AnchorIndex) {
  AnchorIndex index;
  // The returned list is for the chunk and keeps repeats, so "b" comes back twice. The index holds
  // "b" once, with c1 listed once and the hand-authored origin of the first occurrence.
  EXPECT_EQ(collect_chunk_anchors(index, {{"b", AnchorOrigin::HandAuthored}, {"b", AnchorOrigin::Distilled}}, "c1"),
            (std::vector<std::string>{"b", "b"}));
  collect_chunk_anchors(index, {{"b", AnchorOrigin::Distilled}, {"a", AnchorOrigin::Distilled}}, "c2");
  // The same chunk is collected again under an anchor it already has, which must not add a second
  // c1 to its list.
  collect_chunk_anchors(index, {{"b", AnchorOrigin::Distilled}}, "c1");
  const auto records = anchor_records(index);
  // The records come out sorted by anchor: "a" is first although "b" entered the index before it.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (AccountabilityAnchor{"a", "a", {"c2"}, "distilled"}));
  // The first occurrence's origin wins; c1 listed once.
  EXPECT_EQ(records[1], (AccountabilityAnchor{"b", "b", {"c1", "c2"}, "hand-authored"}));
}

}  // namespace
}  // namespace quorvel::tools::distill
