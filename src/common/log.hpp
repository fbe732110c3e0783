// The structured logging facade: every log event has a level, a target (the
// emitting component and module, e.g. "quorvel_core::runtime"), a fixed
// message and named key-value fields.
//
//   log::warn("quorvel_core::runtime", "checkpoint save failed; continuing",
//             {{"run_id", run_id}, {"error", err.to_string()}});
//
// Events go to spdlog (stderr, level from QUORVEL_LOG, default "warn") and to
// every installed sink. CaptureSink lets tests read what was logged.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::common::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };
std::string_view level_name(Level level) noexcept;  // "trace" .. "error"

struct Field {
  std::string key;
  std::string value;
};
using Fields = std::vector<Field>;

struct Event {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
  // Names of the spans the event was emitted in, outermost first.
  std::vector<std::string> spans{};
  // "LEVEL target: message key=value key=value", with "span:span: " before
  // the message when the event was emitted inside spans.
  std::string to_string() const;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};

// Installs a sink for the process; returns an id for remove_sink.
std::uint64_t add_sink(std::shared_ptr<Sink> sink);
void remove_sink(std::uint64_t id);

// True when an event of `level` would reach any output; lets callers skip
// building fields that nobody reads.
bool enabled(Level level) noexcept;
// Sets the lowest level written to stderr (sinks always see every level).
void set_stderr_level(Level level) noexcept;

void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});
inline void trace(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::Trace, t, m, std::move(f)); }
inline void debug(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::Debug, t, m, std::move(f)); }
inline void info(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::Info, t, m, std::move(f)); }
inline void warn(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::Warn, t, m, std::move(f)); }
inline void error(std::string_view t, std::string_view m, Fields f = {}) { emit(Level::Error, t, m, std::move(f)); }

// A span: a named scope on the current thread. Entering and leaving emit
// trace events "enter <name>" (carrying the span's fields) and "exit <name>"
// when anything would see them; events emitted inside the span carry its
// name in Event::spans but not its fields. current_spans() lists the open
// spans. Never keep one open across a co_await: use ScopedSpan there.
class Span {
 public:
  Span(std::string_view target, std::string_view name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::string target_;
  std::string name_;
};

// Names of the spans open on this thread, outermost first.
std::vector<std::string> current_spans();

// A span handle that survives coroutine suspensions. A coroutine may resume
// on another thread, and other coroutines run on this one meanwhile, so a
// thread-local Span cannot stay open across a co_await. A SpanContext is a
// value instead: a cheap shared handle to one open span and its parents,
// carried explicitly in the state of a run or a step. Events emitted
// through it carry the chain's names in Event::spans (not its fields).
//
// A default SpanContext is empty: events emitted through it carry no span
// names. Copies share the span; the handle is immutable and safe to use
// from any thread.
class SpanContext {
  struct Node;

 public:
  SpanContext() = default;

  bool empty() const noexcept { return node_ == nullptr; }
  // "" when empty.
  std::string_view name() const noexcept;
  // The fields the span was opened with; empty when the handle is empty.
  const Fields& fields() const noexcept;
  // This span's name and its parents', outermost first.
  std::vector<std::string> names() const;

  void emit(Level level, std::string_view target, std::string_view message, Fields fields = {}) const;
  void trace(std::string_view t, std::string_view m, Fields f = {}) const { emit(Level::Trace, t, m, std::move(f)); }
  void debug(std::string_view t, std::string_view m, Fields f = {}) const { emit(Level::Debug, t, m, std::move(f)); }
  void info(std::string_view t, std::string_view m, Fields f = {}) const { emit(Level::Info, t, m, std::move(f)); }
  void warn(std::string_view t, std::string_view m, Fields f = {}) const { emit(Level::Warn, t, m, std::move(f)); }
  void error(std::string_view t, std::string_view m, Fields f = {}) const { emit(Level::Error, t, m, std::move(f)); }

  // Makes this span current on this thread while the guard lives, so plain
  // log::emit calls made meanwhile (by code that has no handle) carry its
  // names before those of any thread-local Span. Synchronous stretches
  // only: never hold the guard across a co_await.
  [[nodiscard]] class EnteredSpan enter() const;

 private:
  friend class ScopedSpan;
  std::shared_ptr<const Node> node_;
};

// The guard of SpanContext::enter(); restores the previous current span.
class EnteredSpan {
 public:
  explicit EnteredSpan(const SpanContext& span);
  ~EnteredSpan();
  EnteredSpan(const EnteredSpan&) = delete;
  EnteredSpan& operator=(const EnteredSpan&) = delete;

 private:
  SpanContext span_;
  const SpanContext* previous_;
};

inline EnteredSpan SpanContext::enter() const { return EnteredSpan(*this); }

// Opens a span under `parent` (which may be empty) for as long as it lives:
// a trace event "enter <name>" with the span's fields on construction and
// "exit <name>" on destruction, when anything would see them. Keep it in the
// coroutine frame; a dropped coroutine closes its span too.
//
// A span of `level` opens only when an event of that level would reach any
// output at construction; otherwise context() is empty and nothing is
// emitted or kept. The caller's `fields` are built either way, so a hot path
// checks enabled(level) first.
class ScopedSpan {
 public:
  ScopedSpan(Level level, std::string_view target, std::string_view name, Fields fields = {},
             const SpanContext& parent = {});
  ~ScopedSpan();
  ScopedSpan(const ScopedSpan&) = delete;
  ScopedSpan& operator=(const ScopedSpan&) = delete;

  const SpanContext& context() const noexcept { return context_; }

 private:
  SpanContext context_;
};

// Collects events for tests. Install with `CaptureSink::install()`; the
// returned handle removes itself when released.
class CaptureSink : public Sink {
 public:
  static std::shared_ptr<CaptureSink> install();
  ~CaptureSink() override;
  void write(const Event& event) override;
  std::vector<Event> events() const;
  // Events whose message equals `message`.
  std::vector<Event> find(std::string_view message) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::uint64_t id_ = 0;
};

}  // namespace quorvel::common::log
