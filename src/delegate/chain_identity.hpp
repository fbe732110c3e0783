// ChainIdentity: which audit chain this is. The Delegate protocol version it
// was rooted under, the deployment tier and an optional 32-byte chain value
// (never set by the bindings; carried along with the identity).
//
//   auto id = ChainIdentity::from_texts("1.2.3", "ON-PREM");   // tier on-prem
//   id.tier.printed();                  // "on-prem"
//   id.major();                         // "1"
//   id.requires_reroot("2.0");          // true: another major
//   id.requires_reroot("1");            // false
//
// Tier matching lowers ASCII letters and reads "-" as "_": "cloud" is the
// cloud tier, "on_prem" and "onprem" the on-premises tier; any other text
// is a custom tier kept exactly as given ("Edge-1" stays "Edge-1"), so no
// tier text is refused. The major of a spec version is its text before the
// first "." (the whole text without one); majors compare as texts, byte for
// byte, never as numbers: "01" and "1" are different majors.
//
// Plain values; safe to share between threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::delegate {

struct ChainTier {
  enum class Kind : std::uint8_t { OnPrem, Cloud, Custom };
  Kind kind = Kind::OnPrem;
  std::string custom{};  // the caller's text, for Kind::Custom only

  static ChainTier on_prem() { return {}; }
  static ChainTier cloud() { return {.kind = Kind::Cloud}; }
  // The tier a caller's text names, as matched above.
  static ChainTier match(std::string_view text);
  // "on-prem", "cloud", or the custom text.
  std::string_view printed() const noexcept;
  friend bool operator==(const ChainTier&, const ChainTier&) = default;
};

// The text of `spec_version` before its first "." (all of it without one).
std::string_view spec_major(std::string_view spec_version) noexcept;

struct ChainIdentity {
  std::string spec_version{};
  ChainTier tier{};
  std::optional<std::array<std::uint8_t, 32>> value{};

  static ChainIdentity from_texts(std::string spec_version, std::string_view tier = "on_prem");
  std::string_view major() const noexcept { return spec_major(spec_version); }
  // Whether moving to `target_spec_version` changes the major.
  bool requires_reroot(std::string_view target_spec_version) const noexcept {
    return spec_major(target_spec_version) != major();
  }
  friend bool operator==(const ChainIdentity&, const ChainIdentity&) = default;
};

}  // namespace quorvel::delegate
