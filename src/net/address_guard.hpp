// The one classifier of outbound addresses: which IP addresses no request
// built from outside input may reach, which host names are local by
// definition, and guarded resolution, which looks a host name up, drops
// the blocked answers and pins the request to the kept ones.
//
//   auto kept = co_await resolve_guarded(resolver, "idp.example", 443);
//   if (!kept) ...;                          // the caller words its own refusal
//   request.pins.push_back(kept->pin);       // dial only what was checked
//
// The address checked is the address dialled: a pinned request connects to
// the kept addresses only (never looking the name up again) and never goes
// through a proxy from the environment, which would look the name up
// itself (http_client.hpp).
//
// Every caller keeps its own refusal texts; the functions here only say
// what was found. The classifier and the host readers are pure and
// thread-safe; a resolver may run on any number of coroutines at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "net/http_client.hpp"

namespace quorvel::net {

// Texts that mark a cloud instance-metadata endpoint wherever they appear in
// a lower-cased URL, whatever its host turns out to be: one vendor's
// metadata host name cut after its second label (so every name under it
// matches), another vendor's metadata host name under .internal, a third
// vendor's metadata IPv4 address, and the hexadecimal IPv4-mapped IPv6
// spelling of 169.254.0.0/16 as URL text holds it. The URL guards search
// for them before parsing, so a marker in a path or query is refused too.
inline constexpr std::array<std::string_view, 4> kCloudMetadataMarkers = {
    "metadata.google.",
    "instance-data.ec2.internal",
    "100.100.100.200",
    "[::ffff:a9fe",
};

// True for an address no outbound request may reach.
// IPv4: 0/8, 10/8, 127/8 (allowed when `loopback_allowed`), 100.64/10,
// 172.16/12, 192.168/16, 169.254/16, 198.18/15, 224/4, 255.255.255.255.
// IPv6: ::ffff:0:0/96 (IPv4-mapped, judged by its IPv4 part with the same
// `loopback_allowed`), ::1 (allowed when `loopback_allowed`), 64:ff9b::/96
// and ::ffff:0:0:0/96 (judged by their IPv4 part), then ::/96, fc00::/7,
// fe80::/10 and ff00::/8. Everything else passes: the documentation
// ranges, 240/4 but the broadcast address, fec0::/10, 64:ff9b:1::/48.
bool is_blocked_address(const boost::asio::ip::address& address, bool loopback_allowed) noexcept;

// "localhost" or a name ending in ".localhost", without regard to ASCII
// case. A trailing dot makes it another name ("localhost." is not local
// here; its answers are judged when it is resolved).
bool is_local_hostname(std::string_view host) noexcept;

// A URL host as a browser serialises it: an IPv4 address in any numeric
// notation a browser accepts (decimal, octal "0177", hexadecimal "0x7f", one
// to four parts, "2130706433", "127.1") becomes dotted decimal, a bracketed
// IPv6 address its compressed lower-case form in brackets
// ("[::ffff:169.254.1.2]" -> "[::ffff:a9fe:102]"), a name is returned as
// given. Percent-escapes are decoded first. Fails with the reason for a host
// that ends in a number but is no IPv4 address ("1.2.3.256") and a
// bracketed text that is no IPv6 address.
Result<std::string, std::string> serialize_url_host(std::string_view host);

// The address a host text holds once every leading '[' and trailing ']' is
// stripped: dotted-decimal IPv4 or IPv6; nothing for a name.
std::optional<boost::asio::ip::address> host_address(std::string_view host);

// The IPv6 address in the browser's serialisation, without brackets:
// lower-case hexadecimal, the first longest run of two or more zero pieces
// written "::", never a dotted IPv4 tail.
std::string ipv6_text(const boost::asio::ip::address_v6& address);

// Looks up a host name's addresses in answer order. Fails with a message.
// The default is the system resolver; tests stand a resolver in that
// answers documentation addresses for their fake's name.
using AddressResolver =
    std::function<boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>, std::string>>(std::string host)>;

// The system's resolver (getaddrinfo, both families), run on the
// resolution thread of asio's resolver service, never on a thread of the
// caller's io_context.
AddressResolver system_resolver();

// What guarded resolution kept: the allowed addresses in answer order (an
// IPv4-mapped answer as the IPv4 address it carries, the one judged and
// dialled; duplicates once), and the pin for `host` and `port` that holds a
// request to exactly those.
struct GuardedAddresses {
  std::vector<boost::asio::ip::address> kept;
  std::vector<boost::asio::ip::address> dropped;
  HostPin pin;
};

// Why guarded resolution kept nothing.
struct GuardedResolveFailure {
  enum class Reason : std::uint8_t {
    ResolveFailed,  // the resolver's own failure, in `message`
    AllBlocked,     // no address at all, or every one blocked
  };
  Reason reason = Reason::AllBlocked;
  std::string message;
  std::vector<boost::asio::ip::address> dropped;
};

// Resolves `host` (a name, lower-cased for the pin) with `resolver` (the
// system resolver when empty) and keeps the addresses for which
// is_blocked_address(address, loopback_allowed) is false.
boost::asio::awaitable<Result<GuardedAddresses, GuardedResolveFailure>> resolve_guarded(
    AddressResolver resolver, std::string host, std::uint16_t port, bool loopback_allowed = false);

}  // namespace quorvel::net
