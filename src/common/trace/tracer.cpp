/*
 * Starts spans, gives them random ids and passes each recorded one to its exporter when it ends.
 * The exporter pointer is copied from the provider into a tracer and from there into each span, so
 * replacing the provider does not redirect tracers or spans that already exist. A span counts as
 * recording while it holds its data; ending it gives that data up. The parent comes from the
 * caller or, failing that, from a thread-local context that scopes set and restore. The provider
 * slot is shared by all threads under a mutex, with an atomic flag in front of it.
 */
#include "common/trace/tracer.hpp"

#include <algorithm>
#include <atomic>
#include <random>

#include "common/hash.hpp"

namespace quorvel::common::trace {

namespace {

// Ids only need to be unique, not secret: one generator per thread, seeded
// from the system's entropy.
std::mt19937_64& id_generator() {
  thread_local std::mt19937_64 gen([] {
    std::random_device rd;
    // Each call to the device yields 32 bits; widening before the shift keeps the first one as the
    // upper half of the seed.
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  return gen;
}

template <std::size_t N>
void fill_nonzero(std::array<std::uint8_t, N>& id) {
  auto& gen = id_generator();
  // All zero means "no span", so such a draw is repeated.
  do {
    for (std::size_t i = 0; i < N; i += 8) {
      const std::uint64_t r = gen();
      // One draw fills eight bytes, low byte first: a 16-byte trace id takes two draws, an 8-byte
      // span id one.
      for (std::size_t k = 0; k < 8 && i + k < N; ++k) id[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
  } while (std::all_of(id.begin(), id.end(), [](std::uint8_t b) { return b == 0; }));
}

template <std::size_t N>
std::string hex_of(const std::array<std::uint8_t, N>& id) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(id.data()), N));
}

std::mutex& provider_mutex() {
  // Built on first use, so static initialisers elsewhere can reach the mutex and the slot.
  static std::mutex mu;
  return mu;
}
std::shared_ptr<TracerProvider>& provider_slot() {
  static std::shared_ptr<TracerProvider> slot;
  return slot;
}
// Lets tracer() skip the lock while no provider was ever installed.
std::atomic<bool> g_installed{false};

thread_local SpanContext t_current{};

}  // namespace

std::string_view span_kind_name(SpanKind kind) noexcept {
  switch (kind) {
    case SpanKind::Internal: return "internal";
    case SpanKind::Server: return "server";
    case SpanKind::Client: return "client";
    case SpanKind::Producer: return "producer";
    case SpanKind::Consumer: return "consumer";
  }
  // Reached by a value cast from outside the enumerators.
  return "internal";
}

bool SpanContext::valid() const noexcept {
  const auto nonzero = [](std::uint8_t b) { return b != 0; };
  // Both ids must be non-zero: a trace id with a zero span id is still invalid.
  return std::any_of(trace_id.begin(), trace_id.end(), nonzero) && std::any_of(span_id.begin(), span_id.end(), nonzero);
}
std::string SpanContext::trace_id_hex() const { return hex_of(trace_id); }
std::string SpanContext::span_id_hex() const { return hex_of(span_id); }

const AttributeValue* SpanData::attribute(std::string_view key) const noexcept {
  for (const auto& a : attributes) {
    // The pointer leads into the attribute vector, so it lasts no longer than that vector stays
    // unchanged.
    if (a.key == key) return &a.value;
  }
  return nullptr;
}

void InMemorySpanExporter::export_span(SpanData span) {
  std::lock_guard lock(mu_);
  spans_.push_back(std::move(span));
}

std::vector<SpanData> InMemorySpanExporter::spans() const {
  std::lock_guard lock(mu_);
  // The copy is made while the lock is held, so the caller can read it while other threads export.
  return spans_;
}

void InMemorySpanExporter::clear() {
  std::lock_guard lock(mu_);
  spans_.clear();
}

Span& Span::operator=(Span&& other) noexcept {
  if (this != &other) {
    // The span being replaced is exported first; a plain member-wise move would discard it
    // unreported.
    end();
    data_ = std::move(other.data_);
    exporter_ = std::move(other.exporter_);
  }
  return *this;
}

SpanContext Span::context() const noexcept { return data_ ? data_->context : SpanContext{}; }

void Span::set_attribute(std::string key, AttributeValue value) {
  if (!data_) return;
  for (auto& a : data_->attributes) {
    if (a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  data_->attributes.push_back({std::move(key), std::move(value)});
}

void Span::end() {
  if (!data_) return;
  data_->end = std::chrono::system_clock::now();
  // Both members are emptied before the exporter runs, so a further end(), the destructor's
  // included, returns at the check above.
  auto exporter = std::move(exporter_);
  auto data = std::move(data_);
  exporter->export_span(std::move(*data));
}

Span Tracer::start_span(std::string name, SpanKind kind, std::vector<Attribute> attributes,
                        const SpanContext& parent) const {
  Span span;
  if (!exporter_) return span;
  auto data = std::make_unique<SpanData>();
  data->scope = scope_;
  data->name = std::move(name);
  data->kind = kind;
  // An invalid `parent` selects the thread's context, which may be invalid as well.
  data->parent = parent.valid() ? parent : t_current;
  if (data->parent.valid()) {
    data->context.trace_id = data->parent.trace_id;
  } else {
    // The thread's context can be invalid yet half filled; clearing it gives a root span an
    // all-zero parent.
    data->parent = SpanContext{};
    fill_nonzero(data->context.trace_id);
  }
  fill_nonzero(data->context.span_id);
  data->start = std::chrono::system_clock::now();
  span.data_ = std::move(data);
  span.exporter_ = exporter_;
  // Needs data_ in place, or the attributes would be dropped. Repeated keys merge here: a=1, b=2,
  // a=3 is stored as a=3, b=2.
  for (auto& a : attributes) span.set_attribute(std::move(a.key), std::move(a.value));
  return span;
}

Tracer TracerProvider::tracer(std::string scope_name) const {
  Tracer t;
  t.scope_ = std::move(scope_name);
  t.exporter_ = exporter_;
  return t;
}

void set_tracer_provider(std::shared_ptr<TracerProvider> provider) {
  std::lock_guard lock(provider_mutex());
  // The flag changes under the lock, before the slot. A reader that already sees true waits for
  // the mutex and then finds the new provider.
  g_installed.store(provider != nullptr, std::memory_order_release);
  provider_slot() = std::move(provider);
}

std::shared_ptr<TracerProvider> tracer_provider() {
  if (!g_installed.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(provider_mutex());
  return provider_slot();
}

Tracer tracer(std::string_view scope_name) {
  auto provider = tracer_provider();
  // Also covers an uninstall between the flag check and the lock.
  if (!provider) return Tracer{};
  return provider->tracer(std::string(scope_name));
}

SpanContext current_context() noexcept { return t_current; }

// The old context is saved before the body overwrites it. Nested scopes must close in reverse
// order, on the thread that opened them.
ContextScope::ContextScope(const SpanContext& context) : previous_(t_current) { t_current = context; }
ContextScope::~ContextScope() { t_current = previous_; }

}  // namespace quorvel::common::trace
