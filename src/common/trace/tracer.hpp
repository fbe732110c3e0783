// A small tracer: spans with a kind, ordered attributes and a parent, handed
// to an exporter when they end. There is one process-wide tracer provider
// slot; until a provider is installed every tracer it gives is a no-op, so
// instrumented code pays for nothing but the check.
//
//   auto exporter = std::make_shared<trace::InMemorySpanExporter>();
//   trace::set_tracer_provider(std::make_shared<trace::TracerProvider>(exporter));
//   auto span = trace::tracer("quorvel_rag_provenance")
//                   .start_span("retrieve", trace::SpanKind::Internal, {{"rag.result_count", std::int64_t{0}}}, parent);
//   span.end();                                   // exporter->spans() now holds it
//
// Parents follow the rule of log::SpanContext: a coroutine carries the
// context of its caller's span explicitly (a value, safe to copy between
// threads); the thread's current context (ContextScope) is only the
// fallback for synchronous stretches and is never held across a co_await.
//
// Threads: every function may be called from any thread; a Span is owned by
// one caller at a time.
//
// The tracer is our own because Debian 12 packages no tracing SDK for C++;
// spans leave the process only through an installed SpanExporter, and there
// is no wire exporter.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::common::trace {

enum class SpanKind : std::uint8_t { Internal, Server, Client, Producer, Consumer };
std::string_view span_kind_name(SpanKind kind) noexcept;  // "internal", ...

using AttributeValue = std::variant<bool, std::int64_t, double, std::string>;

struct Attribute {
  std::string key;
  AttributeValue value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// The identity of one span inside its trace; all zero is "no span".
struct SpanContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};

  bool valid() const noexcept;
  std::string trace_id_hex() const;
  std::string span_id_hex() const;
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

// A finished span as the exporter receives it.
struct SpanData {
  std::string scope;  // the tracer's instrumentation scope name
  std::string name;
  SpanKind kind = SpanKind::Internal;
  SpanContext context;
  SpanContext parent;  // invalid for a root span
  std::vector<Attribute> attributes;  // in the order they were set
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;

  // The attribute's value, or null when the span has none by that key.
  const AttributeValue* attribute(std::string_view key) const noexcept;
};

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Called once per ended span, on the thread that ended it.
  virtual void export_span(SpanData span) = 0;
};

// Keeps every exported span, for tests.
class InMemorySpanExporter : public SpanExporter {
 public:
  void export_span(SpanData span) override;
  std::vector<SpanData> spans() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;
};

class TracerProvider;

// A started span; ends (and is exported) on end() or when dropped. A span
// of a no-op tracer records nothing and has an invalid context.
class Span {
 public:
  Span() = default;
  Span(Span&&) noexcept = default;
  Span& operator=(Span&& other) noexcept;
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span() { end(); }

  bool recording() const noexcept { return data_ != nullptr; }
  SpanContext context() const noexcept;
  // A key set again keeps its first position and takes the new value.
  void set_attribute(std::string key, AttributeValue value);
  // Stamps the end with the wall clock and exports; later calls do nothing.
  void end();

 private:
  friend class Tracer;
  std::unique_ptr<SpanData> data_;
  std::shared_ptr<SpanExporter> exporter_;
};

class Tracer {
 public:
  Tracer() = default;  // a no-op tracer
  bool enabled() const noexcept { return exporter_ != nullptr; }
  const std::string& scope() const noexcept { return scope_; }
  // A span under `parent`, or under the thread's current context when
  // `parent` is invalid; a root span (new trace id) when both are.
  Span start_span(std::string name, SpanKind kind, std::vector<Attribute> attributes = {},
                  const SpanContext& parent = {}) const;

 private:
  friend class TracerProvider;
  std::string scope_;
  std::shared_ptr<SpanExporter> exporter_;
};

// Hands every span of its tracers to one exporter.
class TracerProvider {
 public:
  explicit TracerProvider(std::shared_ptr<SpanExporter> exporter) : exporter_(std::move(exporter)) {}
  Tracer tracer(std::string scope_name) const;

 private:
  std::shared_ptr<SpanExporter> exporter_;
};

// The process-wide provider; null (the default) uninstalls, making every
// tracer a no-op.
void set_tracer_provider(std::shared_ptr<TracerProvider> provider);
std::shared_ptr<TracerProvider> tracer_provider();
// A tracer of the process-wide provider, or a no-op tracer without one.
Tracer tracer(std::string_view scope_name);

// The thread's current span context: invalid unless a ContextScope is open.
SpanContext current_context() noexcept;

// Makes `context` the thread's current one while it lives. Synchronous
// stretches only: never hold it across a co_await.
class ContextScope {
 public:
  explicit ContextScope(const SpanContext& context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  SpanContext previous_;
};

}  // namespace quorvel::common::trace
