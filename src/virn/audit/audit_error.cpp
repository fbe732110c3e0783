/*
 * Turns each kind of audit error into its message text by visiting the variant it holds.
 */
#include "virn/audit/audit_error.hpp"

#include "common/overloaded.hpp"
#include "virn/audit/json_lines_file.hpp"

namespace quorvel::virn {

AuditError AuditError::io_errno(int err) { return io(os_error_text(err)); }

std::string AuditError::message() const {
  // There is no catch-all handler, so a kind added to Detail fails to compile until it gets a text
  // here.
  return std::visit(
      common::Overloaded{
          [](const Io& e) { return "audit I/O error: " + e.text; },
          [](const Json& e) { return "audit JSON encoding or decoding failed: " + e.text; },
          [](const Sqlite& e) { return "audit sqlite error: " + e.text; },
          [](const NoStoreForTier& e) { return "no store configured for tier " + std::string(tier_text(e.tier)); },
          [](const RuntimeUnavailable&) {
            // The explicit std::string matters: std::visit needs the same return type from every
            // handler, and a bare literal would give a const char pointer.
            return std::string("no asynchronous runtime is active for the SQLite audit store");
          },
          [](const Config& e) { return "audit configuration error: " + e.text; },
          [](const Conformance& e) { return "audit chain conformance error: " + e.error.message(); },
          [](const ChainVerification& e) { return "audit chain verification error: " + e.text; },
      },
      detail());
}

}  // namespace quorvel::virn
