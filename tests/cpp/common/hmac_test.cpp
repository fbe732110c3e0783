/*
 * Checks keyed hashing against fixed hex tags and checks that one object can be used again. A
 * table pairs a digest, key and message with the expected tag, and one loop takes each row through
 * the same steps: size, first tag, a changed message, the first message again, then a move. The
 * order matters, because the later tags come from an object that has already produced others.
 */
#include "common/hmac.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quorvel::common {
namespace {

struct Vector {
  HmacDigest digest;
  std::string key;
  std::string message;
  std::string hex;
};

// RFC 4231 (SHA-256, SHA-384, SHA-512) and RFC 2202 (SHA-1) vectors, keys
// longer than the block, and the empty key; each object then tags a second message and the
// first again, so a wrong re-initialisation between tags shows.
TEST(Hmac, KnownVectorsHoldOnEveryTagOfOneKeyedObject) {
  // The 131-byte keys exceed both the 64-byte block of SHA-256 and the 128-byte block of SHA-384
  // and SHA-512, so HMAC has to hash the key before padding it.
  const Vector vectors[] = {
      {HmacDigest::Sha256, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {HmacDigest::Sha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {HmacDigest::Sha256, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {HmacDigest::Sha256, "", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
      {HmacDigest::Sha1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {HmacDigest::Sha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {HmacDigest::Sha384, std::string(20, '\x0b'), "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {HmacDigest::Sha384, "Jefe", "what do ya want for nothing?",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
      {HmacDigest::Sha384, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
      {HmacDigest::Sha512, std::string(20, '\x0b'), "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f170"
       "2e696c203a126854"},
      {HmacDigest::Sha512, "Jefe", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b"
       "636e070a38bce737"},
      {HmacDigest::Sha512, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec"
       "8b915a985d786598"},
  };
  for (const Vector& v : vectors) {
    Hmac mac(v.digest, v.key);
    // Two hex digits stand for one byte: a SHA-256 row has 64 digits, so size() must be 32, and a
    // SHA-1 row has 40, so 20.
    EXPECT_EQ(mac.size() * 2, v.hex.size());
    EXPECT_EQ(mac.hex_tag(v.message), v.hex) << v.message;
    // Kept for the comparison after the move as well.
    const std::string other = mac.hex_tag(v.message + "!");
    EXPECT_NE(other, v.hex);
    EXPECT_EQ(mac.tag(v.message).size(), mac.size());
    EXPECT_EQ(mac.hex_tag(v.message), v.hex) << "second tag of " << v.message;
    // The key must travel with the move: the new object has to reproduce a tag made before it. mac
    // is not used again.
    Hmac moved = std::move(mac);
    EXPECT_EQ(moved.hex_tag(v.message + "!"), other);
  }
}

}  // namespace
}  // namespace quorvel::common
