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
  // "LEVEL target: message key=value key=value"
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
// when anything would see them; events emitted inside the span are not
// decorated with its fields. current_spans() lists the open spans.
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
