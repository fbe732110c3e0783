// The organisations whose root keys this process trusts: a registry of
// organisational authorities keyed by org id, which never overwrites an
// entry silently.
//
//   AuthorityRegistry reg;
//   reg.register_authority({"acme", key_hex, {Capability::LlmCall}});
//   reg.register_authority(other_acme);              // DuplicateAuthority, warned
//   reg.replace("acme", rotated, /*force_replace=*/true);
//   auto a = reg.lookup("acme");                     // a copy, or none
//
// A second registration of a known org id is refused and logged at warning
// level as a suspected hijack ("register.hijack_attempt"); a key rotation
// goes through replace with force_replace, logged at information level
// ("replace.ok"). Events go to the target kAuthorityRegistryTarget with the
// fields message, event and org_id.
//
// Each operation is one critical section of one mutex, check and write
// together, so of concurrent registrations of one id exactly one wins. No
// callback runs under the lock. Ids are compared byte for byte and listed in
// byte order; the registry checks no id (empty ones included).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovex/error.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::ovex::authority {

inline constexpr std::string_view kAuthorityRegistryTarget = "quorvel.ovex.authority_registry";

// The root binding of an organisation: its id, its Ed25519 public key as
// hexadecimal text (kept as given, letter case included) and the
// capabilities granted at the root, in order, duplicates kept.
struct OrganizationalAuthority {
  std::string org_id;
  std::string public_key_hex;
  std::vector<records::Capability> capabilities;
  friend bool operator==(const OrganizationalAuthority&, const OrganizationalAuthority&) = default;
};

class AuthorityRegistry {
 public:
  // DuplicateAuthority when the id is present (the entry stays).
  Result<void, OvexError> register_authority(OrganizationalAuthority authority);
  // In this order: ReplaceRequiresForce without force_replace;
  // InvalidConfiguration when authority.org_id differs from org_id;
  // NoSuchAuthority when org_id is absent. Otherwise overwrites.
  Result<void, OvexError> replace(std::string_view org_id, OrganizationalAuthority authority, bool force_replace);
  std::optional<OrganizationalAuthority> lookup(std::string_view org_id) const;
  std::optional<OrganizationalAuthority> unregister(std::string_view org_id);
  bool contains(std::string_view org_id) const;
  // The ids in byte order.
  std::vector<std::string> list_orgs() const;
  std::size_t count() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, OrganizationalAuthority, std::less<>> entries_;
};

}  // namespace quorvel::ovex::authority
