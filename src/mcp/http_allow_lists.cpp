/*
 * Decides by exact set lookup whether a request's Host and Origin are acceptable, once a shared
 * test has ruled out the lone wildcard.
 */
#include "mcp/http_allow_lists.hpp"

namespace quorvel::mcp {
namespace {

bool is_wildcard(const AllowList& list) { return list.size() == 1 && *list.begin() == "*"; }

}  // namespace

bool host_allowed(const AllowList& hosts, std::string_view host) {
  if (hosts.empty() || is_wildcard(hosts)) return true;
  return hosts.find(host) != hosts.end();
}

OriginCheck check_origin(const AllowList& origins, bool allow_absent_origin, const OriginHeader& origin) {
  // Must precede the switch: the wildcard admits absent and unreadable origins too, which the
  // cases below would otherwise refuse.
  if (is_wildcard(origins)) return OriginCheck::Allowed;
  switch (origin.state) {
    case OriginHeader::State::Absent: return allow_absent_origin ? OriginCheck::Allowed : OriginCheck::Absent;
    case OriginHeader::State::Unreadable: return OriginCheck::Unreadable;
    case OriginHeader::State::Present: break;
  }
  return origins.find(origin.text) != origins.end() ? OriginCheck::Allowed : OriginCheck::NotAllowed;
}

}  // namespace quorvel::mcp
