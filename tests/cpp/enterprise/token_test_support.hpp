// Key material of the token tests: public "PUBLIC KEY" PEMs of the SSO
// tests' generated keys, a 1024-bit RSA key, a PKCS#1 public block, and a
// runner for PyJWT (python3-jwt), which must read what the manager mints.
#pragma once

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <string>

#include "sso_test_support.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::enterprise::tokens::testing {

using sso::testing::TestKey;

namespace detail {

inline std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> read_private(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free};
}

inline std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace detail

// The SubjectPublicKeyInfo PEM ("PUBLIC KEY") of a private key.
inline std::string public_pem(const std::string& private_pem) {
  auto key = detail::read_private(private_pem);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), key.get());
  return detail::bio_text(bio.get());
}

// The PKCS#1 form ("RSA PUBLIC KEY") of an RSA private key's public half.
inline std::string pkcs1_public_pem(const std::string& private_pem) {
  auto key = detail::read_private(private_pem);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
  OSSL_ENCODER_to_bio(ctx, bio.get());
  OSSL_ENCODER_CTX_free(ctx);
  return detail::bio_text(bio.get());
}

inline const TestKey& rsa1024_key() {
  static const TestKey key = sso::testing::detail::make_key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)), true, "", 0);
  return key;
}

// Runs `script` under the build's Python with the given environment
// variables set for it; its standard output, or nothing when it failed.
inline std::optional<std::string> run_python(const std::string& script,
                                             const std::vector<std::pair<std::string, std::string>>& env) {
  quorvel::testing::TempDir dir;
  const std::string path = dir.file("check.py");
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return std::nullopt;
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  std::string command;
  for (const auto& [name, value] : env) {
    const std::string file = dir.file(name);
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return std::nullopt;
    std::fwrite(value.data(), 1, value.size(), f);
    std::fclose(f);
    command += name + "='" + file + "' ";
  }
  command += std::string(QUORVEL_PYTHON_EXECUTABLE) + " '" + path + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  if (::pclose(pipe) != 0) {
    ADD_FAILURE() << out;
    return std::nullopt;
  }
  return out;
}

}  // namespace quorvel::enterprise::tokens::testing
