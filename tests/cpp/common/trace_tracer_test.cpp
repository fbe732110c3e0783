// The tracer: nothing is recorded until a provider is installed; spans keep
// their kind, scope and attributes in order; a parent comes from the
// caller's explicit context first, then from the thread's current one; a
// span is exported exactly once.
#include <gtest/gtest.h>

#include <thread>

#include "common/trace/tracer.hpp"

namespace quorvel::common::trace {
namespace {

// Installs an in-memory provider for one test and removes it after.
class TracerTest : public ::testing::Test {
 protected:
  // Links the installed provider to the exporter the test reads, so a span ended in a test body
  // can be checked through exporter_ directly.
  void SetUp() override { set_tracer_provider(std::make_shared<TracerProvider>(exporter_)); }
  // The provider is shared by all tests in the process, so leaving it installed would hand this
  // test's exporter to the next tracer() call.
  void TearDown() override { set_tracer_provider(nullptr); }
  std::shared_ptr<InMemorySpanExporter> exporter_ = std::make_shared<InMemorySpanExporter>();
};

TEST(TracerNoProvider, EveryTracerIsANoOp) {
  // Clears any provider first, so the result does not depend on which test ran before.
  set_tracer_provider(nullptr);
  auto exporter = std::make_shared<InMemorySpanExporter>();
  const Tracer t = tracer("scope");
  EXPECT_FALSE(t.enabled());
  Span span = t.start_span("work", SpanKind::Internal, {{"k", std::int64_t{1}}});
  EXPECT_FALSE(span.recording());
  EXPECT_FALSE(span.context().valid());
  span.end();
  EXPECT_TRUE(exporter->spans().empty());
  // A tracer taken before installation stays a no-op afterwards.
  set_tracer_provider(std::make_shared<TracerProvider>(exporter));
  t.start_span("late", SpanKind::Internal).end();
  EXPECT_TRUE(exporter->spans().empty());
  // A fresh tracer() call picks up the provider just installed, so "now" is the one span that
  // arrives, while "late" is lost.
  tracer("scope").start_span("now", SpanKind::Internal).end();
  EXPECT_EQ(exporter->spans().size(), 1u);
  // This test has no fixture to clean up after it, so it removes the provider itself.
  set_tracer_provider(nullptr);
}

TEST_F(TracerTest, SpanKeepsKindScopeAndAttributeOrder) {
  Span span = tracer("quorvel_test").start_span(
      "retrieve", SpanKind::Client,
      {{"z.first", std::string("a")}, {"a.second", std::int64_t{2}}, {"m.third", true}});
  span.set_attribute("b.fourth", 0.5);
  span.set_attribute("z.first", std::string("again"));  // keeps its place, takes the value
  EXPECT_TRUE(exporter_->spans().empty()) << "exported before it ended";
  span.end();
  // Ending twice must not export twice; a second export would make the size below 2.
  span.end();
  const auto spans = exporter_->spans();
  ASSERT_EQ(spans.size(), 1u);
  const SpanData& s = spans[0];
  EXPECT_EQ(s.scope, "quorvel_test");
  EXPECT_EQ(s.name, "retrieve");
  EXPECT_EQ(s.kind, SpanKind::Client);
  EXPECT_EQ(span_kind_name(s.kind), "client");
  // Vector equality compares order as well as values: the keys stay in insertion order, not
  // sorted, and rewriting "z.first" leaves it at the front instead of adding a fifth entry.
  EXPECT_EQ(s.attributes, (std::vector<Attribute>{{"z.first", std::string("again")},
                                                  {"a.second", std::int64_t{2}},
                                                  {"m.third", true},
                                                  {"b.fourth", 0.5}}));
  EXPECT_FALSE(s.parent.valid());
  EXPECT_TRUE(s.context.valid());
  EXPECT_LE(s.start, s.end);
  // 32 and 16 hex digits are a 16-byte trace id and an 8-byte span id.
  EXPECT_EQ(s.context.trace_id_hex().size(), 32u);
  EXPECT_EQ(s.context.span_id_hex().size(), 16u);
  ASSERT_NE(s.attribute("a.second"), nullptr);
  EXPECT_EQ(*s.attribute("a.second"), AttributeValue(std::int64_t{2}));
  EXPECT_EQ(s.attribute("absent"), nullptr);
}

TEST_F(TracerTest, ParentFromExplicitContextThenThreadCurrent) {
  const Tracer t = tracer("scope");
  Span outer = t.start_span("outer", SpanKind::Server);
  Span other = t.start_span("other", SpanKind::Internal);
  const SpanContext outer_ctx = outer.context();
  const SpanContext other_ctx = other.context();
  // With no explicit or current context, each span starts a trace of its own.
  EXPECT_NE(outer_ctx.trace_id, other_ctx.trace_id) << "two roots share a trace";

  // The explicit context travels to another thread as a value.
  std::thread([&] { t.start_span("child", SpanKind::Internal, {}, outer_ctx).end(); }).join();
  {
    const ContextScope current(other_ctx);
    EXPECT_EQ(current_context(), other_ctx);
    t.start_span("from-thread", SpanKind::Internal).end();
    t.start_span("explicit-wins", SpanKind::Internal, {}, outer_ctx).end();
    {
      const ContextScope nested(outer_ctx);
      EXPECT_EQ(current_context(), outer_ctx);
    }
    EXPECT_EQ(current_context(), other_ctx) << "the nested scope did not restore";
  }
  EXPECT_FALSE(current_context().valid());
  t.start_span("root-again", SpanKind::Internal).end();

  // "outer" and "other" are still open here, so only the four ended spans are present, in the
  // order they ended; the join() puts "child" first.
  const auto spans = exporter_->spans();
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].name, "child");
  EXPECT_EQ(spans[0].parent, outer_ctx);
  EXPECT_EQ(spans[0].context.trace_id, outer_ctx.trace_id);
  // A child shares its parent's trace id but gets a span id of its own.
  EXPECT_NE(spans[0].context.span_id, outer_ctx.span_id);
  EXPECT_EQ(spans[1].parent, other_ctx);
  EXPECT_EQ(spans[2].parent, outer_ctx);
  EXPECT_FALSE(spans[3].parent.valid());
  EXPECT_NE(spans[3].context.trace_id, outer_ctx.trace_id);
  EXPECT_NE(spans[3].context.trace_id, other_ctx.trace_id);
}

TEST_F(TracerTest, DroppedAndMovedSpansExportOnce) {
  const Tracer t = tracer("scope");
  { Span dropped = t.start_span("dropped", SpanKind::Internal); }
  Span a = t.start_span("a", SpanKind::Internal);
  Span b = std::move(a);
  EXPECT_FALSE(a.recording());  // NOLINT(bugprone-use-after-move): the moved-from span is empty
  Span c = t.start_span("c", SpanKind::Internal);
  c = std::move(b);  // ends "c", takes over "a"
  c.end();
  std::vector<std::string> names;
  for (const auto& s : exporter_->spans()) names.push_back(s.name);
  // Export follows the order of ending: "dropped" ends in its destructor, "c" when it is assigned
  // over, and "a" last, under the handle c.
  EXPECT_EQ(names, (std::vector<std::string>{"dropped", "c", "a"}));
  exporter_->clear();
  EXPECT_TRUE(exporter_->spans().empty());
}

}  // namespace
}  // namespace quorvel::common::trace
