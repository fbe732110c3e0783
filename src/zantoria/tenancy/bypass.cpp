/*
 * Keeps the installed authority and observer in a per-thread slot that BypassScope swaps and
 * restores, while authorize decides from the copied context it is handed and reports first to the
 * log, then to the observer.
 */
#include "zantoria/tenancy/bypass.hpp"

#include <utility>

#include "common/log.hpp"

namespace quorvel::zantoria::tenancy::bypass {

namespace {
thread_local BypassContext t_installed;
}  // namespace

BypassContext capture_bypass_context() { return t_installed; }

// The exchange installs the new pair and keeps the old one in a single step, so scopes can nest;
// they must end in reverse order.
BypassScope::BypassScope(std::shared_ptr<const BypassAuthority> authority, std::shared_ptr<BypassObserver> observer)
    : previous_(std::exchange(t_installed, BypassContext{std::move(authority), std::move(observer)})) {}

BypassScope::~BypassScope() { t_installed = std::move(previous_); }

bool authorize(const TenantContext& context, const BypassContext& call) {
  std::optional<std::string> reason;
  // A missing authority and one that refuses both leave reason empty and end in the same denial.
  if (call.authority) reason = call.authority->grant(context);
  if (reason) {
    common::log::warn(kTarget, kGrantedMessage,
                      {{"tenant_id", context.tenant_id}, {"decision", "granted"}, {"reason", *reason}});
    if (call.observer) call.observer->granted(context, *reason);
    return true;
  }
  common::log::warn(kTarget, kDeniedMessage,
                    {{"tenant_id", context.tenant_id}, {"decision", "denied"}, {"reason", std::string(kDeniedReason)}});
  if (call.observer) call.observer->denied(context);
  return false;
}

}  // namespace quorvel::zantoria::tenancy::bypass
