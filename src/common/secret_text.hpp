// SecretText: a text that holds a credential (a provider's DSN, a URL made
// from one). Its whole buffer, capacity and not only length, is overwritten
// with zeros whenever it is replaced, wiped or destroyed, whichever way the
// code holding it ends. Move-only, so no copy escapes the wipe.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace quorvel::common {

// Zeros `text` over its whole capacity and empties it.
inline void wipe_string(std::string& text) noexcept {
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string&& text) noexcept : text_(std::move(text)) { wipe_string(text); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe_string(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      wipe_string(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  // Takes `text` over; whatever the moved-from string kept is zeroed too.
  void take(std::string&& text) noexcept {
    wipe();
    text_ = std::move(text);
    wipe_string(text);
  }
  bool has() const noexcept { return !text_.empty(); }
  const std::string& get() const noexcept { return text_; }
  void wipe() noexcept { wipe_string(text_); }

 private:
  std::string text_;
};

}  // namespace quorvel::common
