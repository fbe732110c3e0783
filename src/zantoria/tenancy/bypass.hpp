// The fail-closed decision on a request to skip tenant isolation.
//
// Who may grant a bypass is a signed authority, and who hears of the
// decision is an observer. Both belong to the call: they are installed on
// the caller's thread (BypassScope) and captured into a BypassContext when an
// operation starts (capture_bypass_context), and that value travels with the
// call to wherever the statement runs. authorize() reads only the value it
// is given, never a thread slot, so work that resumes on a pooled runtime
// thread is judged by its caller's authority and not by whatever ran on
// that thread before.
//
//   auto bypass_ctx = tenancy::bypass::capture_bypass_context();  // caller's thread
//   ... hop to a pool thread ...
//   if (ctx.bypass && tenancy::bypass::authorize(ctx, bypass_ctx)) { /* unscoped */ }
//
// With no authority in the context every bypass is denied. Both outcomes
// are logged at WARN on target "zantoria.tenancy.bypass".
//
// Threads: the install slots are per OS thread; a BypassContext is an
// immutable value safe to share; authorize needs no lock. An authority and
// an observer must themselves be safe to call from any thread.
//
// An authority installed on a thread does nothing for a call whose context
// was captured on another thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zantoria/tenancy/tenant_context.hpp"

namespace quorvel::zantoria::tenancy {

// A signed authority: gives the grant's reason, or nothing to refuse.
class BypassAuthority {
 public:
  virtual ~BypassAuthority() = default;
  virtual std::optional<std::string> grant(const TenantContext& context) const = 0;
};

// Told of every decision made with it in the context.
class BypassObserver {
 public:
  virtual ~BypassObserver() = default;
  virtual void granted(const TenantContext& context, std::string_view reason) = 0;
  virtual void denied(const TenantContext& context) = 0;
};

namespace bypass {

inline constexpr std::string_view kTarget = "zantoria.tenancy.bypass";
inline constexpr std::string_view kGrantedMessage = "tenant-isolation bypass GRANTED (signed authority)";
inline constexpr std::string_view kDeniedMessage =
    "tenant-isolation bypass DENIED (fail-closed); isolation stays enforced";
inline constexpr std::string_view kDeniedReason = "no_signed_bypass_authority";

// What one operation knows about who may grant its bypass; empty denies.
struct BypassContext {
  std::shared_ptr<const BypassAuthority> authority;
  std::shared_ptr<BypassObserver> observer;
};

// The authority and observer installed on the calling thread (empty when
// none). Call it on the caller's thread when the operation starts.
BypassContext capture_bypass_context();

// Installs an authority and an observer on the calling thread while it
// lives; the destructor restores what was there before, on the same thread.
class BypassScope {
 public:
  BypassScope(std::shared_ptr<const BypassAuthority> authority, std::shared_ptr<BypassObserver> observer);
  ~BypassScope();
  BypassScope(const BypassScope&) = delete;
  BypassScope& operator=(const BypassScope&) = delete;

 private:
  BypassContext previous_;
};

// True when the context's authority grants the bypass. Logs one WARN event
// (fields tenant_id, decision "granted"/"denied", reason: the authority's
// text, or "no_signed_bypass_authority") and then tells the observer.
bool authorize(const TenantContext& context, const BypassContext& call);

}  // namespace bypass
}  // namespace quorvel::zantoria::tenancy
