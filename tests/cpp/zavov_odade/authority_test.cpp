// The genesis and envelope authority signatures, the signature file reader,
// the authority key's resolution and the genesis binding check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/log.hpp"
#include "common/time/utc_date_time.hpp"
#include "support/ed25519_forgery.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/authority.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

using common::time::UtcDateTime;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Signs a genesis block and a constraint envelope with keys made from fixed seeds, stores the
// signature as hex text and checks it again under right, wrong and unusable keys. The path runs
// from reading the signature file and resolving the authority key to the binding check, which
// joins both and turns their failures into false plus a log warning. The key may come directly
// from the host or from this environment variable, which is shared by the whole process, so the
// tests set it in short scopes. Error texts are mostly compared in full.
constexpr const char* kVariable = "QV_TEST_AUTHORITY_PUBKEY";

std::string error_text(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// Different fills stand for different parties: 1 is the key named in the genesis block, 9 the
// authority that signs it, and the others are strangers to that signature.
ovex::KeyPair key(std::uint8_t fill) {
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *ovex::KeyPair::from_seed(seed);
}

// The values exercise the signed form: a name outside ASCII, a fraction of 0.12 seconds, a nested
// constraint and metadata listed with b before a.
GenesisBlock genesis() {
  GenesisBlock b;
  b.org_id = "org-\xC3\xA9";
  b.public_key_hex = key(1).public_key_hex();
  b.created_at = *UtcDateTime::from_civil(2025, 3, 1, 12, 0, 5, 120'000'000);
  b.capabilities = {ovex::records::Capability::LlmCall, ovex::records::Capability::FileRead};
  b.constraints.max_context_tokens = 4096;
  b.metadata = {{"b", "2"}, {"a", "1"}};
  return b;
}

// A trust directory holding a genesis block and its matching signature. The members are ready
// before the constructor body writes the files, and the signature is made with the authority's
// key, not with the key the block itself names.
struct Project {
  testing::TempDir dir;
  GenesisBlock block = genesis();
  ovex::KeyPair authority = key(9);

  Project() {
    EXPECT_TRUE(write_record_file(TrustPath::below(dir.path(), "genesis.json"), block));
    EXPECT_TRUE(locking::atomic_write(sig(), *sign_genesis_block(authority, block)));
  }
  TrustPath sig() const { return TrustPath::below(dir.path(), "genesis-authority.sig"); }
};

// Leaving the scope removes the variable instead of restoring an earlier value, so two of these
// must not be nested.
class EnvVar {
 public:
  explicit EnvVar(const std::string& value) { ::setenv(kVariable, value.c_str(), 1); }
  ~EnvVar() { ::unsetenv(kVariable); }
};

TEST(GenesisSignature, SurvivesReformattingAndCatchesAChangedMember) {
  Project p;
  const std::string text = *read_signature_file(p.sig(), kGenesisSignatureLabel);
  // An Ed25519 signature has 64 bytes, hence 128 hex digits.
  EXPECT_EQ(text.size(), 128u);
  EXPECT_EQ(*sign_genesis_block(p.authority, p.block), text);  // deterministic
  // The file's layout does not matter: the compact, reordered form reads
  // to the same block and the signature still holds.
  auto reformatted = parse_record_file<GenesisBlock>(*ovex::records::to_key_ordered_text(p.block));
  ASSERT_TRUE(reformatted);
  EXPECT_TRUE(verify_genesis_signature(p.authority.verifying_key(), *reformatted, text));
  // The file reader returns its text untrimmed, so the check itself has to accept a trailing
  // newline.
  EXPECT_TRUE(verify_genesis_signature(p.authority.verifying_key(), p.block, text + "\n"));

  GenesisBlock changed = p.block;
  // Replacing one member after signing is enough to break the signature, since it covers the
  // block's content.
  changed.public_key_hex = key(2).public_key_hex();
  auto tampered = verify_genesis_signature(p.authority.verifying_key(), changed, text);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(),
            "OVEX error: genesis authority signature verification failed (store tamper?): signature verification "
            "failed: signature error: Verification equation was not satisfied");
  EXPECT_FALSE(verify_genesis_signature(key(3).verifying_key(), p.block, text));
  // 126 digits still decode to 63 whole bytes, so the length has to be checked by itself. The
  // message calls this malformed, apart from a signature that fails to verify.
  auto short_text = verify_genesis_signature(p.authority.verifying_key(), p.block, text.substr(0, 126));
  ASSERT_FALSE(short_text);
  EXPECT_EQ(short_text.error().message(),
            "OVEX error: genesis authority signature is malformed: expected 128 hex chars, got 126");

  // S + L: the same R with the scalar pushed past the group order.
  auto signature = *ovex::Signature::from_hex(text);
  // Adding the group order leaves the verification equation true, because that multiple of the
  // base point is the identity. Without the rule that S must be below L, one signature would have
  // a second accepted form.
  signature.bytes = testing::add_group_order_to_s(signature.bytes);
  EXPECT_FALSE(verify_genesis_signature(p.authority.verifying_key(), p.block, signature.to_hex()));
}

TEST(EnvelopeSignature, SignsTheHashText) {
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"rm"};
  const auto k = key(4);
  const std::string text = *sign_envelope(k, e);
  // The signed message is the text returned by envelope_hash, so signing that text directly gives
  // the same signature.
  EXPECT_EQ(text, k.sign(envelope_hash(e))->to_hex());
  EXPECT_TRUE(verify_envelope_signature(e, k.verifying_key(), text));
}

TEST(SignatureFile, LabelsMissingLinkedAndNonUtf8Files) {
  Project p;
  const std::string target = p.dir.path() + "/genesis-authority.sig";
  // The real file stays intact under another name, so the refusal is due to the symbolic link and
  // not to the content. Error 40 is Linux's code for a link met where none may be followed.
  std::filesystem::rename(target, target + ".real");
  std::filesystem::create_symlink(target + ".real", target);
  // The label changes the wording and nothing else; the file and the failure are the same for all
  // three.
  for (const auto label : {kGenesisSignatureLabel, kEnvelopeSignatureLabel, kCandidateSignatureLabel}) {
    auto linked = read_signature_file(p.sig(), label);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message(),
              "OVEX error: " + std::string(label) + " signature missing at " + target +
                  " (store tamper or unsigned legacy project — enforcement fails closed): I/O error: Too many levels "
                  "of symbolic links (os error 40)");
  }
  auto missing = read_signature_file(TrustPath::below(p.dir.path(), "none.sig"), kEnvelopeSignatureLabel);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("constraint envelope signature missing at "));
  // The byte 0xFF does not occur in UTF-8, so this file can be read but not taken as text.
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(p.dir.path(), "bad.sig"), "ab\xff"));
  auto bad = read_signature_file(TrustPath::below(p.dir.path(), "bad.sig"), kGenesisSignatureLabel);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message(), StartsWith("OVEX error: genesis authority signature is not UTF-8: "));
  ASSERT_TRUE(locking::atomic_write(TrustPath::below(p.dir.path(), "nl.sig"), " x\n"));
  // The leading space and the newline both come back: reading neither trims nor checks for hex.
  EXPECT_EQ(*read_signature_file(TrustPath::below(p.dir.path(), "nl.sig"), kGenesisSignatureLabel), " x\n");
}

TEST(AuthorityKey, ResolvesFromTheHostOrTheVariable) {
  const auto k = key(5);
  auto supplied = resolve_authority_key(AuthorityKeySource::key(k.verifying_key()));
  // There are two layers: the outer result fails on a bad key, the inner optional is empty when no
  // key was given. Both must hold before the key is used.
  ASSERT_TRUE(supplied && *supplied);
  EXPECT_EQ((*supplied)->bytes(), k.public_key());
  const auto source = AuthorityKeySource::variable(kVariable);
  ::unsetenv(kVariable);
  auto unset = resolve_authority_key(source);
  ASSERT_TRUE(unset);
  EXPECT_FALSE(*unset);
  // Blank text and bytes that are not UTF-8 count as no key, while other bad text is an error. The
  // checks run in the order hex, length, point: 62 digits give 31 bytes, 66 give 33, and the last
  // value has 32 bytes but is no curve point.
  const struct {
    std::string value;
    const char* outcome;  // "key", "none" or the error text
  } cases[] = {
      {" \t\n", "none"},
      {"", "none"},
      {"  " + k.public_key_hex() + "\n", "key"},
      {"\xff\xfe", "none"},
      {std::string(63, 'a'), "OVEX error: authority public key is not valid hex: Odd number of digits"},
      {"zz" + std::string(62, 'a'), "OVEX error: authority public key is not valid hex: Invalid character 'z' at position 0"},
      {std::string(62, 'a'), "OVEX error: authority public key has wrong length: expected 32 bytes, got 31"},
      {std::string(66, 'a'), "OVEX error: authority public key has wrong length: expected 32 bytes, got 33"},
      {std::string(62, 'f') + "7f",
       "OVEX error: authority public key is not a valid Ed25519 point: signature error: Cannot decompress Edwards point"},
  };
  for (const auto& c : cases) {
    EnvVar set(c.value);
    auto r = resolve_authority_key(source);
    // Folds the three possible results into one string, so a single comparison per case also
    // catches an error where none was expected.
    const std::string outcome = !r ? r.error().message() : *r ? "key" : "none";
    EXPECT_EQ(outcome, c.outcome) << c.value;
    if (r && *r) EXPECT_EQ((*r)->bytes(), k.public_key());
  }
}

TEST(GenesisBinding, FalseQuietlyWithoutFileOrKeyAndLoudlyOtherwise) {
  Project p;
  const auto source = AuthorityKeySource::variable(kVariable);
  auto capture = common::log::CaptureSink::install();
  // Returns the warnings logged for this target since the last call and then clears the sink, so
  // each step below counts its own and none from earlier steps.
  auto warnings = [&]() {
    std::vector<std::string> out;
    for (const auto& e : capture->events()) {
      if (e.level == common::log::Level::Warn && e.target == "zavov_odade::project") out.push_back(e.message);
    }
    capture->clear();
    return out;
  };

  ::unsetenv(kVariable);
  // Without a key there is nothing to check against: the answer is false, but a project used
  // without an authority key logs no warning.
  EXPECT_FALSE(check_genesis_binding(p.dir.path(), p.block, source));
  EXPECT_TRUE(warnings().empty());
  {
    EnvVar set(p.authority.public_key_hex());
    EXPECT_TRUE(check_genesis_binding(p.dir.path(), p.block, source));
    EXPECT_TRUE(warnings().empty());
  }
  EXPECT_TRUE(check_genesis_binding(p.dir.path(), p.block, AuthorityKeySource::key(p.authority.verifying_key())));
  {
    // A well-formed key of the wrong party is the loud case: false, with one warning that names
    // the directory and the cause.
    EnvVar set(key(6).public_key_hex());
    EXPECT_FALSE(check_genesis_binding(p.dir.path(), p.block, source));
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_THAT(w[0], StartsWith("genesis authority signature for " + p.dir.path() +
                                 " did NOT verify under the supplied authority key: OVEX error: genesis authority "
                                 "signature verification failed (store tamper?): "));
    EXPECT_THAT(w[0], HasSubstr("operations that bind a process-global signing key are refused."));
  }
  {
    // The text has seven characters, and the odd length is reported before any of them is looked
    // at. A key that is set but unreadable warns, unlike one that is not set.
    EnvVar set("not hex");
    EXPECT_FALSE(check_genesis_binding(p.dir.path(), p.block, source));
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0], "authority key could not be resolved while checking the genesis binding of " + p.dir.path() +
                        ": OVEX error: authority public key is not valid hex: Odd number of digits. Treating the "
                        "operational identity as UNVERIFIED.");
  }
  const std::string target = p.dir.path() + "/genesis-authority.sig";
  std::filesystem::rename(target, target + ".real");
  // An entry that exists but cannot be read through the link is not treated as absent, so it warns
  // and passes on the reader's error.
  std::filesystem::create_symlink(target + ".real", target);
  {
    EnvVar set(p.authority.public_key_hex());
    EXPECT_FALSE(check_genesis_binding(p.dir.path(), p.block, source));
    const auto w = warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_THAT(w[0], StartsWith("genesis authority signature at " + target + " could not be read: OVEX error: "
                                 "genesis authority signature missing at "));
  }
  // This removes the link and leaves the renamed file, which no longer has the expected name. With
  // a good key set, the missing file alone explains the quiet false that follows.
  std::filesystem::remove(target);
  EnvVar set(p.authority.public_key_hex());
  EXPECT_FALSE(check_genesis_binding(p.dir.path(), p.block, source));
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace quorvel::zavov_odade
