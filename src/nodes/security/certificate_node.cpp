// CertificateNode: reads the first PEM block of `certificate` as an X.509
// certificate (OpenSSL) and reports its names, validity, expiry, subject
// alternative names, SHA-256 fingerprint and serial. It checks no signature,
// chain or revocation. The instance declares eight outputs; the registration
// record lists four of them.
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>

#include "common/hash.hpp"
#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"

namespace quorvel::nodes::security {

namespace certificate_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Takes the newest entry of OpenSSL's per-thread error queue, then empties the queue so that a
// later failure cannot report this one. The fallback is used when OpenSSL recorded nothing.
std::string openssl_text(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Gives the string as UTF-8 whatever its ASN.1 string type. OpenSSL allocates the buffer, so it is
// copied and freed here; a negative length means the conversion failed and gives an empty text.
// The copy goes by length, so embedded zero bytes are kept.
std::string asn1_text(const ASN1_STRING* s) {
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return {};
  std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

std::string object_text(const ASN1_OBJECT* obj, bool short_name) {
  const int nid = OBJ_obj2nid(obj);
  if (short_name && nid != NID_undef) {
    if (const char* sn = OBJ_nid2sn(nid)) return sn;
  }
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  // OBJ_obj2txt returns the length the full text needs, which can exceed the buffer. Capping it at
  // 127 keeps the copy within what was written, before the terminating zero.
  return n > 0 ? std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1)) : "";
}

// Relative distinguished names in certificate order joined by ", "; the
// attributes of a multi-valued one joined by "+".
std::string name_text(const X509_NAME* name) {
  if (name == nullptr) return "<X509Error: Invalid X.509 name>";
  std::string out;
  int last_set = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
    const int set = X509_NAME_ENTRY_set(e);
    // Entries of one multi-valued name share a set number. Sets 0, 1, 1 therefore read like "C=US,
    // O=x+CN=y".
    if (i > 0) out += set == last_set ? "+" : ", ";
    last_set = set;
    out += object_text(X509_NAME_ENTRY_get_object(e), true);
    out += '=';
    out += asn1_text(X509_NAME_ENTRY_get_data(e));
  }
  return out;
}

// Gives 0, the start of 1970, for a time that is absent or cannot be read. For the end of validity
// this makes the certificate count as expired.
std::int64_t unix_seconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  // `timegm` reads the fields as UTC; `mktime` would shift the result by the host's time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

// `type` tells which member of the union `d` is set, so each case may read only its own member.
std::string general_name_text(const GENERAL_NAME* g) {
  switch (g->type) {
    case GEN_DNS:
      return "DNSName(" + asn1_text(g->d.dNSName) + ")";
    case GEN_EMAIL:
      return "RFC822Name(" + asn1_text(g->d.rfc822Name) + ")";
    case GEN_URI:
      return "URI(" + asn1_text(g->d.uniformResourceIdentifier) + ")";
    // The address is written as its raw bytes in hex, not in the usual notation: the bytes 16, 32,
    // 1, 2 give "IPAddress(10:20:01:02)". IPv4 and IPv6 differ here only in length.
    case GEN_IPADD: {
      std::string out = "IPAddress(";
      const ASN1_OCTET_STRING* ip = g->d.iPAddress;
      const std::string raw(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip)),
                            static_cast<std::size_t>(ASN1_STRING_length(ip)));
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (i > 0) out += ':';
        out += hex_encode(raw.substr(i, 1));
      }
      return out + ")";
    }
    case GEN_DIRNAME:
      return "DirectoryName(" + name_text(g->d.directoryName) + ")";
    case GEN_RID:
      return "RegisteredID(" + object_text(g->d.registeredID, false) + ")";
    case GEN_OTHERNAME:
      // Only the type identifier of such a name is shown; its value is replaced by "[...]".
      return "OtherName(" + object_text(g->d.otherName->type_id, false) + ", [...])";
    case GEN_X400:
      return "X400Address(<unparsed>)";
    case GEN_EDIPARTY:
      return "EDIPartyName(<unparsed>)";
    default:
      return "<unparsed>";
  }
}

// Collects the names in certificate order. A certificate without the extension gives an empty
// array, not an error.
core::Array san_entries(X509* cert) {
  core::Array out;
  for (int i = 0; i < X509_get_ext_count(cert); ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_subject_alt_name) continue;
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(ext));
    // An extension that cannot be decoded is skipped. Its error is cleared so that it does not
    // surface in a later `openssl_text`.
    if (names == nullptr) {
      ERR_clear_error();
      continue;
    }
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) out.push_back(Value(general_name_text(sk_GENERAL_NAME_value(names, j))));
    // The decoded list belongs to this function; the array holds text built from it, so it can be
    // freed here.
    GENERAL_NAMES_free(names);
  }
  return out;
}

// The serial as big-endian hex bytes: 4096 becomes the bytes 10 and 00, hence "1000". Zero has no
// bytes in a BIGNUM, so it is written as "00".
std::string serial_text(const ASN1_INTEGER* serial) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  if (bn == nullptr) return "00";
  std::string raw(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(raw.data()));
  BN_free(bn);
  return raw.empty() ? "00" : hex_encode(raw);
}

// The three operations share one path and fill the same outputs; the value decides only whether
// the call is accepted. Reading goes from PEM text to DER bytes to the certificate, and a failure
// in either step ends the call with its own message.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  auto operation = required_string(inputs, "operation");
  if (!operation) return Err(std::move(operation).error());
  auto pem = required_string(inputs, "certificate");
  if (!pem) return Err(std::move(pem).error());
  if (*operation != "parse" && *operation != "validate" && *operation != "check_expiry") {
    return Err(NodeError::invalid_input("operation", "parse, validate, or check_expiry", std::string(*operation)));
  }
  // The BIO reads the PEM text in place without copying it, so `pem` must stay alive and unchanged
  // while the BIO is used.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), &BIO_free);
  char* label = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_len = 0;
  if (!bio || PEM_read_bio(bio.get(), &label, &header, &der, &der_len) != 1) {
    return Err(NodeError::execution_failed("failed to parse PEM data: " + openssl_text("no PEM block found")));
  }
  // The bytes are copied first so that all three OpenSSL buffers can be freed at once, before the
  // next early return. The copy then serves both the parser and the fingerprint.
  const std::string der_bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_len));
  OPENSSL_free(label);
  OPENSSL_free(header);
  OPENSSL_free(der);
  // d2i_X509 moves the pointer it is given, so it gets a separate one.
  const auto* p = reinterpret_cast<const unsigned char*>(der_bytes.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der_bytes.size())),
                                                   &X509_free);
  if (!cert) {
    return Err(NodeError::execution_failed("failed to parse X.509 DER data: " + openssl_text("not a certificate")));
  }
  const std::int64_t valid_until = unix_seconds(X509_get0_notAfter(cert.get()));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  ValueMap out;
  out.insert("subject", Value(name_text(X509_get_subject_name(cert.get()))));
  out.insert("issuer", Value(name_text(X509_get_issuer_name(cert.get()))));
  out.insert("valid_from", Value(unix_seconds(X509_get0_notBefore(cert.get()))));
  out.insert("valid_until", Value(valid_until));
  // Strictly later, so the certificate still counts as valid during its last second.
  out.insert("is_expired", Value(static_cast<std::int64_t>(now) > valid_until));
  out.insert("san_entries", Value(san_entries(cert.get())));
  out.insert("fingerprint", Value(common::sha256_hex(der_bytes)));
  out.insert("serial", Value(serial_text(X509_get0_serialNumber(cert.get()))));
  return out;
}

// The four outputs that end in `false` are the ones left out of the registration record; `compute`
// fills them all the same.
SecTypeSpec spec() {
  return {"CertificateNode",
          "X.509 certificate parsing, validation, and expiry checking",
          {"security", "certificate", "x509", "tls"},
          {
              {"operation", K::String, "parse, validate, or check_expiry", true},
              {"certificate", K::String, "PEM-encoded X.509 certificate", true},
          },
          {
              {"subject", K::String, ""},
              {"issuer", K::String, ""},
              {"valid_from", K::Integer, "", false, std::nullopt, false},
              {"valid_until", K::Integer, "", false, std::nullopt, false},
              {"is_expired", K::Boolean, ""},
              {"san_entries", ParamType::array(K::String), "", false, std::nullopt, false},
              {"fingerprint", K::String, ""},
              {"serial", K::String, "", false, std::nullopt, false},
          }};
}

}  // namespace certificate_detail

std::unique_ptr<core::NodeFactory> make_certificate_node_factory() {
  return make_pure_security_factory(certificate_detail::spec(), &certificate_detail::compute);
}

}  // namespace quorvel::nodes::security
