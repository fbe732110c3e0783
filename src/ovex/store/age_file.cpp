/*
 * Writes and reads passphrase-encrypted age files held entirely in memory. Scrypt turns the
 * passphrase and a salt into a wrap key, the wrap key seals a random file key, and HKDF derives
 * from the file key one key for the header MAC and another for the payload. Encryption builds the
 * output front to back in one string, since the MAC covers what has been written so far.
 * Decryption parses the header, opens the file key, checks the MAC and then opens the chunks in
 * order; no plaintext is returned unless the last chunk opens too.
 */
#include "ovex/store/age_file.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/hash.hpp"
#include "common/hmac.hpp"

namespace quorvel::ovex::store {
namespace {

constexpr std::string_view kIntro = "age-encryption.org/v1\n";
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kColumns = 64;

// Bytes that are wiped when they go.
class Secret {
 public:
  // The buffer gets its full size here and never grows, so no reallocation leaves an unwiped copy
  // behind. Deleting the copy operations also rules out moves, which keeps one owner for the
  // bytes.
  explicit Secret(std::size_t n) : bytes_(n) {}
  ~Secret() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::vector<unsigned char> bytes_;
};

// Takes the oldest entry of OpenSSL's per-thread error queue and drops the rest, so that a later
// failure does not report a stale cause. With an empty queue the text is the context alone.
std::string openssl_error(std::string_view context) {
  std::string out(context);
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    out += ": ";
    out += buf;
  }
  ERR_clear_error();
  return out;
}

std::string b64_raw(std::string_view bytes) {
  std::string s = common::base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

// Strict unpadded Base64: no '=', and the unused bits of the last
// character zero (a canonical encoding), as age requires.
std::optional<std::string> b64_raw_decode(std::string_view text) {
  if (text.find('=') != std::string_view::npos || text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  // Restores the padding for the decoder: 22 characters get two '=', 43 get one, and a multiple of
  // four, zero included, gets none.
  padded.append((4 - padded.size() % 4) % 4, '=');
  auto out = common::base64_decode(padded);
  // Encoding the result again and comparing refuses nonzero unused bits. "QQ" and "QR" both carry
  // the byte 'A', but only "QQ" is what the encoder writes, so one value has one accepted text.
  if (!out || b64_raw(*out) != text) return std::nullopt;
  return out;
}

// `work_factor` must be below 64 for the shift; both callers check it against their limit first.
bool scrypt_key(std::string_view passphrase, std::string_view salt, unsigned work_factor, Secret& out) {
  std::string full_salt(kScryptLabel);
  full_salt += salt;
  const std::uint64_t n = std::uint64_t{1} << work_factor;
  const std::uint64_t r = 8;
  // Room for scrypt's table of 128 * r * N bytes plus 1 MiB of slack; OpenSSL refuses to run when
  // its need exceeds maxmem. Work factor 18 gives N = 262144 and a table of 256 MiB.
  const std::uint64_t maxmem = 128 * r * (n + 2) + (std::uint64_t{1} << 20);
  return EVP_PBE_scrypt(passphrase.data(), passphrase.size(), reinterpret_cast<const unsigned char*>(full_salt.data()),
                        full_salt.size(), n, r, 1, maxmem, out.data(), out.size()) == 1;
}

bool hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info, Secret& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  OSSL_PARAM params[5];
  std::size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size());
  // With no salt the parameter is left out, and HKDF uses a block of zero bytes instead.
  if (!salt.empty()) {
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  }
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[i] = OSSL_PARAM_construct_end();
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// ChaCha20-Poly1305 with a 12-byte nonce and no associated data: the
// ciphertext followed by its 16-byte tag.
bool seal(const Secret& key, const unsigned char* nonce, std::string_view plain, std::string& out) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce, nullptr) != 1) return false;
  // Appends to `out`, so `plain` must not point into it: the resize may move the buffer. `dst` is
  // taken after the resize for the same reason.
  const std::size_t at = out.size();
  out.resize(at + plain.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
  int len = 0;
  if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                          static_cast<int>(plain.size())) != 1) {
    return false;
  }
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1) return false;
  // The tag exists only after the final call and goes right behind the ciphertext, which is as
  // long as the plaintext.
  return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, dst + plain.size()) == 1;
}

// Undoes seal(). `out` needs room for sealed.size() - 16 bytes, and its content counts only when
// true is returned, since the bytes are written before the tag has been checked.
bool open_sealed(const Secret& key, const unsigned char* nonce, std::string_view sealed, unsigned char* out) {
  if (sealed.size() < kTagSize) return false;
  const std::size_t n = sealed.size() - kTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce, nullptr) != 1) return false;
  int len = 0;
  if (n > 0 && EVP_DecryptUpdate(ctx.get(), out, &len, reinterpret_cast<const unsigned char*>(sealed.data()),
                                 static_cast<int>(n)) != 1) {
    return false;
  }
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + n, kTagSize);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1) return false;
  int tail = 0;
  const bool ok = EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
  if (!ok && n > 0) OPENSSL_cleanse(out, n);
  return ok;
}

// The 64-bit counter fills bytes 3 to 10 of its 11-byte field, so bytes 0 to 2 stay zero. Counter
// 256 sets byte 9 to 1 and leaves byte 10 at 0.
std::array<unsigned char, 12> chunk_nonce(std::uint64_t counter, bool last) {
  std::array<unsigned char, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// Returns an empty string when the key derivation fails; a real tag has 32 bytes, so callers test
// for empty.
std::string header_mac(const Secret& file_key, std::string_view header_without_mac) {
  Secret mac_key(32);
  if (!hkdf_sha256(file_key.view(), {}, "header", mac_key)) return {};
  common::Hmac hmac(common::HmacDigest::Sha256, mac_key.view());
  const auto tag = hmac.tag(header_without_mac);
  return std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One stanza of the header: its arguments and its decoded body.
struct Stanza {
  std::vector<std::string> args;
  std::string body;
};

struct Header {
  std::vector<Stanza> stanzas;
  std::string mac;
  std::size_t mac_input_end = 0;  // the header through "---"
  std::size_t payload_start = 0;
};

// Walks the text line by line with `pos` as the cursor. The offsets it returns index into `file`,
// since the MAC is computed over the original bytes and not over a re-encoded header. What the
// stanzas mean is left to the caller.
Result<Header, std::string> parse_header(std::string_view file) {
  if (file.substr(0, kIntro.size()) != kIntro) return Err(std::string("malformed header: not an age v1 file"));
  Header h;
  std::size_t pos = kIntro.size();
  auto next_line = [&](std::string_view& line) {
    const auto nl = file.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    line = file.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string_view line;
  while (true) {
    const std::size_t line_start = pos;
    if (!next_line(line)) return Err(std::string("malformed header: unexpected end of header"));
    if (line.substr(0, 4) == "--- ") {
      auto mac = b64_raw_decode(line.substr(4));
      if (!mac || mac->size() != 32) return Err(std::string("malformed header: invalid header MAC"));
      h.mac = std::move(*mac);
      h.mac_input_end = line_start + 3;
      h.payload_start = pos;
      break;
    }
    if (line.substr(0, 3) != "-> ") return Err(std::string("malformed header: unexpected line"));
    Stanza s;
    std::string_view rest = line.substr(3);
    while (true) {
      const auto sp = rest.find(' ');
      const std::string_view arg = rest.substr(0, sp);
      if (arg.empty()) return Err(std::string("malformed header: empty stanza argument"));
      for (const char c : arg) {
        if (c < 33 || c > 126) return Err(std::string("malformed header: invalid stanza argument"));
      }
      s.args.emplace_back(arg);
      if (sp == std::string_view::npos) break;
      rest = rest.substr(sp + 1);
    }
    while (true) {
      if (!next_line(line)) return Err(std::string("malformed header: unexpected end of stanza body"));
      if (line.size() > kColumns) return Err(std::string("malformed header: stanza body line too long"));
      auto part = b64_raw_decode(line);
      if (!part) return Err(std::string("malformed header: invalid stanza body encoding"));
      s.body += *part;
      // A line shorter than 64 columns ends the body. A 48-byte body fills one line exactly and so
      // needs an empty line after it. Full lines can be decoded one by one, as 64 characters are a
      // whole 48 bytes.
      if (line.size() < kColumns) break;
    }
    h.stanzas.push_back(std::move(s));
  }
  if (h.stanzas.empty()) return Err(std::string("malformed header: no recipient stanza"));
  return h;
}

// The work factor as age writes it: decimal without leading zeros.
std::optional<unsigned> parse_work_factor(std::string_view text) {
  if (text.empty() || text.size() > 2 || text[0] == '0') return std::nullopt;
  unsigned v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

}  // namespace

Result<std::string, std::string> age_encrypt(std::string_view plaintext, std::string_view passphrase,
                                             const AgeEncryptOptions& options) {
  if (options.work_factor < 1 || options.work_factor > kAgeMaxWorkFactor) {
    return Err("scrypt work factor " + std::to_string(options.work_factor) + " is outside 1-" +
               std::to_string(kAgeMaxWorkFactor));
  }
  Secret file_key(kFileKeySize);
  std::array<unsigned char, kSaltSize> salt{};
  std::array<unsigned char, kNonceSize> nonce{};
  if (RAND_bytes(file_key.data(), kFileKeySize) != 1 || RAND_bytes(salt.data(), kSaltSize) != 1 ||
      RAND_bytes(nonce.data(), kNonceSize) != 1) {
    return Err(openssl_error("random source failed"));
  }
  const std::string_view salt_view(reinterpret_cast<const char*>(salt.data()), salt.size());
  Secret wrap_key(32);
  if (!scrypt_key(passphrase, salt_view, options.work_factor, wrap_key)) return Err(openssl_error("scrypt failed"));
  // A nonce must not repeat under one key; the wrap key comes from a fresh salt and seals just
  // this one message, so zero will do.
  const std::array<unsigned char, 12> zero_nonce{};
  std::string body;
  if (!seal(wrap_key, zero_nonce.data(), file_key.view(), body)) return Err(openssl_error("wrapping the file key failed"));

  std::string out(kIntro);
  out += "-> scrypt ";
  out += b64_raw(salt_view);
  out += ' ';
  out += std::to_string(options.work_factor);
  out += '\n';
  const std::string body_text = b64_raw(body);
  // Full lines of 64 columns, then always one shorter line (maybe empty).
  for (std::size_t i = 0;; i += kColumns) {
    const std::string_view part = std::string_view(body_text).substr(std::min(i, body_text.size()), kColumns);
    out += part;
    out += '\n';
    if (part.size() < kColumns) break;
  }
  out += "---";
  // Must run while `out` ends in "---": the MAC covers the text up to there, without the space
  // that follows.
  const std::string mac = header_mac(file_key, out);
  if (mac.empty()) return Err(openssl_error("deriving the header key failed"));
  out += ' ';
  out += b64_raw(mac);
  out += '\n';

  const std::string_view nonce_view(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  out += nonce_view;
  Secret stream_key(32);
  if (!hkdf_sha256(file_key.view(), nonce_view, "payload", stream_key)) {
    return Err(openssl_error("deriving the payload key failed"));
  }
  // An empty plaintext still gets one chunk, a bare tag. 65536 bytes make one chunk and 65537 two;
  // a full last chunk is not followed by an empty one, which age_decrypt would refuse.
  const std::size_t chunks = plaintext.empty() ? 1 : (plaintext.size() + kChunkSize - 1) / kChunkSize;
  out.reserve(out.size() + plaintext.size() + chunks * kTagSize);
  for (std::size_t i = 0; i < chunks; ++i) {
    const auto n = chunk_nonce(i, i + 1 == chunks);
    if (!seal(stream_key, n.data(), plaintext.substr(i * kChunkSize, kChunkSize), out)) {
      return Err(openssl_error("payload encryption failed"));
    }
  }
  return out;
}

Result<std::string, AgeError> age_decrypt(std::string_view file, std::string_view passphrase,
                                          const AgeDecryptOptions& options) {
  auto parsed = parse_header(file);
  if (!parsed) return Err(AgeError{AgeStage::Header, std::move(parsed).error()});
  const Header& h = *parsed;
  auto unwrap_error = [](std::string text) { return Err(AgeError{AgeStage::Unwrap, std::move(text)}); };
  const Stanza* scrypt = nullptr;
  // The presence of scrypt is tested before the count, so a file for other recipients alone is
  // reported as no match and a mixed one as a stanza that must stand alone.
  for (const auto& s : h.stanzas) {
    if (s.args[0] == "scrypt") scrypt = &s;
  }
  if (scrypt == nullptr) return unwrap_error("no identity matched any of the recipients");
  if (h.stanzas.size() != 1) return unwrap_error("an scrypt recipient must be the only one in the header");
  if (scrypt->args.size() != 3) return unwrap_error("invalid scrypt recipient block");
  const auto salt = b64_raw_decode(scrypt->args[1]);
  if (!salt || salt->size() != kSaltSize) return unwrap_error("invalid scrypt recipient block");
  const auto work_factor = parse_work_factor(scrypt->args[2]);
  if (!work_factor) return unwrap_error("invalid scrypt work factor");
  if (*work_factor > options.max_work_factor) {
    return unwrap_error("scrypt work factor " + std::to_string(*work_factor) + " is above the limit of " +
                        std::to_string(options.max_work_factor));
  }
  // open_sealed writes body.size() - 16 bytes into `file_key`, which holds 16, so another size
  // must stop here.
  if (scrypt->body.size() != kFileKeySize + kTagSize) return unwrap_error("invalid scrypt recipient block");
  Secret wrap_key(32);
  if (!scrypt_key(passphrase, *salt, *work_factor, wrap_key)) return unwrap_error(openssl_error("scrypt failed"));
  Secret file_key(kFileKeySize);
  const std::array<unsigned char, 12> zero_nonce{};
  // The tag also fails when the salt, the work factor or the sealed key was altered; that cannot
  // be told from a wrong passphrase.
  if (!open_sealed(wrap_key, zero_nonce.data(), scrypt->body, file_key.data())) {
    ERR_clear_error();
    return unwrap_error("incorrect passphrase");
  }
  const std::string mac = header_mac(file_key, file.substr(0, h.mac_input_end));
  if (mac.empty()) return unwrap_error(openssl_error("deriving the header key failed"));
  if (!constant_time_equal(mac, h.mac)) return unwrap_error("bad header MAC");

  auto payload_error = [](std::string text) { return Err(AgeError{AgeStage::Payload, std::move(text)}); };
  std::string_view payload = file.substr(h.payload_start);
  if (payload.size() < kNonceSize) return payload_error("failed to read nonce");
  const std::string_view nonce = payload.substr(0, kNonceSize);
  payload.remove_prefix(kNonceSize);
  if (payload.empty()) return payload_error("payload has no chunk");
  Secret stream_key(32);
  if (!hkdf_sha256(file_key.view(), nonce, "payload", stream_key)) {
    return payload_error(openssl_error("deriving the payload key failed"));
  }
  const std::size_t sealed_chunk = kChunkSize + kTagSize;
  const std::size_t chunks = (payload.size() + sealed_chunk - 1) / sealed_chunk;
  std::string plain;
  // A last chunk without room for its tag is refused before the subtraction below, which would
  // wrap around: 5 bytes count as one chunk, and 5 - 16 is below zero.
  if (payload.size() % sealed_chunk != 0 && payload.size() % sealed_chunk < kTagSize) {
    return payload_error("last chunk is too short");
  }
  // For 70032 bytes there are two chunks, of 65552 and 4480 bytes, and 70032 - 32 leaves 70000
  // bytes of plaintext.
  plain.resize(payload.size() - chunks * kTagSize);
  for (std::size_t i = 0; i < chunks; ++i) {
    const bool last = i + 1 == chunks;
    const std::string_view sealed = payload.substr(i * sealed_chunk, sealed_chunk);
    // Only a single-chunk file may end in a bare tag, so a plaintext has just one accepted split
    // into chunks.
    if (last && i > 0 && sealed.size() == kTagSize) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return payload_error("last chunk is empty");
    }
    // The flag follows from the position. If a file is cut at a chunk boundary, the chunk now last
    // was sealed with the flag 0, so its nonce differs and its tag fails.
    const auto n = chunk_nonce(i, last);
    if (!open_sealed(stream_key, n.data(), sealed, reinterpret_cast<unsigned char*>(plain.data() + i * kChunkSize))) {
      ERR_clear_error();
      // Chunks opened before this one are wiped as well: a file that fails part way yields no
      // plaintext.
      OPENSSL_cleanse(plain.data(), plain.size());
      return payload_error("failed to decrypt and authenticate payload chunk");
    }
  }
  return plain;
}

}  // namespace quorvel::ovex::store
