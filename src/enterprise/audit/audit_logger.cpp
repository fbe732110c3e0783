/*
 * Decides which audit events are kept, redacts their details, optionally logs them and passes them
 * to the storage. AuditLogger prepares one DetailsRedactor from its configuration and reuses it
 * for each event it logs. The redactor indexes its fields by first byte, then walks a document
 * with a stack of Frame objects, each handing its finished value to the frame below it. A change
 * deep in the document therefore rebuilds just the containers on the path up to the root.
 */
#include "enterprise/audit/audit_logger.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/ascii.hpp"
#include "common/case_mapping.hpp"
#include "common/log.hpp"

namespace quorvel::enterprise::audit {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

unsigned char lowered(char c) noexcept { return static_cast<unsigned char>(common::to_lower(c)); }

// Needs i < text.size(), so the subtraction cannot wrap, and c must be the lowered byte at i. Only
// text is lowered; field bytes are compared as they stand. For "token" in "api_token" at i = 4,
// the 5 bytes left just fit and j runs from 1 to 5.
bool matches_at(const std::string& field, std::string_view text, std::size_t i, unsigned char c) noexcept {
  if (field.empty() || static_cast<unsigned char>(field[0]) != c || field.size() > text.size() - i) return false;
  std::size_t j = 1;
  while (j < field.size() && lowered(text[i + j]) == static_cast<unsigned char>(field[j])) ++j;
  return j == field.size();
}

bool is_container(const core::Value& v) noexcept {
  return v.kind() == core::ValueKind::Array || v.kind() == core::ValueKind::Object;
}

// One container being rebuilt. Until a child changes, nothing is copied;
// the first change copies the children walked so far, and a container
// that never changes is handed up as its shared source.
struct Frame {
  // Not owned: points into the document given to redact, which must stay alive and unmodified
  // during the walk.
  const core::Value* source;
  std::size_t next = 0;
  bool changed = false;
  std::vector<core::Value> items;                // arrays
  std::vector<core::ValueMap::Entry> entries;    // objects

  explicit Frame(const core::Value* s) : source(s) {}

  const core::Array* array() const noexcept { return source->as_array(); }
  const core::ValueMap* object() const noexcept { return source->as_object(); }

  // Runs its body once per frame, before `next` moves past the changed child. If child 2 of 5
  // changes first, room for 5 is reserved and children 0 and 1 are copied.
  void start_copy() {
    if (changed) return;
    changed = true;
    if (const auto* a = array()) {
      items.reserve(a->size());
      items.assign(a->begin(), a->begin() + static_cast<std::ptrdiff_t>(next));
    } else {
      const auto* m = object();
      entries.reserve(m->size());
      entries.assign(m->begin(), m->begin() + static_cast<std::ptrdiff_t>(next));
    }
  }

  // Takes the (possibly rebuilt) value of child `next` and moves on; an
  // unchanged child is copied (shared) only once the container is copied.
  template <class V>
  void accept(V&& child, bool child_changed) {
    // The prefix has to be copied before this child is appended, or the order of children would be
    // lost.
    if (child_changed) start_copy();
    if (changed) {
      if (array() != nullptr) {
        items.emplace_back(std::forward<V>(child));
      } else {
        // The name is taken from the source at `next`, so a replaced or rebuilt value keeps its
        // original name and position.
        entries.emplace_back(object()->begin()[next].first, std::forward<V>(child));
      }
    }
    ++next;
  }

  core::Value finish() {
    if (!changed) return *source;
    if (array() != nullptr) return core::Value(core::Array(std::move(items)));
    return core::Value(core::ValueMap::from_entries(std::move(entries)));
  }
};

}  // namespace

// Fills starts_ so that a scan tries only fields that can begin at a given byte. With "password"
// as field 0 and "path" as field 1, the slot for 'p' holds bits 0 and 1, the mask 3.
DetailsRedactor::DetailsRedactor(std::vector<std::string> fields) : fields_(std::move(fields)) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string& field = fields_[i];
    if (field.empty()) {
      match_all_ = true;  // "" is a substring of every name
    } else {
      // Bit i names field i; the last bit stands for every field past 63.
      starts_[static_cast<unsigned char>(field[0])] |= std::uint64_t{1} << std::min<std::size_t>(i, 63);
    }
  }
}

// Substring search over every start position; the first field found ends it.
bool DetailsRedactor::contains_field(std::string_view text) const noexcept {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = lowered(text[i]);
    // Clearing the lowest set bit visits each candidate once: mask 5 gives bits 0 and 2.
    for (std::uint64_t bits = starts_[c]; bits != 0; bits &= bits - 1) {
      const auto first = static_cast<std::size_t>(std::countr_zero(bits));
      // With 70 fields, bit 63 covers fields 63 to 69. Their first bytes may differ, which is why
      // matches_at checks the first byte again.
      const std::size_t last = first == 63 ? fields_.size() : first + 1;
      for (std::size_t f = first; f < last; ++f) {
        if (matches_at(fields_[f], text, i, c)) return true;
      }
    }
  }
  return false;
}

bool DetailsRedactor::redacts_name(std::string_view name) const {
  // Has to precede the scan: the index leaves out empty fields, and an empty name has no position
  // to scan.
  if (match_all_) return true;
  if (fields_.empty()) return false;
  // ASCII names (nearly all) are lowered on the fly while scanning, once
  // for every field; others take the Unicode mapping first. ICU takes
  // 32-bit lengths, so a longer name is lowered byte by byte.
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80 &&
        name.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return contains_field(common::unicode_lower(name));
    }
  }
  return contains_field(name);
}

core::Value redact_details(const core::Value& details, const std::vector<std::string>& fields) {
  return DetailsRedactor(fields).redact(details);
}

core::Value DetailsRedactor::redact(const core::Value& details) const {
  // A scalar has no member names, so it is returned as it is even when match_all_ is set.
  if (!is_container(details) || (fields_.empty() && !match_all_)) return details;
  const core::Value redacted{kRedactedText};
  std::vector<Frame> stack;
  stack.reserve(8);
  stack.emplace_back(&details);
  for (;;) {
    // Fetched afresh on each pass, because pushing a frame can reallocate the stack.
    Frame& top = stack.back();
    const core::Value* descend = nullptr;
    if (const auto* a = top.array()) {
      while (top.next < a->size()) {
        const core::Value& child = (*a)[top.next];
        // `next` is not advanced here; the slot stays open until the finished child is accepted
        // further down.
        if (is_container(child)) {
          descend = &child;
          break;
        }
        top.accept(child, false);
      }
    } else {
      const auto* m = top.object();
      while (top.next < m->size()) {
        const auto& [name, child] = m->begin()[top.next];
        // Tested before the container check, so a matching member is replaced whole and its
        // subtree is never walked.
        if (redacts_name(name.view())) {
          top.accept(redacted, true);
        } else if (is_container(child)) {
          descend = &child;
          break;
        } else {
          top.accept(child, false);
        }
      }
    }
    if (descend != nullptr) {
      stack.emplace_back(descend);  // `top` may dangle from here on
      continue;
    }
    // Read before the pop destroys the frame; the parent needs it to know whether to start
    // copying.
    const bool changed = stack.back().changed;
    core::Value done = stack.back().finish();
    stack.pop_back();
    if (stack.empty()) return done;
    // The parent's `next` still names this child. For {"a": {"token": "x"}, "b": 1} the inner
    // object changes, so the outer one starts its copy at next = 0 with an empty prefix, then
    // appends a and b.
    stack.back().accept(std::move(done), changed);
  }
}

// The redactor reads config_ because the parameter has already been moved from; this relies on
// config_ being declared before redactor_.
AuditLogger::AuditLogger(std::shared_ptr<AuditStorage> storage, AuditConfig config)
    : storage_(std::move(storage)), config_(std::move(config)), redactor_(config_.redact_fields) {}

bool AuditLogger::captures(const AuditEvent& event) const noexcept {
  switch (config_.capture) {
    case AuditCapture::All:
      return true;
    case AuditCapture::SecurityOnly:
      return event.event_type == AuditEventType::Authentication ||
             event.event_type == AuditEventType::Authorization || event.event_type == AuditEventType::SecurityEvent;
    case AuditCapture::FailuresOnly:
      // PartialSuccess is dropped under this rule, like Success.
      return event.outcome.kind == AuditOutcomeKind::Failure || event.outcome.kind == AuditOutcomeKind::Unknown;
  }
  // Reached only when capture holds a value outside the enumerators; the event is then kept.
  return true;
}

asio::awaitable<Result<void, EnterpriseError>> AuditLogger::log(AuditEvent event) {
  if (!captures(event)) co_return Result<void, EnterpriseError>{};
  if (event.details) event.details = redactor_.redact(*event.details);
  // Checking the level first avoids building the field strings when Info is off.
  if (config_.emit_log && log::enabled(log::Level::Info)) {
    log::info(kLoggerTarget, "audit event logged",
              {{"audit", "true"},
               {"event_id", event.event_id.str()},
               {"event_type", std::string(event_type_name(event.event_type))},
               {"actor_id", event.actor.actor_id.str()},
               {"action", event.action.str()},
               {"outcome", event.outcome.render()}});
  }
  // The awaitable starts suspended, so storage_ is read only once the caller awaits; the copy then
  // lives in the coroutine frame until append finishes.
  std::shared_ptr<AuditStorage> storage = storage_;
  co_return co_await storage->append(std::move(event));
}

// Neither the capture rule nor redaction applies here. The filter is taken by value, so it stays
// valid while the coroutine is suspended.
asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> AuditLogger::query(AuditFilter filter) {
  std::shared_ptr<AuditStorage> storage = storage_;
  co_return co_await storage->query(std::move(filter));
}

asio::awaitable<Result<std::uint64_t, EnterpriseError>> AuditLogger::count(AuditFilter filter) {
  std::shared_ptr<AuditStorage> storage = storage_;
  co_return co_await storage->count(std::move(filter));
}

}  // namespace quorvel::enterprise::audit
