/*
 * Obtains a timestamp for a 32-byte digest: a query is encoded with OpenSSL, posted over HTTP, and
 * the token cut out of the reply is checked before a record is returned. Both
 * build_timestamp_request overloads only settle the nonce and leave the encoding to
 * encode_request. The nonce travels beside the encoded bytes in TimestampRequest, because
 * request_timestamp hands it to check_timestamp_token once the reply is parsed. Nothing is kept
 * between calls.
 */
#include "ovex/timestamp/tsa_client.hpp"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>

#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "net/http_client.hpp"
#include "ovex/timestamp/der_reader.hpp"
#include "ovex/timestamp/token_verify.hpp"

namespace quorvel::ovex::timestamp {
namespace {

using detail::DerReader;

OvexError rfc3161(std::string text) { return OvexError(OvexError::Rfc3161{std::move(text)}); }

// Takes the oldest entry of the thread's OpenSSL error queue, then empties the queue so that a
// later failure cannot report a leftover. A code without a registered text is given as its number.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error code " + std::to_string(code);
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using TsReq = std::unique_ptr<TS_REQ, Deleter<TS_REQ, TS_REQ_free>>;
using TsImprint = std::unique_ptr<TS_MSG_IMPRINT, Deleter<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>>;
using Algor = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR, X509_ALGOR_free>>;
using Asn1Int = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using Asn1Obj = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

// The imprint, policy and nonce setters copy what they are given, so the smart pointers keep
// ownership of their parts and free them on every return path.
Result<TimestampRequest, OvexError> encode_request(const TsaConfig& config, std::string_view payload_hash,
                                                   std::optional<std::uint64_t> nonce) {
  auto fail = [](std::string why) { return Err(rfc3161("encode TimeStampReq: " + why)); };
  // The imprint names SHA-256, whose digests are 32 raw bytes; the same digest as 64 hex
  // characters is refused here.
  if (payload_hash.size() != 32) {
    return fail("payload_hash must be 32 bytes, got " + std::to_string(payload_hash.size()));
  }
  TsReq req(TS_REQ_new());
  TsImprint imprint(TS_MSG_IMPRINT_new());
  Algor alg(X509_ALGOR_new());
  // Order matters in this chain: allocations are tested before use, and the imprint is filled
  // before it is copied into the request, as later changes would not reach that copy. The
  // const_cast only suits the setter's signature; the digest is not altered.
  if (!req || !imprint || !alg || TS_REQ_set_version(req.get(), 1) != 1 ||
      X509_ALGOR_set0(alg.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
      TS_MSG_IMPRINT_set_algo(imprint.get(), alg.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(const_cast<char*>(payload_hash.data())),
                             static_cast<int>(payload_hash.size())) != 1 ||
      TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1) {
    return fail(openssl_reason());
  }
  if (config.policy) {
    Asn1Obj policy(OBJ_txt2obj(config.policy->c_str(), 1));
    if (!policy) return fail("invalid policy object identifier");
    if (TS_REQ_set_policy_id(req.get(), policy.get()) != 1) return fail(openssl_reason());
  }
  if (nonce) {
    Asn1Int n(ASN1_INTEGER_new());
    if (!n || ASN1_INTEGER_set_uint64(n.get(), *nonce) != 1 || TS_REQ_set_nonce(req.get(), n.get()) != 1) {
      return fail(openssl_reason());
    }
  }
  if (TS_REQ_set_cert_req(req.get(), 1) != 1) return fail(openssl_reason());
  // A null pointer makes i2d_TS_REQ allocate the buffer, which must go back through OPENSSL_free
  // once copied.
  unsigned char* out = nullptr;
  const int len = i2d_TS_REQ(req.get(), &out);
  if (len <= 0) return fail(openssl_reason());
  TimestampRequest r{std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len)), nonce};
  OPENSSL_free(out);
  return r;
}

}  // namespace

Result<TimestampRequest, OvexError> build_timestamp_request(const TsaConfig& config, std::string_view payload_hash) {
  std::optional<std::uint64_t> nonce;
  if (config.nonce) {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
      return Err(rfc3161("encode TimeStampReq: random source failed: " + openssl_reason()));
    }
    std::uint64_t v = 0;
    // Big-endian: the first byte ends up highest. Bytes 01 02 give 0x0102 after two rounds, and
    // eight bytes fill the 64 bits exactly.
    for (const unsigned char b : bytes) v = (v << 8) | b;
    nonce = v;
  }
  return encode_request(config, payload_hash, nonce);
}

Result<TimestampRequest, OvexError> build_timestamp_request(const TsaConfig& config, std::string_view payload_hash,
                                                            std::uint64_t nonce) {
  return encode_request(config, payload_hash, config.nonce ? std::optional<std::uint64_t>(nonce) : std::nullopt);
}

// Each nested reader runs over the content of an element found by the one before, and each must be
// used up, so extra bytes after the known fields are an error.
Result<std::string, OvexError> parse_timestamp_response(std::string_view body) {
  auto decode_error = [](const std::string& why) { return Err(rfc3161("decode TimeStampResp: " + why)); };
  DerReader top(body);
  auto resp = top.expect(detail::kTagSequence, "TimeStampResp");
  if (!resp) return decode_error(resp.error());
  if (!top.empty()) return decode_error("trailing data after TimeStampResp");
  DerReader fields(resp->content);
  auto status_info = fields.expect(detail::kTagSequence, "PKIStatusInfo");
  if (!status_info) return decode_error(status_info.error());
  DerReader info(status_info->content);
  auto status_tlv = info.expect(detail::kTagInteger, "PKIStatus");
  if (!status_tlv) return decode_error(status_tlv.error());
  auto status = detail::integer_u64(*status_tlv);
  if (!status) return decode_error("PKIStatus: " + status.error());
  std::string first_text;
  bool have_text = false;
  // Both remaining fields are optional and told apart by tag, in this fixed order: texts placed
  // after the bit string are left over and refused below.
  if (info.peek_tag() == detail::kTagSequence) {
    auto texts = info.next();
    if (!texts) return decode_error(texts.error());
    DerReader each(texts->content);
    while (!each.empty()) {
      auto text = each.expect(detail::kTagUtf8String, "PKIFreeText element");
      if (!text) return decode_error(text.error());
      // Later texts are decoded but dropped, so a malformed one still fails the response. The flag
      // lets an empty first text stay the one reported.
      if (!have_text) first_text = std::string(text->content);
      have_text = true;
    }
  }
  if (info.peek_tag() == detail::kTagBitString) {
    // failInfo is read, never reported.
    if (auto fail_info = info.next(); !fail_info) return decode_error(fail_info.error());
  }
  if (!info.empty()) return decode_error("unexpected data in PKIStatusInfo");
  std::optional<detail::Tlv> token;
  if (!fields.empty()) {
    auto t = fields.expect(detail::kTagSequence, "TimeStampToken");
    if (!t) return decode_error(t.error());
    token = *t;
  }
  if (!fields.empty()) return decode_error("unexpected data after TimeStampToken");
  // 0 and 1 are the granting values; from 2 up the request was not granted. Tested before the
  // missing token, since a refusal usually has none and its own text says more: status 2 with "bad
  // digest" ends in "(PKIStatus=2): bad digest".
  if (*status >= 2) {
    return Err(rfc3161("TSA did not grant the timestamp (PKIStatus=" + std::to_string(*status) + "): " + first_text));
  }
  if (!token) {
    return Err(rfc3161("TSA returned granted PKIStatus=" + std::to_string(*status) + " but no TimeStampToken"));
  }
  // Read as DER, the token's bytes are its DER encoding already.
  return std::string(token->whole);
}

// The parameters other than io are taken by value, so they live in the coroutine frame across the
// co_await; io must outlive the call.
boost::asio::awaitable<Result<records::Rfc3161Timestamp, OvexError>> request_timestamp(
    boost::asio::io_context& io, TsaConfig config, std::string payload_hash, common::time::UtcDateTime issued_at) {
  auto built = build_timestamp_request(config, payload_hash);
  if (!built) co_return Err(std::move(built).error());
  const std::string shown_url = common::redact::mask_url_secrets(config.url);

  net::ClientOptions options;
  options.timeout = config.timeout;
  options.max_body_bytes = kMaxResponseBytes;
  net::HttpClient client(io, std::move(options));
  common::log::info(kRfc3161Target, "rfc3161.tsa.request.start",
                    {{"tsa_url", shown_url}, {"request_bytes", std::to_string(built->der.size())}});

  net::Request request;
  request.method = "POST";
  request.url = config.url;
  request.headers = {{"content-type", "application/timestamp-query"}, {"accept", "application/timestamp-reply"}};
  request.body = net::BytesBody{built->der, "application/timestamp-query"};
  request.timeout = config.timeout;
  request.max_body_bytes = kMaxResponseBytes;
  request.max_streamed_bytes = UINT64_MAX;
  std::string body;
  bool too_large = false;
  auto sink = [&body, &too_large](std::string_view chunk) -> Result<void, net::NetError> {
    // Tested before appending, so body never exceeds the limit: a total of exactly 1048576 bytes
    // passes, one more is refused.
    if (body.size() + chunk.size() > kMaxResponseBytes) {
      too_large = true;
      return Err(net::NetError::body_too_large(kMaxResponseBytes));
    }
    body.append(chunk);
    return {};
  };
  auto response = co_await client.send_streaming(std::move(request), sink);
  // Tested first because stopping the sink may also surface as a failed response, and this message
  // is the more exact one.
  if (too_large) {
    co_return Err(rfc3161("read TSA response body: response exceeds " + std::to_string(kMaxResponseBytes) + " bytes"));
  }
  if (!response) {
    co_return Err(rfc3161("TSA request to " + shown_url + " failed: " +
                          common::redact::mask_url_secrets(response.error().message())));
  }
  if (response->status < 200 || response->status > 299) {
    co_return Err(rfc3161("TSA " + shown_url + " returned HTTP " + std::to_string(response->status)));
  }
  common::log::info(kRfc3161Target, "rfc3161.tsa.request.ok",
                    {{"tsa_url", shown_url},
                     {"response_bytes", std::to_string(body.size())},
                     {"http_status", std::to_string(response->status)}});
  auto token = parse_timestamp_response(body);
  if (!token) co_return Err(std::move(token).error());
  // Given the nonce from the built request, not one taken from the reply. A failure returns here,
  // so verified below is set only for a token that passed.
  auto verified = check_timestamp_token(*token, payload_hash, issued_at, built->nonce, config);
  if (!verified) co_return Err(std::move(verified).error());
  records::Rfc3161Timestamp stamp;
  stamp.tsa_response.assign(token->begin(), token->end());
  stamp.tsa_url = config.url;
  stamp.verified = true;
  co_return stamp;
}

}  // namespace quorvel::ovex::timestamp
