/*
 * Renders an audit report as indented JSON by appending to one string. ObjectWriter instances
 * share that string: a nested object is started right after its key is written and must be closed
 * before the outer writer continues. Nothing closes an object automatically, so each writer needs
 * its close() call.
 */
#include "stores/audit/compliance_report.hpp"

#include <cstddef>
#include <string>

#include "core/value/json.hpp"

namespace quorvel::stores {
namespace {

// Writes an object one member per line; `indent` is the object's own depth.
class ObjectWriter {
 public:
  // Writes the opening brace at once, so a nested writer may be constructed only after the parent
  // has called key().
  ObjectWriter(std::string& out, int indent) : out_(out), indent_(indent) { out_ += '{'; }

  void key(std::string_view k) {
    // The comma goes before each later member rather than after each one, so the last member needs
    // no special handling.
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    pad(indent_ + 1);
    core::json::write_string(out_, k);
    out_ += ": ";
  }
  void string(std::string_view k, std::string_view v) {
    key(k);
    core::json::write_string(out_, v);
  }
  void number(std::string_view k, std::uint64_t v) {
    key(k);
    out_ += std::to_string(v);
  }
  // The inner writer sits one level deeper: from the top-level report its members are indented
  // four spaces and its closing brace two.
  void counts(std::string_view k, const std::map<std::string, std::uint64_t>& m) {
    key(k);
    ObjectWriter inner(out_, indent_ + 1);
    for (const auto& [name, count] : m) inner.number(name, count);
    inner.close();
  }
  void close() {
    // An object without members skips the line break and closes as {}.
    if (!first_) {
      out_ += '\n';
      pad(indent_);
    }
    out_ += '}';
  }

 private:
  void pad(int level) { out_.append(static_cast<std::size_t>(level) * 2, ' '); }

  std::string& out_;
  int indent_;
  bool first_ = true;
};

}  // namespace

std::string_view status_name(ChainVerificationStatus::Kind kind) noexcept {
  switch (kind) {
    case ChainVerificationStatus::Kind::Verified: return "verified";
    case ChainVerificationStatus::Kind::Failed: return "failed";
    case ChainVerificationStatus::Kind::NotDetermined: return "not_determined";
  }
  return {};
}

std::string AuditComplianceReport::to_json() const {
  std::string out;
  ObjectWriter report(out, 0);
  report.string("generated_at", generated_at.to_rfc3339());
  report.string("period_start", period_start.to_rfc3339());
  report.string("period_end", period_end.to_rfc3339());
  report.number("total_entries", total_entries);

  report.key("chain_verification");
  {
    // Depth 1 because this object is a member of the report, which is at depth 0.
    ObjectWriter status(out, 1);
    status.string("status", status_name(chain_verification.kind()));
    // Only fields that carry meaning for the kind are written, so NotDetermined yields just
    // "status".
    switch (chain_verification.kind()) {
      case ChainVerificationStatus::Kind::Verified:
        status.number("entries_checked", chain_verification.entries_checked());
        break;
      case ChainVerificationStatus::Kind::Failed:
        status.number("entries_checked", chain_verification.entries_checked());
        status.number("first_invalid_sequence", chain_verification.first_invalid_sequence());
        status.string("error_message", chain_verification.error_message());
        break;
      case ChainVerificationStatus::Kind::NotDetermined: break;
    }
    status.close();
  }

  report.counts("event_summary", event_summary);
  report.counts("actor_summary", actor_summary);
  report.number("violation_count", violation_count);
  report.number("legal_holds_active", legal_holds_active);
  report.close();
  return out;
}

}  // namespace quorvel::stores
