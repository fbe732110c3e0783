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

// RFC 4231 (SHA-256) and RFC 2202 (SHA-1) vectors, a key longer than the
// block, and the empty key; each object then tags a second message and the
// first again, so a wrong re-initialisation between tags shows.
TEST(Hmac, KnownVectorsHoldOnEveryTagOfOneKeyedObject) {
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
  };
  for (const Vector& v : vectors) {
    Hmac mac(v.digest, v.key);
    EXPECT_EQ(mac.size(), v.digest == HmacDigest::Sha1 ? 20U : 32U);
    EXPECT_EQ(mac.hex_tag(v.message), v.hex) << v.message;
    const std::string other = mac.hex_tag(v.message + "!");
    EXPECT_NE(other, v.hex);
    EXPECT_EQ(mac.tag(v.message).size(), mac.size());
    EXPECT_EQ(mac.hex_tag(v.message), v.hex) << "second tag of " << v.message;
    Hmac moved = std::move(mac);
    EXPECT_EQ(moved.hex_tag(v.message + "!"), other);
  }
}

}  // namespace
}  // namespace quorvel::common
