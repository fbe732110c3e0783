#include "common/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <memory>

namespace quorvel::common::ed25519 {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
  void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
};

Bn bn() { return Bn(BN_new()); }
Bn bn_word(BN_ULONG w) {
  Bn b = bn();
  BN_set_word(b.get(), w);
  return b;
}

std::string openssl_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "signature library failure";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// libsodium picks its fastest code paths in sodium_init(); it is safe to
// call from many threads and more than once.
bool sodium_ready() noexcept {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The group order L, little-endian.
constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

}  // namespace

namespace {

struct MontFree {
  void operator()(BN_MONT_CTX* m) const noexcept { BN_MONT_CTX_free(m); }
};

// The field's constants, made once: the prime p = 2^255 - 19, the curve's
// d = -121665 / 121666 mod p, the square-root exponent (p - 5) / 8 and p's
// Montgomery context. Making these per call (an inverse, and a Montgomery
// setup inside every exponentiation) cost about three times the decoding
// itself. Read-only after construction, so shared by every thread.
struct FieldConstants {
  Bn p = bn(), d = bn(), e = bn();
  std::unique_ptr<BN_MONT_CTX, MontFree> mont{BN_MONT_CTX_new()};

  FieldConstants() {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    Bn num = bn_word(121665), den = bn_word(121666), inv = bn();
    BN_mod_sub(num.get(), p.get(), num.get(), p.get(), ctx.get());
    BN_mod_inverse(inv.get(), den.get(), p.get(), ctx.get());
    BN_mod_mul(d.get(), num.get(), inv.get(), p.get(), ctx.get());
    BN_copy(e.get(), p.get());
    BN_sub_word(e.get(), 5);
    BN_rshift(e.get(), e.get(), 3);
    BN_MONT_CTX_set(mont.get(), p.get(), ctx.get());
  }
};

const FieldConstants& field() {
  static const FieldConstants constants;
  return constants;
}

}  // namespace

Result<void, std::string> decode_point(const PublicKey& key) {
  std::uint8_t be[32];
  for (int i = 0; i < 32; ++i) be[i] = key[31 - i];
  const bool x_sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7F;
  const FieldConstants& f = field();
  const BIGNUM* p = f.p.get();
  const BIGNUM* d = f.d.get();
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn y = bn(), u = bn(), v = bn(), t = bn(), x = bn(), vx2 = bn(), neg_u = bn();
  BN_bin2bn(be, 32, y.get());
  if (BN_cmp(y.get(), p) >= 0) return Err(std::string("non-canonical encoding: y is not below the field prime"));
  // u = y^2 - 1, v = d y^2 + 1
  Bn y2 = bn();
  BN_mod_sqr(y2.get(), y.get(), p, ctx.get());
  Bn one = bn_word(1);
  BN_mod_sub(u.get(), y2.get(), one.get(), p, ctx.get());
  BN_mod_mul(v.get(), d, y2.get(), p, ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p, ctx.get());
  // x = u v^3 (u v^7)^((p-5)/8)
  Bn v3 = bn(), v7 = bn(), uv7 = bn();
  BN_mod_sqr(t.get(), v.get(), p, ctx.get());
  BN_mod_mul(v3.get(), t.get(), v.get(), p, ctx.get());
  BN_mod_sqr(t.get(), v3.get(), p, ctx.get());
  BN_mod_mul(v7.get(), t.get(), v.get(), p, ctx.get());
  BN_mod_mul(uv7.get(), u.get(), v7.get(), p, ctx.get());
  BN_mod_exp_mont(t.get(), uv7.get(), f.e.get(), p, ctx.get(), f.mont.get());
  BN_mod_mul(x.get(), u.get(), v3.get(), p, ctx.get());
  BN_mod_mul(x.get(), x.get(), t.get(), p, ctx.get());
  // v x^2 == u, or == -u (then x = x * sqrt(-1), which is never zero)
  BN_mod_sqr(t.get(), x.get(), p, ctx.get());
  BN_mod_mul(vx2.get(), v.get(), t.get(), p, ctx.get());
  BN_mod_sub(neg_u.get(), p, u.get(), p, ctx.get());
  if (BN_cmp(vx2.get(), u.get()) != 0 && BN_cmp(vx2.get(), neg_u.get()) != 0) {
    return Err(std::string("not a point on the curve: y has no matching x"));
  }
  if (BN_is_zero(x.get()) && x_sign) return Err(std::string("non-canonical encoding: x is zero but its sign bit is set"));
  return {};
}

// libsodium's expanded secret: the seed, then the public key.
struct SigningKey::Secret {
  unsigned char bytes[crypto_sign_SECRETKEYBYTES];
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { sodium_memzero(bytes, sizeof bytes); }
};

Result<SigningKey, std::string> SigningKey::from_seed(const Seed& seed) {
  if (!sodium_ready()) return Err(std::string("signature library failure: libsodium did not initialise"));
  auto secret = std::make_shared<Secret>();
  PublicKey pub{};
  if (crypto_sign_seed_keypair(pub.data(), secret->bytes, seed.data()) != 0) {
    return Err(std::string("signature library failure: cannot derive the key pair"));
  }
  return SigningKey(std::move(secret), pub);
}

Result<SignatureBytes, std::string> SigningKey::sign(std::string_view data) const {
  SignatureBytes sig{};
  if (crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           key_->bytes) != 0) {
    return Err(std::string("signature library failure: signing failed"));
  }
  return sig;
}

Result<SignatureBytes, std::string> sign(const Seed& seed, std::string_view data) {
  auto key = SigningKey::from_seed(seed);
  if (!key) return Err(std::move(key).error());
  return key->sign(data);
}

Result<PublicKey, std::string> public_key_of(const Seed& seed) {
  auto key = SigningKey::from_seed(seed);
  if (!key) return Err(std::move(key).error());
  return key->public_key();
}

Result<Seed, std::string> random_seed() {
  // Drawn straight into the value handed back (one named return, so it is
  // not copied): a local array copied out would leave a stale copy of the
  // seed on the stack, which no caller could wipe.
  Result<Seed, std::string> seed = Seed{};
  if (RAND_bytes(seed->data(), static_cast<int>(seed->size())) != 1) {
    sodium_memzero(seed->data(), seed->size());
    seed = Err(openssl_text());
  }
  return seed;
}

bool scalar_is_canonical(const SignatureBytes& signature) noexcept {
  for (int i = 31; i >= 0; --i) {
    const std::uint8_t s = signature[32 + i];
    if (s < kOrder[i]) return true;
    if (s > kOrder[i]) return false;
  }
  return false;  // S == L
}

Result<void, std::string_view> verify_strict(const PublicKey& key, const SignatureBytes& signature,
                                             std::string_view message) {
  if (!scalar_is_canonical(signature)) return Err(kScalarNotCanonical);
  if (!sodium_ready() ||
      crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.data()) != 0) {
    return Err(kEquationFailed);
  }
  return {};
}

}  // namespace quorvel::common::ed25519
