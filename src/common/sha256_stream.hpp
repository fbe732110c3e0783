// SHA-256 fed piece by piece, for input read in pieces (a file streamed
// through a fixed buffer); the one-shot forms are common/hash.hpp's sha256.
//
// One owner at a time; finish_hex() ends it.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lowercase hexadecimal digits.
  std::string finish_hex();

 private:
  void* ctx_;  // EVP_MD_CTX, kept out of this header
};

}  // namespace quorvel::common
