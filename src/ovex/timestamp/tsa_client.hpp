// RFC 3161 trusted timestamps: proof from an outside time-stamping
// authority (TSA) that a block's payload digest existed at about a time.
//
//   TsaConfig tsa{.url = "https://tsa.example/tsr"};
//   QV_TRY_ASSIGN(auto stamp, co_await request_timestamp(io, tsa, payload_hash, issued_at));
//   // stamp.tsa_response: the DER TimeStampToken, already verified
//
// build_timestamp_request encodes a DER TimeStampReq: version 1, the
// SHA-256 imprint (its algorithm with an explicit NULL), the policy when
// set, an 8-byte random nonce (as a non-negative INTEGER in the fewest
// octets) when nonces are on, certReq TRUE; no extensions.
//
// request_timestamp POSTs it with a new HttpClient per call
// (application/timestamp-query, accepting application/timestamp-reply),
// logs "rfc3161.tsa.request.start" and "rfc3161.tsa.request.ok" (info,
// target ovex::rfc3161), reads at most 1 MiB of body, takes the token out of
// the response (parse_timestamp_response) and checks it against the
// request (check_timestamp_token, token_verify.hpp: with no pinned
// certificate, against the one the token embeds) before returning it: no
// path yields an unchecked token. A status outside 2xx fails with "TSA <url>
// returned HTTP <n>" without the body being read.
//
// Failures are OvexError::Rfc3161 ("RFC 3161 timestamp error: ..."). The
// URL is masked (user information and key-like query values) in every
// message and in the events' tsa_url field.
//
// Thread safety: TsaConfig is a plain value; calls share no state.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/error.hpp"
#include "ovex/records/trust_records.hpp"

namespace boost::asio {
class io_context;
}

namespace quorvel::ovex::timestamp {

inline constexpr std::string_view kRfc3161Target = "ovex::rfc3161";
// The most of a TSA's response body that is read.
inline constexpr std::uint64_t kMaxResponseBytes = 1048576;

struct TsaConfig {
  std::string url;
  std::optional<std::string> pinned_cert;  // DER of the expected signer
  std::uint64_t gen_time_tolerance_secs = 300;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::optional<std::string> policy;  // reqPolicy, dotted decimal
  bool nonce = true;
};

struct TimestampRequest {
  std::string der;
  std::optional<std::uint64_t> nonce;
};

// `payload_hash` must be 32 bytes ("encode TimeStampReq: ..." otherwise).
Result<TimestampRequest, OvexError> build_timestamp_request(const TsaConfig& config, std::string_view payload_hash);
// As above with a nonce of the caller's (tests, and a caller with its own
// random source); ignored when nonces are off.
Result<TimestampRequest, OvexError> build_timestamp_request(const TsaConfig& config, std::string_view payload_hash,
                                                            std::uint64_t nonce);

// The DER TimeStampToken of a TimeStampResp body: "decode TimeStampResp:
// ...", "TSA did not grant the timestamp (PKIStatus=<n>): <first text>",
// "TSA returned granted PKIStatus=<n> but no TimeStampToken".
Result<std::string, OvexError> parse_timestamp_response(std::string_view body);

boost::asio::awaitable<Result<records::Rfc3161Timestamp, OvexError>> request_timestamp(
    boost::asio::io_context& io, TsaConfig config, std::string payload_hash, common::time::UtcDateTime issued_at);

}  // namespace quorvel::ovex::timestamp
