/*
 * Judges IP addresses against fixed blocked ranges, puts URL hosts into one canonical spelling,
 * and turns a host name into a pin that lists only permitted addresses. Ranges are tested on raw
 * bytes, and IPv6 forms that embed an IPv4 address are sent back through the IPv4 test. Host text
 * is handled separately: numeric parts are read, range-checked and combined into one 32-bit value
 * before being printed. Guarded resolution joins the two halves: it awaits a resolver, unwraps
 * mapped answers, judges them, and writes the survivors into the pin as text. No state is shared
 * between calls.
 */
#include "net/address_guard.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <utility>

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
namespace ip = boost::asio::ip;

bool blocked_v4(const ip::address_v4::bytes_type& o, bool loopback_allowed) noexcept {
  const unsigned a = o[0];
  const unsigned b = o[1];
  // Must come before the range test, which lists 127 as blocked.
  if (loopback_allowed && a == 127) return false;
  return a == 0 || a == 10 || a == 127 || (a == 100 && b >= 64 && b <= 127) || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168) || (a == 169 && b == 254) || (a == 198 && (b == 18 || b == 19)) ||
         (a >= 224 && a <= 239) || (a == 255 && b == 255 && o[2] == 255 && o[3] == 255);
}

ip::address_v4::bytes_type tail_v4(const ip::address_v6::bytes_type& o) noexcept { return {o[12], o[13], o[14], o[15]}; }

bool all_zero(const ip::address_v6::bytes_type& o, std::size_t from, std::size_t to) noexcept {
  for (std::size_t i = from; i < to; ++i) {
    if (o[i] != 0) return false;
  }
  return true;
}

// One part of a browser's IPv4 host: decimal, "0x" hexadecimal or "0"
// octal; nothing for anything else. Saturates far above 2^32, which every
// caller refuses.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves nothing to read and so counts as 0, while a lone "0" is too short for
    // either prefix and stays decimal.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (const char c : part) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Refuses 8 and 9 in an octal part, so "08" is no number.
    if (digit >= radix) return std::nullopt;
    // Capping at 2^40 on each digit keeps the next step near 2^44 at most, so a part of any length
    // cannot wrap around 64 bits and come back as a small, valid value.
    n = std::min<std::uint64_t>(n * radix + digit, std::uint64_t{1} << 40);
  }
  return n;
}

// Never returns an empty list: an empty host gives one empty part. Empty parts in the middle, as
// in "1..2", are kept so that ipv4_number refuses them.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed ("127.0.0.1.").
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// A browser reads a host whose last label is a number as an IPv4 address.
bool ends_in_a_number(std::string_view host) {
  // The last label, one trailing dot allowed, as split_dots would give it.
  std::string_view rest = host;
  if (rest.ends_with('.')) rest.remove_suffix(1);
  const auto dot = rest.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return ipv4_number(last).has_value();
}

Result<std::string, std::string> parse_ipv4_host(std::string_view host) {
  const auto parts = split_dots(host);
  if (parts.size() > 4) return Err(std::string("IPv4 host has more than four parts"));
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return Err(std::string("IPv4 host holds a part that is not a number"));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Err(std::string("IPv4 host part out of range"));
  }
  // One part may use 32 bits, two 24, three 16 and four 8. The count is between 1 and 4 here, so
  // the shift stays between 8 and 32.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Err(std::string("IPv4 host part out of range"));
  std::uint64_t value = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return ip::address_v4(static_cast<std::uint32_t>(value)).to_string();
}

}  // namespace

bool is_blocked_address(const ip::address& address, bool loopback_allowed) noexcept {
  if (address.is_v4()) return blocked_v4(address.to_v4().to_bytes(), loopback_allowed);
  const auto o = address.to_v6().to_bytes();
  const auto segment = [&o](std::size_t i) { return static_cast<unsigned>(o[2 * i] << 8 | o[2 * i + 1]); };
  if (all_zero(o, 0, 10) && o[10] == 0xff && o[11] == 0xff) return blocked_v4(tail_v4(o), loopback_allowed);
  // Has to precede the final test, where the all-zero first twelve bytes would block ::1 as well.
  if (loopback_allowed && all_zero(o, 0, 15) && o[15] == 1) return false;
  // Passing false keeps an embedded 127.x address blocked in this form and the next, even when the
  // caller allows loopback.
  if (segment(0) == 0x0064 && segment(1) == 0xff9b && all_zero(o, 4, 12)) return blocked_v4(tail_v4(o), false);
  if (all_zero(o, 0, 8) && segment(4) == 0xffff && segment(5) == 0) return blocked_v4(tail_v4(o), false);
  const unsigned s0 = segment(0);
  // The masks keep the top 7 and top 10 bits, so they match fc00 to fdff and fe80 to febf in the
  // first piece.
  return all_zero(o, 0, 12) || (s0 & 0xfe00) == 0xfc00 || (s0 & 0xffc0) == 0xfe80 || s0 >= 0xff00;
}

bool is_local_hostname(std::string_view host) noexcept {
  constexpr std::string_view kDotted = ".localhost";
  // The suffix is compared with its dot, so "notlocalhost" does not match.
  return common::iequals(host, kDotted.substr(1)) ||
         (host.size() >= kDotted.size() && common::iequals(host.substr(host.size() - kDotted.size()), kDotted));
}

std::string ipv6_text(const ip::address_v6& address) {
  const auto o = address.to_bytes();
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = static_cast<unsigned>(o[2 * i] << 8 | o[2 * i + 1]);
  // The first longest run of two or more zero pieces.
  std::size_t best = 8;
  // Starting at 1 with a strict comparison below means a single zero piece is never compressed and
  // the earlier of two equal runs wins. If no run qualifies, best stays 8, an index the output
  // loop never reaches.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own colon, so one more completes the "::";
      // only a run at the very start needs both.
      out += i == 0 ? "::" : ":";
      // Stops on the last piece of the run, since the loop's own increment steps past it.
      i += best_len - 1;
      continue;
    }
    const unsigned p = pieces[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (p >> shift) & 15;
      // Drops leading zeros but writes the last digit regardless: 0x0102 becomes "102" and a zero
      // piece "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

Result<std::string, std::string> serialize_url_host(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 2) return Err(std::string("unterminated IPv6 host"));
    const std::string inner(host.substr(1, host.size() - 2));
    boost::system::error_code error;
    const auto v6 = ip::make_address_v6(inner, error);
    // A nonzero scope id is refused because ipv6_text prints only the address bytes and would
    // silently lose it.
    if (error || v6.scope_id() != 0) return Err(std::string("invalid IPv6 host"));
    return "[" + ipv6_text(v6) + "]";
  }
  const std::string decoded = common::to_lower(*common::percent_decode(host));
  if (!decoded.empty() && ends_in_a_number(decoded)) return parse_ipv4_host(decoded);
  return std::string(host);
}

std::optional<ip::address> host_address(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(host), error);
  if (error) return std::nullopt;
  return address;
}

AddressResolver system_resolver() {
  // The closure captures nothing and takes the host by value, so the suspended coroutine owns what
  // it uses even if the function object is gone.
  return [](std::string host) -> asio::awaitable<Result<std::vector<ip::address>, std::string>> {
    ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    // Only addresses are read from the results, so the service "0" merely fills the port. as_tuple
    // delivers a failure as a value instead of an exception.
    auto [error, results] = co_await resolver.async_resolve(host, "0", ip::tcp::resolver::flags{},
                                                            asio::as_tuple(asio::use_awaitable));
    if (error) co_return Err(error.message());
    std::vector<ip::address> out;
    for (const auto& entry : results) out.push_back(entry.endpoint().address());
    co_return out;
  };
}

asio::awaitable<Result<GuardedAddresses, GuardedResolveFailure>> resolve_guarded(AddressResolver resolver,
                                                                                 std::string host,
                                                                                 std::uint16_t port,
                                                                                 bool loopback_allowed) {
  if (!resolver) resolver = system_resolver();
  auto answer = co_await resolver(host);
  if (!answer) {
    co_return Err(GuardedResolveFailure{GuardedResolveFailure::Reason::ResolveFailed, std::move(answer).error(), {}});
  }
  GuardedAddresses out;
  out.pin.host = common::to_lower(host);
  out.pin.port = port;
  for (const auto& address : *answer) {
    // A v4-mapped answer is dialled as the IPv4 address it carries, the one
    // that was judged.
    const ip::address dialled = address.is_v6() && address.to_v6().is_v4_mapped()
                                    ? ip::address(ip::make_address_v4(ip::v4_mapped, address.to_v6()))
                                    : address;
    if (is_blocked_address(dialled, loopback_allowed)) {
      // Records the answer as the resolver gave it, so a mapped address is reported in its mapped
      // form.
      out.dropped.push_back(address);
      continue;
    }
    if (std::find(out.kept.begin(), out.kept.end(), dialled) != out.kept.end()) continue;
    out.kept.push_back(dialled);
    // Stays in step with kept, in the same order. ipv6_text leaves out any scope suffix, which the
    // HTTP client's inet_pton check on pins would refuse.
    out.pin.addresses.push_back(dialled.is_v6() ? ipv6_text(dialled.to_v6()) : dialled.to_string());
  }
  // An answer with no addresses also ends here, with dropped empty, so a success holds at least
  // one address and its pin is never blank.
  if (out.kept.empty()) {
    co_return Err(GuardedResolveFailure{GuardedResolveFailure::Reason::AllBlocked, {}, std::move(out.dropped)});
  }
  co_return out;
}

}  // namespace quorvel::net
