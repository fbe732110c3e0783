// The chain tip beside an independent derivation (anchor_chain_reference.py,
// on Python's json and PyNaCl): 2,000 seeded anchor directories, each a
// chain with one or two kinds of damage (a removed anchor, a duplicated id,
// a cycle, a foreign or S + L signature, a small-order operational key,
// garbage, a link, a second chain, a fork, a stray text file), must give
// the same tip, chain length and number of excluded entries, or the same
// kind of failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/hash.hpp"
#include "ovex/canonical.hpp"
#include "support/ed25519_forgery.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/anchor_chain.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;

ovex::KeyPair key(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *ovex::KeyPair::from_seed(seed);
}

// The same signature with S + L in place of S: a lax verifier takes it.
std::string s_plus_l(const std::string& hex) {
  auto signature = *ovex::Signature::from_hex(hex);
  signature.bytes = testing::add_group_order_to_s(signature.bytes);
  return signature.to_hex();
}

using testing::kIdentityForgeryHex;
using testing::kIdentityPointHex;

struct Case {
  fs::path dir;
  std::mt19937& rng;
  const ovex::KeyPair& signer;
  std::vector<std::pair<std::string, AnchorRecord>> files;  // name, anchor
  int serial = 0;
  bool forged = false;  // every signature is the small-order forgery

  fs::path anchors() const { return dir / "anchors"; }
  std::size_t pick() { return rng() % files.size(); }

  AnchorRecord make(std::optional<std::string> parent, const ovex::KeyPair& by) {
    AnchorRecord a;
    a.record_hash = common::sha256_hex(dir.filename().string() + "/" + std::to_string(serial++));
    a.parent_anchor_id = std::move(parent);
    a.anchor_id = anchor_id_for("anc-", a.record_hash, a.parent_anchor_id);
    a.anchor_type = "decision";
    a.record_id = "dec-" + std::to_string(serial);
    a.signature = forged ? kIdentityForgeryHex : by.sign(a.record_hash)->to_hex();
    a.created_at = *UtcDateTime::from_civil(2025, 3, 1, 0, 0, serial % 60);
    return a;
  }
  void put(const std::string& name, const AnchorRecord& a) {
    // Written plainly: 2,000 directories need no synced replacement.
    std::ofstream(anchors() / name, std::ios::binary | std::ios::trunc) << *record_file_text(a);
    for (auto& f : files) {
      if (f.first == name) {
        f.second = a;
        return;
      }
    }
    files.emplace_back(name, a);
  }
  void add(std::optional<std::string> parent, const ovex::KeyPair& by) {
    const AnchorRecord a = make(std::move(parent), by);
    put(a.anchor_id + ".json", a);
  }

  void damage(const ovex::KeyPair& foreign) {
    if (files.empty()) return;
    const std::string n = std::to_string(serial++);
    switch (rng() % 10) {
      case 0: {  // an anchor removed, wherever it is
        const std::size_t i = pick();
        fs::remove(anchors() / files[i].first);
        files.erase(files.begin() + static_cast<long>(i));
        break;
      }
      case 1: {  // a second file claiming the same id
        const auto [name, a] = files[pick()];
        put("dup-" + n + ".json", a);
        break;
      }
      case 2: {  // an anchor re-pointed at another one (or at itself)
        auto [name, a] = files[pick()];
        a.parent_anchor_id = files[pick()].second.anchor_id;
        put(name, a);
        break;
      }
      case 3:  // an anchor signed by another key
        add(files[pick()].second.anchor_id, foreign);
        break;
      case 4: {  // a signature whose S is pushed past the group order
        auto [name, a] = files[pick()];
        if (a.signature != kIdentityForgeryHex) a.signature = s_plus_l(a.signature);
        put(name, a);
        break;
      }
      case 5: {  // garbage: a cut-off anchor or random bytes
        std::string bytes = *record_file_text(files[pick()].second);
        if (rng() % 2 == 0) {
          bytes.resize(rng() % bytes.size());
        } else {
          for (char& c : bytes) c = static_cast<char>(rng());
        }
        std::ofstream(anchors() / ("g-" + n + ".json"), std::ios::binary) << bytes;
        break;
      }
      case 6:  // a link to a real anchor file
        fs::create_symlink(anchors() / files[pick()].first, anchors() / ("l-" + n + ".json"));
        break;
      case 7:  // a second, detached chain
        add(std::nullopt, signer);
        break;
      case 8:  // a properly signed fork
        add(files[pick()].second.anchor_id, signer);
        break;
      default:  // an anchor under another extension is not an anchor file
        std::ofstream(anchors() / ("notes-" + n + ".txt")) << *record_file_text(make(std::nullopt, signer));
        break;
    }
  }
};

// What the derivation gave, in the reference's words.
std::string outcome(const Result<anchor_chain::DerivedChain, TrustDirectoryError>& chain) {
  if (chain) {
    return "tip " + chain->tip.value_or("-") + " " + std::to_string(chain->chain_len) + " " +
           std::to_string(chain->excluded.size());
  }
  const std::string text = chain.error().message();
  for (const auto& [needle, kind] : std::initializer_list<std::pair<const char*, const char*>>{
           {"claim the same anchor id", "duplicate"},
           {"so the chain has no tip", "no_tip"},
           {"do not form one chain", "ambiguous"},
           {"so the chain is cyclic", "cycle"},
           {"are not reachable from the chain tip", "unreachable"}}) {
    if (text.find(needle) != std::string::npos) return std::string("error ") + kind;
  }
  return chain.error().kind() == TrustDirectoryError::Kind::Io ? "error io" : "error other: " + text;
}

TEST(AnchorChainBesideReference, SeededDamagedDirectoriesAgree) {
  testing::TempDir root;
  const unsigned seed = 2161;
  std::mt19937 rng(seed);
  const ovex::KeyPair ours = key(1), foreign = key(2);
  std::map<std::string, std::string> expected;
  std::map<std::string, int> kinds;
  for (int c = 0; c < 2000; ++c) {
    char name[16];
    std::snprintf(name, sizeof name, "case-%04d", c);
    Case k{fs::path(root.path()) / name, rng, ours};
    fs::create_directories(k.anchors());
    k.forged = rng() % 12 == 0;
    std::ofstream(k.dir / "key") << (k.forged ? kIdentityPointHex : ours.verifying_key().to_hex());
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < length; ++i) {
      k.add(k.files.empty() ? std::nullopt : std::optional<std::string>(k.files.back().second.anchor_id), ours);
    }
    for (int d = 1 + static_cast<int>(rng() % 2); d > 0; --d) k.damage(foreign);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const ovex::VerifyingKey verifier =
        k.forged ? *ovex::VerifyingKey::from_bytes(*ovex::records::decode_hex_digest(kIdentityPointHex))
                 : ours.verifying_key();
    const std::string got = outcome(anchor_chain::derive_tip(TrustPath::below(k.dir, "anchors"), verifier));
    expected[name] = got;
    ++kinds[got.starts_with("tip") ? std::string("tip") : got];
  }

  const std::string command = std::string(QUORVEL_PYTHON) + " " + QUORVEL_TRUST_DIR_TEST_DIR +
                              "/anchor_chain_reference.py " + root.path() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::map<std::string, std::string> reference;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe.get()) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const auto space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    reference[line.substr(0, space)] = line.substr(space + 1);
  }
  ASSERT_EQ(reference.size(), expected.size());
  int differ = 0;
  for (const auto& [name, ours_says] : expected) {
    if (reference[name] != ours_says && ++differ <= 10) {
      ADD_FAILURE() << name << ": ours " << ours_says << ", reference " << reference[name] << " (seed " << seed << ")";
    }
  }
  EXPECT_EQ(differ, 0);
  // The damage reached every outcome, good chains included.
  for (const char* kind : {"tip", "error duplicate", "error no_tip", "error ambiguous", "error cycle",
                           "error unreachable"}) {
    EXPECT_GT(kinds[kind], 3) << kind;
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
