// EncryptionNode: AES-256-GCM over OpenSSL's EVP interface (AES-NI when the
// processor has it). `result` of an encryption is the ciphertext followed by
// the 16-byte tag; the nonce travels apart. A caller-given nonce is used as
// given: reusing one under the same key is the caller's fault and is not
// detected. Decryption releases the plaintext only after the tag checked.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "nodes/security/security_frame.hpp"
#include "nodes/security/security_nodes.hpp"

namespace quorvel::nodes::security {

namespace encryption_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
// The most that goes to EVP in one update: 1,073,741,824 bytes, which still fits an int. An input
// of 2.5 GiB takes three calls, of 1, 1 and 0.5 GiB.
constexpr std::size_t kPiece = std::size_t{1} << 30;

// Lets Ctx free the context on each early return; freeing it also clears the key material it
// holds.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Takes the oldest error of this thread's OpenSSL queue and clears the rest, so that a later
// failure does not report a stale cause. An empty queue gives the same fixed text that open uses.
std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "aead::Error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Returns ciphertext and tag in one string: 100 bytes of data give 116. EVP takes key and nonce as
// bare pointers, so the caller must have checked that the key has 32 bytes; compute does.
Result<std::string, std::string> seal(const std::string& key, const std::string& nonce, std::string_view aad,
                                      std::string_view data) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded, since the nonce is read with the length set before.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1) {
    return Err(openssl_text());
  }
  int n = 0;
  // A null output pointer marks these bytes as associated data: they count towards the tag but
  // produce no output, and they must go in before the first byte of data.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &n, u(aad), static_cast<int>(aad.size())) != 1) {
    return Err(openssl_text());
  }
  // Sized for the tag from the start, so nothing is reallocated while o points into it. Empty data
  // skips the loop and yields the tag alone.
  std::string out(data.size() + kTagLen, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // EVP lengths are int: data past 2 GiB goes in pieces.
  std::size_t len = 0;
  while (len < data.size()) {
    const int piece = static_cast<int>(std::min<std::size_t>(data.size() - len, kPiece));
    int wrote = 0;
    if (EVP_EncryptUpdate(ctx.get(), o + len, &wrote, u(data.substr(len)), piece) != 1) return Err(openssl_text());
    len += static_cast<std::size_t>(wrote);
  }
  int fin = 0;
  // The tag can be fetched only after the final call, which itself adds no bytes in GCM mode. It
  // lands right behind the ciphertext.
  if (EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, o + data.size()) != 1) {
    return Err(openssl_text());
  }
  return out;
}

// Reverses seal. Each failure gives the same text and clears the OpenSSL queue, so the caller
// cannot tell a bad tag from a wrong key.
Result<std::string, std::string> open(const std::string& key, const std::string& nonce, std::string_view aad,
                                      std::string_view data) {
  // Input shorter than a tag cannot come from seal. Exactly 16 bytes is valid in form: an empty
  // message, with body 0.
  if (data.size() < kTagLen) return Err(std::string("aead::Error"));
  const std::size_t body = data.size() - kTagLen;
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(nonce)) != 1) {
    ERR_clear_error();
    return Err(std::string("aead::Error"));
  }
  int n = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &n, u(aad), static_cast<int>(aad.size())) != 1) {
    ERR_clear_error();
    return Err(std::string("aead::Error"));
  }
  std::string plain(body, '\0');
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  std::size_t len = 0;
  while (len < body) {
    const int piece = static_cast<int>(std::min<std::size_t>(body - len, kPiece));
    int wrote = 0;
    if (EVP_DecryptUpdate(ctx.get(), p + len, &wrote, u(data.substr(len)), piece) != 1) {
      // Pieces before this one may already be decrypted but are not yet authenticated, so a
      // failure midway wipes them too.
      OPENSSL_cleanse(plain.data(), plain.size());
      ERR_clear_error();
      return Err(std::string("aead::Error"));
    }
    len += static_cast<std::size_t>(wrote);
  }
  // Copied because the control call takes a pointer to non-const, while data is a read-only view.
  std::string tag(data.substr(body));
  int fin = 0;
  // The expected tag must be set before the final call, which does the comparison. Its return
  // value is the only proof that the plaintext is genuine.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), p + len, &fin) != 1) {
    // The tag did not check: the unauthenticated plaintext is wiped, never
    // returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return Err(std::string("aead::Error"));
  }
  return plain;
}

// Wipes a key copy when the execution ends, whichever way.
struct Wiped {
  std::string bytes;
  ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The order of the checks decides which error a caller sees: a missing operation is reported
// first, but an unknown one only after data, key and aad have been read.
Result<ValueMap, NodeError> compute(const ValueMap& inputs) {
  const core::SharedText* operation = string_input(inputs, "operation");
  if (operation == nullptr) return Err(NodeError::missing_input("operation"));
  const Value* data_in = inputs.get("data");
  if (data_in == nullptr) return Err(NodeError::missing_input("data"));
  // Data and associated data are read in place: the inputs outlive the call.
  auto data = bytes_input_view(*data_in, "data");
  if (!data) return Err(std::move(data).error());
  const Value* key_in = inputs.get("key");
  if (key_in == nullptr) return Err(NodeError::missing_input("key"));
  auto key_read = read_secret_bytes_input(*key_in, "key");
  if (!key_read) return Err(std::move(key_read).error());
  // Wrapped before its length is tested, so that a key refused for its size is wiped as well.
  Wiped key{std::move(*key_read)};
  if (key.bytes.size() != kKeyLen) {
    return Err(NodeError::invalid_input("key", "32 bytes (AES-256)", std::to_string(key.bytes.size()) + " bytes"));
  }
  // Without an aad input the view stays empty, which gives the same tag as an aad of zero bytes.
  std::string_view aad;
  if (const Value* a = inputs.get("aad")) {
    auto r = bytes_input_view(*a, "aad");
    if (!r) return Err(std::move(r).error());
    aad = *r;
  }
  const std::string_view op = operation->view();
  if (op != "encrypt" && op != "decrypt") {
    return Err(NodeError::invalid_input("operation", "encrypt or decrypt", std::string(op)));
  }
  const Value* nonce_in = inputs.get("nonce");
  std::string nonce;
  // A given nonce must have 12 bytes for either operation. Without one, decryption stops with an
  // error, as it needs the very nonce used to encrypt, while encryption draws a new one.
  if (nonce_in != nullptr) {
    auto r = read_bytes_input(*nonce_in, "nonce");
    if (!r) return Err(std::move(r).error());
    nonce = std::move(*r);
    if (nonce.size() != kNonceLen) {
      return Err(NodeError::invalid_input("nonce", "12 bytes", std::to_string(nonce.size()) + " bytes"));
    }
  } else if (op == "decrypt") {
    return Err(NodeError::missing_input("nonce"));
  } else {
    nonce = random_bytes(kNonceLen);
  }
  ValueMap out;
  if (op == "encrypt") {
    auto sealed = seal(key.bytes, nonce, aad, *data);
    if (!sealed) return Err(NodeError::execution_failed("encryption failed: " + sealed.error()));
    out.insert("result", Value::bytes(*sealed));
  } else {
    auto plain = open(key.bytes, nonce, aad, *data);
    if (!plain) {
      return Err(NodeError::execution_failed("decryption failed (authentication failed or wrong key): " +
                                             plain.error()));
    }
    out.insert("result", Value::bytes(*plain));
    // The local plaintext is wiped before its memory is released. This holds only as long as the
    // value inserted above keeps its own copy of the bytes.
    OPENSSL_cleanse(plain->data(), plain->size());
  }
  // Returned for both operations. After an encryption with a drawn nonce this is the caller's only
  // way to learn it, and the result cannot be decrypted without it.
  out.insert("nonce", Value::bytes(nonce));
  return out;
}

SecTypeSpec spec() {
  // The nonce is not marked as required because only decryption needs it; compute enforces that
  // itself.
  return {"EncryptionNode",
          "AES-256-GCM authenticated encryption and decryption",
          {"security", "encryption", "aes", "gcm"},
          {
              {"operation", K::String, "encrypt or decrypt", true},
              {"data", K::Bytes, "Data to encrypt or decrypt", true},
              {"key", K::Bytes, "32-byte AES-256 key", true},
              {"nonce", K::Bytes, "12-byte nonce (auto-generated on encrypt)"},
              {"aad", K::Bytes, "Additional authenticated data"},
          },
          {
              {"result", K::Bytes, "Encrypted ciphertext or decrypted plaintext"},
              {"nonce", K::Bytes, "The nonce used for the operation"},
          },
          true};
}

}  // namespace encryption_detail

std::unique_ptr<core::NodeFactory> make_encryption_node_factory() {
  return make_pure_security_factory(encryption_detail::spec(), &encryption_detail::compute);
}

}  // namespace quorvel::nodes::security
