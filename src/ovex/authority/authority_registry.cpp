/*
 * Keeps authorities in a mutex-guarded map in which each key equals the org_id of its value.
 * register_authority only adds, replace only overwrites and unregister only removes, so a known id
 * gets new contents through replace, or through unregister and a fresh registration. Readers
 * receive copies, which stay valid but may be out of date once the lock is released.
 */
#include "ovex/authority/authority_registry.hpp"

#include <utility>

#include "common/log.hpp"

namespace quorvel::ovex::authority {

Result<void, OvexError> AuthorityRegistry::register_authority(OrganizationalAuthority authority) {
  std::unique_lock lock(mu_);
  const auto it = entries_.find(authority.org_id);
  if (it != entries_.end()) {
    // From here on only the by-value parameter is read: another thread may erase the entry and
    // invalidate `it`.
    lock.unlock();
    // Logged outside the lock: a sink may be slow, and may itself look here.
    common::log::warn(kAuthorityRegistryTarget,
                      "register() refused — entry already exists; use replace(force_replace=true) for intentional "
                      "rotation",
                      {{"event", "register.hijack_attempt"}, {"org_id", authority.org_id}});
    return Err(OvexError(OvexError::DuplicateAuthority{std::move(authority.org_id)}));
  }
  // Copied, not moved, because the stored value keeps its own org_id beside the map key.
  std::string key = authority.org_id;
  entries_.emplace(std::move(key), std::move(authority));
  return {};
}

Result<void, OvexError> AuthorityRegistry::replace(std::string_view org_id, OrganizationalAuthority authority,
                                                   bool force_replace) {
  if (!force_replace) return Err(OvexError(OvexError::ReplaceRequiresForce{std::string(org_id)}));
  // Keeps key and value in step: replace("acme", ...) with an authority for "other" stops here,
  // before the map is touched.
  if (authority.org_id != org_id) {
    return Err(OvexError(OvexError::InvalidConfiguration{"replace() refused — authority.org_id='" +
                                                         authority.org_id + "' does not match org_id='" +
                                                         std::string(org_id) + "' argument"}));
  }
  {
    std::lock_guard lock(mu_);
    const auto it = entries_.find(org_id);
    if (it == entries_.end()) return Err(OvexError(OvexError::NoSuchAuthority{std::string(org_id)}));
    // The whole value is overwritten, so old capabilities are dropped, not merged.
    it->second = std::move(authority);
  }
  // Logged after the lock is released, so concurrent replacements may be logged in another order
  // than they were applied.
  common::log::info(kAuthorityRegistryTarget, "authority replaced via force_replace=true",
                    {{"event", "replace.ok"}, {"org_id", std::string(org_id)}});
  return {};
}

std::optional<OrganizationalAuthority> AuthorityRegistry::lookup(std::string_view org_id) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(org_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<OrganizationalAuthority> AuthorityRegistry::unregister(std::string_view org_id) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(org_id);
  if (it == entries_.end()) return std::nullopt;
  // Moved out first, since erase destroys the node.
  OrganizationalAuthority removed = std::move(it->second);
  entries_.erase(it);
  return removed;
}

bool AuthorityRegistry::contains(std::string_view org_id) const {
  std::lock_guard lock(mu_);
  // The answer can change before the caller acts on it; register_authority does its own check.
  return entries_.find(org_id) != entries_.end();
}

std::vector<std::string> AuthorityRegistry::list_orgs() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, authority] : entries_) ids.push_back(id);
  return ids;
}

std::size_t AuthorityRegistry::count() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace quorvel::ovex::authority
