#include "enterprise/audit/audit_logger.hpp"

#include <cstddef>
#include <limits>
#include <utility>

#include "common/ascii.hpp"
#include "common/case_mapping.hpp"
#include "common/log.hpp"

namespace quorvel::enterprise::audit {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

// Lower-cases member names into one reused buffer; names of ASCII alone
// (nearly all of them) skip the Unicode mapping.
class NameMatcher {
 public:
  explicit NameMatcher(const std::vector<std::string>& fields) : fields_(fields) {}

  bool redacts(std::string_view name) {
    if (fields_.empty()) return false;
    bool ascii = true;
    for (char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        ascii = false;
        break;
      }
    }
    // ICU takes 32-bit lengths; a name past that is lowered byte by byte.
    if (ascii || name.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      lower_.assign(name);
      for (char& c : lower_) c = common::to_lower(c);
    } else {
      lower_ = common::unicode_lower(name);
    }
    for (const std::string& field : fields_) {
      if (lower_.find(field) != std::string::npos) return true;
    }
    return false;
  }

 private:
  const std::vector<std::string>& fields_;
  std::string lower_;
};

bool is_container(const core::Value& v) noexcept {
  return v.kind() == core::ValueKind::Array || v.kind() == core::ValueKind::Object;
}

// One container being rebuilt. Until a child changes, nothing is copied;
// the first change copies the children walked so far, and a container
// that never changes is handed up as its shared source.
struct Frame {
  const core::Value* source;
  std::size_t next = 0;
  bool changed = false;
  std::vector<core::Value> items;                // arrays
  std::vector<core::ValueMap::Entry> entries;    // objects

  explicit Frame(const core::Value* s) : source(s) {}

  const core::Array* array() const noexcept { return source->as_array(); }
  const core::ValueMap* object() const noexcept { return source->as_object(); }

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

  // Takes the (possibly rebuilt) value of child `next` and moves on.
  void accept(core::Value child, bool child_changed) {
    if (child_changed) start_copy();
    if (changed) {
      if (array() != nullptr) {
        items.push_back(std::move(child));
      } else {
        entries.emplace_back(object()->begin()[next].first, std::move(child));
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

core::Value redact_details(const core::Value& details, const std::vector<std::string>& fields) {
  if (!is_container(details)) return details;
  NameMatcher matcher(fields);
  const core::Value redacted{kRedactedText};
  std::vector<Frame> stack;
  stack.emplace_back(&details);
  for (;;) {
    Frame& top = stack.back();
    const core::Value* descend = nullptr;
    if (const auto* a = top.array()) {
      while (top.next < a->size()) {
        const core::Value& child = (*a)[top.next];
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
        if (matcher.redacts(name.view())) {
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
    const bool changed = stack.back().changed;
    core::Value done = stack.back().finish();
    stack.pop_back();
    if (stack.empty()) return done;
    stack.back().accept(std::move(done), changed);
  }
}

AuditLogger::AuditLogger(std::shared_ptr<AuditStorage> storage, AuditConfig config)
    : storage_(std::move(storage)), config_(std::move(config)) {}

bool AuditLogger::captures(const AuditEvent& event) const noexcept {
  switch (config_.capture) {
    case AuditCapture::All:
      return true;
    case AuditCapture::SecurityOnly:
      return event.event_type == AuditEventType::Authentication ||
             event.event_type == AuditEventType::Authorization || event.event_type == AuditEventType::SecurityEvent;
    case AuditCapture::FailuresOnly:
      return event.outcome.kind == AuditOutcomeKind::Failure || event.outcome.kind == AuditOutcomeKind::Unknown;
  }
  return true;
}

asio::awaitable<Result<void, EnterpriseError>> AuditLogger::log(AuditEvent event) {
  if (!captures(event)) co_return Result<void, EnterpriseError>{};
  if (event.details) event.details = redact_details(*event.details, config_.redact_fields);
  if (config_.emit_log && log::enabled(log::Level::Info)) {
    log::info(kLoggerTarget, "audit event logged",
              {{"audit", "true"},
               {"event_id", event.event_id.str()},
               {"event_type", std::string(event_type_name(event.event_type))},
               {"actor_id", event.actor.actor_id.str()},
               {"action", event.action.str()},
               {"outcome", event.outcome.render()}});
  }
  std::shared_ptr<AuditStorage> storage = storage_;
  co_return co_await storage->append(std::move(event));
}

asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> AuditLogger::query(AuditFilter filter) {
  std::shared_ptr<AuditStorage> storage = storage_;
  co_return co_await storage->query(std::move(filter));
}

asio::awaitable<Result<std::uint64_t, EnterpriseError>> AuditLogger::count(AuditFilter filter) {
  std::shared_ptr<AuditStorage> storage = storage_;
  co_return co_await storage->count(std::move(filter));
}

}  // namespace quorvel::enterprise::audit
