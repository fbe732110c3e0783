/*
 * Routes log events to standard error and to registered sinks, tagging them with the names of the
 * spans they happened in. Both emit functions end in emit_with, which first tests an atomic
 * threshold and an atomic sink count, and builds the event only if one of them lets it through.
 * Span names come from two places: a per-thread stack kept by Span, and the parent-linked nodes
 * behind SpanContext, which ScopedSpan creates and EnteredSpan makes current for a thread.
 * CaptureSink stores events in memory; it registers through a weak forwarder and unregisters in
 * its destructor.
 */
#include "common/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

namespace quorvel::common::log {

namespace {

// Thresholds beyond Level::Error: stderr switched off, and "not yet read from
// the environment" (constant-initialised so logging works during static init).
constexpr std::uint8_t kStderrOff = 5;
constexpr std::uint8_t kStderrUnset = 0xff;

constinit std::atomic<std::uint8_t> g_stderr_min{kStderrUnset};
// Mirrors the size of the registry's list, so that enabled and emit_with can rule out sinks
// without taking the mutex. It is written only while that mutex is held.
constinit std::atomic<std::size_t> g_sink_count{0};

// Case is ignored, so "DEBUG" selects debug. An unset variable and an unknown word both give warn.
std::uint8_t stderr_level_from_env() {
  const char* raw = std::getenv("QUORVEL_LOG");
  if (raw == nullptr) return static_cast<std::uint8_t>(Level::Warn);
  std::string v(raw);
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v == "trace") return static_cast<std::uint8_t>(Level::Trace);
  if (v == "debug") return static_cast<std::uint8_t>(Level::Debug);
  if (v == "info") return static_cast<std::uint8_t>(Level::Info);
  if (v == "warn") return static_cast<std::uint8_t>(Level::Warn);
  if (v == "error") return static_cast<std::uint8_t>(Level::Error);
  if (v == "off") return kStderrOff;
  return static_cast<std::uint8_t>(Level::Warn);
}

// The environment is read on first use and the result cached. When the exchange fails, it loads
// the value another thread stored into m; when it succeeds, m still holds the unset marker and has
// to be replaced by hand.
std::uint8_t stderr_min() noexcept {
  std::uint8_t m = g_stderr_min.load(std::memory_order_relaxed);
  if (m == kStderrUnset) [[unlikely]] {
    std::uint8_t from_env = stderr_level_from_env();
    // A concurrent set_stderr_level wins over the environment.
    if (g_stderr_min.compare_exchange_strong(m, from_env, std::memory_order_relaxed)) m = from_env;
  }
  return m;
}

spdlog::logger& stderr_logger() {
  static spdlog::logger* logger = [] {
    // Leaked on purpose: events may be emitted from static destructors.
    auto* l = new spdlog::logger("quorvel", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    // The pattern has no level field because Event::to_string already starts the line with it.
    l->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
    l->set_level(spdlog::level::trace);  // filtering happens in emit
    return l;
  }();
  return *logger;
}

spdlog::level::level_enum to_spdlog(Level level) noexcept {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

std::string_view level_upper(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

// Sinks live in an immutable list that is replaced on every change, so emit
// only holds the lock long enough to copy a shared_ptr and writes outside it
// (a sink may then log, or remove itself, without deadlocking).
struct SinkEntry {
  std::uint64_t id;
  std::shared_ptr<Sink> sink;
};
using SinkList = std::vector<SinkEntry>;

// The mutex guards both the list pointer and next_id. Ids start at 1, which leaves 0 to mean "not
// registered" in CaptureSink's destructor.
struct SinkRegistry {
  std::mutex mu;
  std::shared_ptr<const SinkList> list = std::make_shared<const SinkList>();
  std::uint64_t next_id = 1;
};

SinkRegistry& sink_registry() {
  static auto* registry = new SinkRegistry();  // leaked: see stderr_logger
  return *registry;
}

std::shared_ptr<const SinkList> sink_snapshot() {
  auto& reg = sink_registry();
  std::lock_guard lock(reg.mu);
  return reg.list;
}

// Registered in place of a CaptureSink so the registry does not keep it
// alive: the capture's destructor is what unregisters it.
class WeakForwardSink final : public Sink {
 public:
  explicit WeakForwardSink(std::weak_ptr<Sink> target) : target_(std::move(target)) {}
  void write(const Event& event) override {
    // The lock keeps the capture alive during the write. If this turns out to be the last
    // reference, the capture's destructor calls remove_sink from here, which works because
    // emit_with holds no registry lock while writing.
    if (auto t = target_.lock()) t->write(event);
  }

 private:
  std::weak_ptr<Sink> target_;
};

// Names of this thread's live Span objects, outermost first. A Span must be destroyed on the
// thread that made it, since its destructor searches only the stack of the thread it runs on.
thread_local std::vector<std::string> t_span_names;
// The SpanContext made current by SpanContext::enter(), if any.
thread_local const SpanContext* t_entered = nullptr;

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
  }
  return "error";
}

// A warning "slow" for target "db" in spans a and b with field k=v reads "WARN db: a:b: slow k=v".
// The reserved size is a slight overestimate, here 23 for 22 characters, so the appends need no
// reallocation.
std::string Event::to_string() const {
  const auto lvl = level_upper(level);
  std::size_t size = lvl.size() + target.size() + message.size() + 3;
  for (const auto& s : spans) size += s.size() + 2;
  for (const auto& f : fields) size += f.key.size() + f.value.size() + 2;
  std::string out;
  out.reserve(size);
  out.append(lvl);
  out.push_back(' ');
  if (!target.empty()) {
    out.append(target);
    out.append(": ");
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    out.append(spans[i]);
    out.append(i + 1 == spans.size() ? ": " : ":");
  }
  out.append(message);
  for (const auto& f : fields) {
    out.push_back(' ');
    out.append(f.key);
    out.push_back('=');
    out.append(f.value);
  }
  return out;
}

std::uint64_t add_sink(std::shared_ptr<Sink> sink) {
  auto& reg = sink_registry();
  std::lock_guard lock(reg.mu);
  // Copy, extend, swap: an emit already walking a snapshot of two sinks finishes with those two,
  // and later snapshots see three.
  auto next = std::make_shared<SinkList>(*reg.list);
  const std::uint64_t id = reg.next_id++;
  next->push_back({id, std::move(sink)});
  reg.list = std::move(next);
  g_sink_count.store(reg.list->size(), std::memory_order_release);
  return id;
}

// An unknown or already removed id changes nothing. A sink may still receive an event after this
// returns, if another thread took its snapshot earlier.
void remove_sink(std::uint64_t id) {
  std::shared_ptr<const SinkList> old;  // released after the lock: a sink's destructor may log
  auto& reg = sink_registry();
  std::lock_guard lock(reg.mu);
  auto it = std::find_if(reg.list->begin(), reg.list->end(), [id](const SinkEntry& e) { return e.id == id; });
  if (it == reg.list->end()) return;
  auto next = std::make_shared<SinkList>();
  next->reserve(reg.list->size() - 1);
  for (const auto& e : *reg.list)
    if (e.id != id) next->push_back(e);
  old = std::move(reg.list);
  reg.list = std::move(next);
  g_sink_count.store(reg.list->size(), std::memory_order_release);
}

// Sinks have no threshold of their own, so a single registered sink enables every level, whatever
// standard error is set to.
bool enabled(Level level) noexcept {
  return g_sink_count.load(std::memory_order_acquire) > 0 || static_cast<std::uint8_t>(level) >= stderr_min();
}

// Once a level is stored here the unset marker is gone, so the environment is not consulted
// afterwards.
void set_stderr_level(Level level) noexcept {
  g_stderr_min.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

namespace {

// `spans` is called only when the event goes somewhere.
template <class SpanNames>
void emit_with(Level level, std::string_view target, std::string_view message, Fields&& fields, SpanNames&& spans) {
  const bool to_stderr = static_cast<std::uint8_t>(level) >= stderr_min();
  const bool to_sinks = g_sink_count.load(std::memory_order_acquire) > 0;
  if (!to_stderr && !to_sinks) return;

  // The strings are copied and the span names collected only past the early return, which keeps a
  // suppressed event cheap.
  Event event{level, std::string(target), std::string(message), std::move(fields), spans()};
  // The text goes in as an argument, not as the format string, so braces in a message are printed
  // as they are.
  if (to_stderr) stderr_logger().log(to_spdlog(level), "{}", event.to_string());
  if (to_sinks) {
    const auto sinks = sink_snapshot();
    for (const auto& e : *sinks) e.sink->write(event);
  }
}

}  // namespace

// The shared parent pointer keeps all ancestors alive, so a context can still name its full path
// after the outer ScopedSpan objects have ended.
struct SpanContext::Node {
  std::string target;
  std::string name;
  Fields fields;
  std::shared_ptr<const Node> parent;

  // The walk runs from leaf to root, so c, b, a is appended and then reversed to a, b, c. Only the
  // part added here is reversed; names already in the output keep their order.
  void append_names(std::vector<std::string>& out) const {
    const std::size_t first = out.size();
    for (const Node* n = this; n != nullptr; n = n->parent.get()) out.push_back(n->name);
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
  }
};

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  emit_with(level, target, message, std::move(fields), [] {
    // Names from the entered context come first, then this thread's Span names, as if the latter
    // were nested inside it.
    if (t_entered == nullptr) return t_span_names;
    std::vector<std::string> names = t_entered->names();
    names.insert(names.end(), t_span_names.begin(), t_span_names.end());
    return names;
  });
}

EnteredSpan::EnteredSpan(const SpanContext& span) : span_(span), previous_(t_entered) {
  // An empty handle leaves whatever is current in place.
  if (!span_.empty()) t_entered = &span_;
}

EnteredSpan::~EnteredSpan() {
  // Puts back what was current before, so nested scopes on a thread must end in reverse order of
  // entry.
  if (!span_.empty()) t_entered = previous_;
}

std::string_view SpanContext::name() const noexcept { return node_ ? std::string_view(node_->name) : std::string_view(); }

const Fields& SpanContext::fields() const noexcept {
  // An empty handle has no node to refer to, so a shared empty value with static lifetime backs
  // the returned reference.
  static const Fields kNone;
  return node_ ? node_->fields : kNone;
}

std::vector<std::string> SpanContext::names() const {
  std::vector<std::string> out;
  if (node_) node_->append_names(out);
  return out;
}

// Uses only this context's own chain and ignores the calling thread's spans, so the names are the
// same from whichever thread it is called.
void SpanContext::emit(Level level, std::string_view target, std::string_view message, Fields fields) const {
  emit_with(level, target, message, std::move(fields), [this] { return names(); });
}

ScopedSpan::ScopedSpan(Level level, std::string_view target, std::string_view name, Fields fields,
                       const SpanContext& parent) {
  // A disabled span allocates no node; its context stays empty, and that also silences the
  // destructor.
  if (!enabled(level)) return;
  const bool announce = enabled(Level::Trace);
  // The fields are copied only when the enter event below still needs them; otherwise the node
  // takes them over.
  auto node = std::make_shared<SpanContext::Node>(
      SpanContext::Node{std::string(target), std::string(name), announce ? fields : std::move(fields), parent.node_});
  context_.node_ = std::move(node);
  if (announce) {
    std::string msg = "enter ";
    msg += name;
    context_.emit(Level::Trace, target, msg, std::move(fields));
  }
}

ScopedSpan::~ScopedSpan() {
  // Trace is tested again here, so a level change during the span can leave an enter without an
  // exit or the reverse.
  if (context_.empty() || !enabled(Level::Trace)) return;
  std::string msg = "exit ";
  msg += context_.node_->name;
  context_.emit(Level::Trace, context_.node_->target, msg);
}

Span::Span(std::string_view target, std::string_view name, Fields fields) : target_(target), name_(name) {
  // Pushed even when nothing is enabled, because the destructor removes a name regardless. Pushing
  // before the enter event also makes that event list its own span.
  t_span_names.push_back(name_);
  if (enabled(Level::Trace)) {
    std::string msg = "enter ";
    msg += name_;
    emit(Level::Trace, target_, msg, std::move(fields));
  }
}

Span::~Span() {
  if (enabled(Level::Trace)) {
    std::string msg = "exit ";
    msg += name_;
    emit(Level::Trace, target_, msg);
  }
  // Spans are scoped, so this is normally the back; search anyway in case
  // two spans were destroyed out of order.
  for (auto it = t_span_names.rbegin(); it != t_span_names.rend(); ++it) {
    if (*it == name_) {
      // A reverse iterator's base is one past its element, so the step forward makes base point at
      // the match itself. With a, b, a on the stack, removing "a" takes the last one.
      t_span_names.erase(std::next(it).base());
      break;
    }
  }
}

// Covers the Span stack only; a context made current by EnteredSpan is not included.
std::vector<std::string> current_spans() { return t_span_names; }

std::shared_ptr<CaptureSink> CaptureSink::install() {
  auto sink = std::make_shared<CaptureSink>();
  // Registration needs a shared_ptr to build the weak one from, hence a factory. The caller must
  // hold the result, as dropping it ends the capture.
  sink->id_ = add_sink(std::make_shared<WeakForwardSink>(sink));
  return sink;
}

CaptureSink::~CaptureSink() {
  if (id_ != 0) remove_sink(id_);
}

void CaptureSink::write(const Event& event) {
  std::lock_guard lock(mu_);
  events_.push_back(event);
}

std::vector<Event> CaptureSink::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

// Matches the whole message exactly and returns copies in order of arrival.
std::vector<Event> CaptureSink::find(std::string_view message) const {
  std::lock_guard lock(mu_);
  std::vector<Event> out;
  for (const auto& e : events_)
    if (e.message == message) out.push_back(e);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

}  // namespace quorvel::common::log
