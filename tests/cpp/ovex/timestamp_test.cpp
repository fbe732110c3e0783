// RFC 3161 timestamps against tokens of a real TSA: `openssl ts -reply` over
// a test CA's RSA, P-256 and P-384 signers, and tokens made with OpenSSL's
// CMS calls where the command refuses to make them (a non-critical usage,
// no signed attributes). The TSA is served by the loopback fake server.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "net/support/fake_http_server.hpp"
#include "ovex/timestamp/token_verify.hpp"
#include "ovex/timestamp/tsa_client.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ovex::timestamp {
namespace {

using common::time::UtcDateTime;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string digest_of(std::string_view text) {
  const auto d = common::sha256(text);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

std::string message(const Result<UtcDateTime, OvexError>& r) { return r ? "ok" : r.error().message(); }

// A test CA and its time-stamping signers, made once for the suite.
class Tsa {
 public:
  Tsa() {
    const std::string& d = dir_path();
    ok_ = sh("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
             "/ca.pem -days 2 -subj /CN=qv-tsa-test-ca -addext basicConstraints=critical,CA:TRUE"
             " -addext keyUsage=critical,keyCertSign");
    write_file(d + "/serial", "01\n");
    make_signer("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048", true);
    make_signer("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", true);
    make_signer("p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384", true);
    make_signer("loose", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", false);
    write_file(d + "/tsa.cnf",
               "[ tsa ]\ndefault_tsa = tsa_config1\n[ tsa_config1 ]\nserial = " + d +
                   "/serial\ncrypto_device = builtin\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                   "digests = sha256\naccuracy = secs:1\nordering = yes\ntsa_name = yes\n"
                   "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n");
  }
  bool ok() const { return ok_; }
  const std::string& dir_path() const { return dir_path_; }
  std::string cert_der(const std::string& signer) const {
    const std::string out = dir_.file(signer + ".der");
    sh("openssl x509 -in " + dir_.file(signer + ".pem") + " -outform DER -out " + out);
    return read_file(out);
  }

  // The TimeStampResp `openssl ts -reply` gives for `request`.
  std::string reply(const std::string& request, const std::string& signer, const std::string& digest = "sha256") {
    std::lock_guard lock(mu_);
    write_file(dir_.file("req.der"), request);
    const std::string out = dir_.file("resp.der");
    std::remove(out.c_str());
    const bool made = sh("openssl ts -reply -config " + dir_.file("tsa.cnf") + " -queryfile " + dir_.file("req.der") +
                         " -signer " + dir_.file(signer + ".pem") + " -inkey " + dir_.file(signer + ".key") + " -" +
                         digest + " -out " + out);
    EXPECT_TRUE(made) << "openssl ts -reply failed for " << signer;
    return read_file(out);
  }

  // The token, signed again over the same TSTInfo by `signer` through the
  // CMS calls; without signed attributes when `no_attributes`.
  std::string cms_token(const std::string& tst_info, const std::string& signer, bool no_attributes) const {
    BIO* cert_bio = BIO_new_file(dir_.file(signer + ".pem").c_str(), "r");
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_file(dir_.file(signer + ".key").c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
    CMS_set1_eContentType(cms, OBJ_nid2obj(NID_id_smime_ct_TSTInfo));
    CMS_add1_signer(cms, cert, key, EVP_sha256(), no_attributes ? CMS_NOATTR : 0);
    BIO* content = BIO_new_mem_buf(tst_info.data(), static_cast<int>(tst_info.size()));
    EXPECT_EQ(CMS_final(cms, content, nullptr, CMS_BINARY), 1);
    BIO_free(content);
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
  }

 private:
  void make_signer(const std::string& name, const std::string& keygen, bool critical) {
    const std::string& d = dir_path();
    write_file(d + "/" + name + ".ext", std::string("extendedKeyUsage=") + (critical ? "critical," : "") +
                                            "timeStamping\nsubjectKeyIdentifier=hash\nbasicConstraints=CA:FALSE\n");
    ok_ = ok_ && sh("openssl genpkey " + keygen + " -out " + d + "/" + name + ".key") &&
          sh("openssl req -new -key " + d + "/" + name + ".key -out " + d + "/" + name + ".csr -subj /CN=qv-tsa-" +
             name) &&
          sh("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " + d +
             "/ca.key -CAcreateserial -out " + d + "/" + name + ".pem -days 2 -extfile " + d + "/" + name + ".ext");
  }

  testing::TempDir dir_;
  const std::string dir_path_ = dir_.file("");
  std::mutex mu_;
  bool ok_ = true;
};

// Made once per process and removed at its exit, private keys included.
Tsa& tsa() {
  static Tsa made;
  return made;
}

// The eContent (TSTInfo DER) of a token, read with the CMS calls.
std::string tst_info_of(const std::string& token) {
  const auto* p = reinterpret_cast<const unsigned char*>(token.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size()));
  EXPECT_NE(cms, nullptr);
  ASN1_OCTET_STRING** content = CMS_get0_content(cms);
  std::string out(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                  static_cast<std::size_t>(ASN1_STRING_length(*content)));
  CMS_ContentInfo_free(cms);
  return out;
}

class TimestampTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tsa().ok()) << "the openssl command could not make the test TSA"; }

  // A token for `hash` from the named signer, with the request's nonce.
  std::string token(const std::string& signer, std::optional<std::uint64_t> nonce = std::nullopt,
                    const std::string& digest = "sha256") {
    TsaConfig config;
    config.nonce = nonce.has_value();
    auto request = build_timestamp_request(config, hash_, nonce.value_or(0));
    EXPECT_TRUE(request);
    auto parsed = parse_timestamp_response(tsa().reply(request->der, signer, digest));
    EXPECT_TRUE(parsed) << parsed.error().message();
    return parsed ? *parsed : std::string();
  }

  Result<UtcDateTime, OvexError> verify(const std::string& tok, std::optional<std::uint64_t> nonce = std::nullopt,
                                        const TsaConfig& config = {}) {
    return check_timestamp_token(tok, hash_, now(), nonce, config);
  }

  static UtcDateTime now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

  const std::string hash_ = digest_of("block payload");
};

TEST_F(TimestampTest, RequestsAreDerWithAnExplicitNullAndTheFewestNonceOctets) {
  TsaConfig config;
  auto a = build_timestamp_request(config, hash_, 0x0102030405060708ull);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nonce, 0x0102030405060708ull);
  // SEQUENCE { INTEGER 1, imprint { { sha256, NULL }, OCTET STRING 32 }, nonce, certReq TRUE }
  const std::string imprint = std::string("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20",
                                          19) + hash_;
  EXPECT_EQ(a->der, std::string("\x30\x43\x02\x01\x01", 5) + imprint +
                        std::string("\x02\x08\x01\x02\x03\x04\x05\x06\x07\x08\x01\x01\xff", 13));
  // A nonce whose first octet has its top bit set takes a leading zero.
  auto high = build_timestamp_request(config, hash_, 0x8000000000000001ull);
  ASSERT_TRUE(high);
  EXPECT_NE(high->der.find(std::string("\x02\x09\x00\x80\x00\x00\x00\x00\x00\x00\x01", 11)), std::string::npos);
  auto small = build_timestamp_request(config, hash_, 5);
  EXPECT_NE(small->der.find(std::string("\x02\x01\x05\x01\x01\xff", 6)), std::string::npos);
  // Random nonces: two requests differ only there; without nonces they are equal.
  auto r1 = build_timestamp_request(config, hash_);
  auto r2 = build_timestamp_request(config, hash_);
  ASSERT_TRUE(r1 && r2 && r1->nonce && r2->nonce);
  // (the outer length differs when one nonce takes a leading zero octet)
  EXPECT_EQ(r1->der.substr(2, 54), r2->der.substr(2, 54));
  EXPECT_EQ(r1->der.substr(r1->der.size() - 3), r2->der.substr(r2->der.size() - 3));
  config.nonce = false;
  auto n1 = build_timestamp_request(config, hash_);
  auto n2 = build_timestamp_request(config, hash_);
  EXPECT_EQ(n1->der, n2->der);
  EXPECT_FALSE(n1->nonce);
  EXPECT_EQ(n1->der, std::string("\x30\x39\x02\x01\x01", 5) + imprint + std::string("\x01\x01\xff", 3));
  config.policy = "1.2.3.4.1";
  auto with_policy = build_timestamp_request(config, hash_);
  EXPECT_NE(with_policy->der.find(std::string("\x06\x04\x2a\x03\x04\x01", 6)), std::string::npos);
  auto short_hash = build_timestamp_request(config, "abc");
  ASSERT_FALSE(short_hash);
  EXPECT_EQ(short_hash.error().message(),
            "RFC 3161 timestamp error: encode TimeStampReq: payload_hash must be 32 bytes, got 3");
}

TEST_F(TimestampTest, TokensOfEachSignerKindVerify) {
  struct Case {
    const char* signer;
    const char* digest;
  };
  for (const Case c : {Case{"rsa", "sha256"}, Case{"rsa", "sha512"}, Case{"p256", "sha256"}, Case{"p256", "sha384"},
                       Case{"p384", "sha384"}, Case{"p384", "sha256"}}) {
    SCOPED_TRACE(std::string(c.signer) + "/" + c.digest);
    const std::string tok = token(c.signer, 42, c.digest);
    auto gen = verify(tok, 42);
    ASSERT_TRUE(gen) << gen.error().message();
    EXPECT_LE(std::llabs(gen->seconds - now().seconds), 60);
    EXPECT_EQ(gen->nanos, 0u);
    // Pinned: the signer's own certificate passes, another signer's does not.
    TsaConfig pinned;
    pinned.pinned_cert = tsa().cert_der(c.signer);
    EXPECT_EQ(message(verify(tok, 42, pinned)), "ok");
    pinned.pinned_cert = tsa().cert_der(std::string(c.signer) == "rsa" ? "p256" : "rsa");
    EXPECT_EQ(message(verify(tok, 42, pinned)),
              "RFC 3161 timestamp error: pinned TSA certificate does not match the token's SignerInfo");
    // Offline verification trusts the pinned signer alone.
    EXPECT_EQ(message(verify_timestamp_token(tok, hash_, now(), 42, {})),
              "RFC 3161 timestamp error: no pinned TSA certificate: the timestamp's signer is not trusted");
    pinned.pinned_cert = tsa().cert_der(c.signer);
    EXPECT_EQ(message(verify_timestamp_token(tok, hash_, now(), 42, pinned)), "ok");
  }
}

TEST_F(TimestampTest, EachCheckFailsClosedWithItsText) {
  const std::string tok = token("rsa", 42);
  const std::string prefix = "RFC 3161 timestamp error: ";
  EXPECT_EQ(message(check_timestamp_token(tok, digest_of("another payload"), now(), 42, {})),
            prefix + "token messageImprint does not match the block payload_hash");
  EXPECT_EQ(message(verify(tok, 43)), prefix + "token nonce Some(42) does not echo the request nonce 43");
  EXPECT_EQ(message(verify(token("rsa"), 42)), prefix + "token nonce None does not echo the request nonce 42");
  EXPECT_EQ(message(verify(tok)), "ok");  // without a request nonce the token's is not looked at
  TsaConfig garbage_pin;
  garbage_pin.pinned_cert = "not a certificate";
  EXPECT_EQ(message(verify(tok, 42, garbage_pin)).rfind(prefix + "decode pinned TSA certificate: ", 0), 0u);
  EXPECT_EQ(message(check_timestamp_token("\x30\x03\x02\x01\x01", hash_, now(), std::nullopt, {}))
                .rfind(prefix + "decode token ContentInfo: ", 0),
            0u);
  std::string flipped = tok;
  flipped[flipped.size() - 10] ^= 0x01;  // inside the signature
  EXPECT_EQ(message(verify(flipped, 42)).rfind(prefix + "TSA RSA signature verification failed: ", 0), 0u)
      << message(verify(flipped, 42));
}

TEST_F(TimestampTest, GenTimeExactlyTheToleranceAwayPassesAndOneSecondMoreFails) {
  const std::string tok = token("p256");
  auto gen = verify(tok);
  ASSERT_TRUE(gen);
  TsaConfig config;
  config.gen_time_tolerance_secs = 10;
  const std::int64_t g = gen->seconds;
  for (const std::int64_t offset : {-10, 10}) {
    EXPECT_EQ(message(check_timestamp_token(tok, hash_, UtcDateTime{g + offset, 999999999}, std::nullopt, config)),
              "ok");
  }
  EXPECT_EQ(message(check_timestamp_token(tok, hash_, UtcDateTime{g + 11, 0}, std::nullopt, config)),
            "RFC 3161 timestamp error: token genTime (" + std::to_string(g) + ") differs from issued_at (" +
                std::to_string(g + 11) + ") by 11s, exceeding tolerance 10s");
  EXPECT_EQ(message(check_timestamp_token(tok, hash_, UtcDateTime{g - 11, 0}, std::nullopt, config)),
            "RFC 3161 timestamp error: token genTime (" + std::to_string(g) + ") differs from issued_at (" +
                std::to_string(g - 11) + ") by 11s, exceeding tolerance 10s");
}

TEST_F(TimestampTest, SignerCertificatesNeedACriticalTimeStampingUsageAndTokensSignedAttributes) {
  const std::string tst = tst_info_of(token("p256"));
  // The CMS calls make a token that passes when nothing else differs...
  EXPECT_EQ(message(verify(tsa().cms_token(tst, "p256", false))), "ok");
  // ...and fails on a usage that is not critical, or on no signed attributes.
  EXPECT_EQ(message(verify(tsa().cms_token(tst, "loose", false))),
            "RFC 3161 timestamp error: signer certificate's Extended Key Usage extension is not critical");
  EXPECT_EQ(message(verify(tsa().cms_token(tst, "p256", true))),
            "RFC 3161 timestamp error: SignerInfo has no signedAttrs (unsupported direct-signature token)");
  // A certificate without the usage at all.
  TsaConfig pinned_ca;
  pinned_ca.pinned_cert = tsa().cert_der("ca");
  EXPECT_EQ(message(verify(tsa().cms_token(tst, "ca", false), std::nullopt, pinned_ca)),
            "RFC 3161 timestamp error: signer certificate lacks the Extended Key Usage extension");
}

// Every single-byte change, and every cut, of a real response and token
// either still verifies or fails with an Rfc3161 error: never a crash, never
// another kind.
TEST_F(TimestampTest, MangledResponsesAndTokensFailClosed) {
  TsaConfig config;
  config.nonce = false;
  auto request = build_timestamp_request(config, hash_);
  ASSERT_TRUE(request);
  const std::string response = tsa().reply(request->der, "p256");
  auto token = parse_timestamp_response(response);
  ASSERT_TRUE(token);
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::string signed_content = tst_info_of(*token);
  for (int round = 0; round < 3000; ++round) {
    std::string mangled = round % 2 == 0 ? response : *token;
    if (round % 7 == 0) {
      mangled.resize(next() % mangled.size());
    } else {
      mangled[next() % mangled.size()] ^= static_cast<char>(1 + next() % 255);
    }
    if (round % 2 == 0) {
      auto parsed = parse_timestamp_response(mangled);
      if (!parsed) {
        EXPECT_EQ(parsed.error().kind(), OvexError::Kind::Rfc3161);
        continue;
      }
      mangled = *parsed;
    }
    auto r = check_timestamp_token(mangled, hash_, now(), std::nullopt, config);
    if (r) {
      // What still verifies was changed outside the signed content: in the
      // embedded certificate beside its key (which nothing vouches for
      // unless it is pinned) or in an unsigned field.
      EXPECT_EQ(tst_info_of(mangled), signed_content) << round;
    } else {
      EXPECT_EQ(r.error().kind(), OvexError::Kind::Rfc3161);
    }
  }
}

TEST(TimestampResponse, StatusesAndMalformedBodies) {
  const std::string prefix = "RFC 3161 timestamp error: ";
  // status 2 with the text "busy"
  auto busy = parse_timestamp_response(std::string("\x30\x0b\x30\x09\x02\x01\x02\x30\x04\x0c\x02no\x0c\x00", 13));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), prefix + "TSA did not grant the timestamp (PKIStatus=2): no");
  auto rejected = parse_timestamp_response(std::string("\x30\x05\x30\x03\x02\x01\x05", 7));
  EXPECT_EQ(rejected.error().message(), prefix + "TSA did not grant the timestamp (PKIStatus=5): ");
  // Granted with modifications, with a token: the token comes out whole.
  const std::string token_bytes("\x30\x03\x02\x01\x07", 5);
  auto modified = parse_timestamp_response(std::string("\x30\x0a\x30\x03\x02\x01\x01", 7) + token_bytes);
  ASSERT_TRUE(modified) << modified.error().message();
  EXPECT_EQ(*modified, token_bytes);
  auto granted_empty = parse_timestamp_response(std::string("\x30\x05\x30\x03\x02\x01\x01", 7));
  EXPECT_EQ(granted_empty.error().message(), prefix + "TSA returned granted PKIStatus=1 but no TimeStampToken");
  for (const std::string& body : {std::string("not der"), std::string(), std::string("\x30\x80\x00\x00", 4),
                                  std::string("\x30\x05\x30\x03\x02\x01\x00\x00", 8)}) {
    auto r = parse_timestamp_response(body);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(prefix + "decode TimeStampResp: ", 0), 0u) << r.error().message();
  }
}

// Collects the events of one target.
struct EventSink : common::log::Sink {
  void write(const common::log::Event& e) override {
    std::lock_guard lock(mu);
    if (e.target == kRfc3161Target) events.push_back(e);
  }
  std::mutex mu;
  std::vector<common::log::Event> events;
};

// A scripted reply of the fake TSA.
net::testing::Reply tsa_reply(int status, std::string body, std::string content_type = "text/plain") {
  net::testing::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

class TsaExchangeTest : public TimestampTest {
 protected:
  Result<records::Rfc3161Timestamp, OvexError> request(const TsaConfig& config) {
    boost::asio::io_context io;
    return common::async::run_blocking(io, request_timestamp(io, config, hash_, now()));
  }
  // A URL with secrets in it, which no message may show.
  std::string secret_url(const net::testing::FakeHttpServer& server) const {
    return "http://tsa-user:S3cretPw@127.0.0.1:" + std::to_string(server.port()) + "/tsr?api_key=K3yValue";
  }
  std::string shown_url(const net::testing::FakeHttpServer& server) const {
    return "http://***@127.0.0.1:" + std::to_string(server.port()) + "/tsr?api_key=***";
  }
};

TEST_F(TsaExchangeTest, AGrantedTokenIsVerifiedAndReturnedWithMaskedEvents) {
  TsaConfig config;
  config.nonce = false;  // the fake TSA's answer is made before the request
  auto expected_request = build_timestamp_request(config, hash_);
  ASSERT_TRUE(expected_request);
  net::testing::FakeHttpServer server;
  server.script({tsa_reply(200, tsa().reply(expected_request->der, "rsa"), "application/timestamp-reply")});
  config.url = secret_url(server);
  auto sink = std::make_shared<EventSink>();
  const auto sink_id = common::log::add_sink(sink);
  auto stamp = request(config);
  common::log::remove_sink(sink_id);
  ASSERT_TRUE(stamp) << stamp.error().message();
  EXPECT_TRUE(stamp->verified);
  EXPECT_EQ(stamp->tsa_url, config.url);
  EXPECT_EQ(message(verify(std::string(stamp->tsa_response.begin(), stamp->tsa_response.end()))), "ok");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, expected_request->der);
  EXPECT_EQ(requests[0].header("content-type"), "application/timestamp-query");
  EXPECT_EQ(requests[0].header("accept"), "application/timestamp-reply");

  std::lock_guard lock(sink->mu);
  ASSERT_EQ(sink->events.size(), 2u);
  EXPECT_EQ(sink->events[0].message, "rfc3161.tsa.request.start");
  EXPECT_EQ(sink->events[1].message, "rfc3161.tsa.request.ok");
  for (const auto& e : sink->events) {
    EXPECT_EQ(e.level, common::log::Level::Info);
    EXPECT_EQ(e.fields[0].key, "tsa_url");
    EXPECT_EQ(e.fields[0].value, shown_url(server));
  }
  EXPECT_EQ(sink->events[0].fields[1].value, std::to_string(expected_request->der.size()));
  EXPECT_EQ(sink->events[1].fields[2].key, "http_status");
  EXPECT_EQ(sink->events[1].fields[2].value, "200");
}

TEST_F(TsaExchangeTest, FailuresOfTheExchangeMaskTheUrl) {
  const std::string prefix = "RFC 3161 timestamp error: ";
  TsaConfig config;
  config.nonce = false;
  struct Case {
    net::testing::Reply reply;
    std::string expected;  // after the prefix; "<url>" stands for the masked URL
    bool whole = true;     // false: a prefix of the message
  };
  std::vector<Case> cases;
  cases.push_back({tsa_reply(500, "internal"), "TSA <url> returned HTTP 500"});
  cases.push_back({tsa_reply(200, std::string("\x30\x0d\x30\x0b\x02\x01\x02\x30\x06\x0c\x04" "busy", 15)),
                   "TSA did not grant the timestamp (PKIStatus=2): busy"});
  cases.push_back({tsa_reply(200, "<html>not der</html>"), "decode TimeStampResp: ", false});
  cases.push_back({tsa_reply(200, std::string(1048577, '\x30')), "read TSA response body: response exceeds 1048576 bytes"});
  cases.push_back({tsa_reply(200, std::string(1048576, '\x30')), "decode TimeStampResp: ", false});
  for (const auto& c : cases) {
    net::testing::FakeHttpServer server;
    server.script({c.reply});
    config.url = secret_url(server);
    auto stamp = request(config);
    ASSERT_FALSE(stamp);
    std::string expected = c.expected;
    if (const auto at = expected.find("<url>"); at != std::string::npos) expected.replace(at, 5, shown_url(server));
    const std::string got = stamp.error().message();
    if (c.whole) {
      EXPECT_EQ(got, prefix + expected);
    } else {
      EXPECT_EQ(got.rfind(prefix + expected, 0), 0u) << got;
    }
  }
  // Nobody listening: the transport failure, URL masked.
  std::string url;
  {
    net::testing::FakeHttpServer gone;
    url = secret_url(gone);
  }
  config.url = url;
  auto refused = request(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind(prefix + "TSA request to http://***@127.0.0.1:", 0), 0u)
      << refused.error().message();
  EXPECT_EQ(refused.error().message().find("S3cretPw"), std::string::npos);
  EXPECT_EQ(refused.error().message().find("K3yValue"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::ovex::timestamp
