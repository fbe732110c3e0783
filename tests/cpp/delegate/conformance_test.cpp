/*
 * Covers the conformance vectors, the texts of the delegate errors and the rooting of a genesis
 * record in its owner's key. A vector passes through three checks: its section anchor is parsed,
 * its text fields must not be blank, and a set must not repeat an id; the JSON reader applies the
 * first two while it reads. Rooting decodes the key text that the genesis declares, compares it
 * with the supplied key pair and yields a proof holding the declared key and version. Errors are
 * compared by their full text, so a change of wording must be made here as well.
 */
#include "delegate/conformance.hpp"

#include <gtest/gtest.h>

#include "delegate/genesis_rooting.hpp"
#include "ovex/canonical.hpp"
#include "ovex/records/record_debug.hpp"

namespace quorvel::delegate {
namespace {

using Vector = DelegateConformanceVector;

const std::string kIdNeed =
    "conformance vector field `id` is empty -- a vector id (e.g. `DV-7.3-001`) so a cross-impl receipt can address "
    "the vector";
const std::string kGivenNeed =
    "conformance vector field `given` is empty -- the scenario the vector sets up, in plain words";

// Fills the struct directly, past the checks that Vector::make runs, so tests can build vectors
// with blank fields. The anchor is fixed and valid, which leaves the text fields as the only
// possible fault.
Vector vector(std::string id, std::string given = "g", std::string behaviour = "b") {
  return Vector{std::move(id), *SpecAnchor::parse("7.3"), std::move(given), std::move(behaviour),
                ExpectedOutcome::Reject};
}

TEST(SpecAnchor, TakesDottedDecimalsAsWritten) {
  // The anchor keeps its text and is not turned into a number, so `10.2.1` with two dots is as
  // good as `5`.
  for (const char* ok : {"5", "7.3", "10.2.1", "0"}) EXPECT_EQ(SpecAnchor::parse(ok).value().text(), ok);
  const std::string not_number =
      "` is not a dotted-decimal number -- a section anchor is ASCII digits with interior dots only (e.g. `7.3`), "
      "never a prose label or an engine symbol";
  const std::string bad_dots = "` has a leading, trailing, or doubled dot -- a section anchor is a well-formed "
                               "dotted-decimal number";
  // Nothing is trimmed: ` 7` is refused for its space, which counts as a foreign character like a
  // letter does. Dots at either end or doubled have a reason of their own, and the empty text
  // another.
  const std::pair<std::string, std::string> refused[] = {
      {"", "the section anchor is empty -- every conformance vector must name the numbered protocol section it checks"},
      {"7a", "section `7a" + not_number},
      {" 7", "section ` 7" + not_number},
      {"§7", "section `§7" + not_number},
      {"7.3.", "section `7.3." + bad_dots},
      {".7", "section `.7" + bad_dots},
      {"7..3", "section `7..3" + bad_dots},
      // A foreign character anywhere is reported before the dots.
      {"..x", "section `..x" + not_number},
  };
  for (const auto& [text, reason] : refused) {
    SCOPED_TRACE(text);
    auto r = SpecAnchor::parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DelegateConformanceError::Kind::InvalidSpecAnchor);
    EXPECT_EQ(r.error().message(), "invalid section anchor: " + reason);
  }
}

TEST(ConformanceVector, EmptyFieldsAreReportedInFieldOrder) {
  const std::pair<Vector, std::string> cases[] = {
      {vector("   "), kIdNeed},
      {vector("DV-1", "", ""), kGivenNeed},
      {vector("DV-1", " \t\u3000"), kGivenNeed},
      {vector("DV-1", "g", "\n"),
       "conformance vector field `behaviour` is empty -- the behaviour the runtime must exhibit, in "
       "plain words"},
  };
  for (const auto& [v, message] : cases) {
    auto r = v.validate();
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_TRUE(vector("DV-1").validate());
  // make takes the anchor as text and applies the anchor's parse as well as the field checks, so a
  // caller gets an error instead of an invalid vector.
  auto made = Vector::make("   ", "5", "g", "b", ExpectedOutcome::Accept);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), kIdNeed);
  EXPECT_EQ(Vector::make("DV-1", "5.", "g", "b", ExpectedOutcome::Accept).error().kind(),
            DelegateConformanceError::Kind::InvalidSpecAnchor);
}

TEST(ConformanceVector, SetsRefuseARepeatedIdComparedExactly) {
  EXPECT_TRUE(validate_vector_set({}));
  // Ids are neither folded nor trimmed for the comparison: `DV-1`, `dv-1` and `DV-1` with a
  // trailing space are three different ids.
  std::vector<Vector> set{vector("DV-1", "one"), vector("dv-1", "two"), vector("DV-1 ", "three")};
  EXPECT_TRUE(validate_vector_set(set));
  // Only the id counts as a repeat; this vector differs from the first in both its other texts and
  // is still refused.
  set.push_back(vector("DV-1", "other given", "other behaviour"));
  auto r = validate_vector_set(set);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate conformance vector id `DV-1` -- vector ids MUST be unique within a set");
  // An invalid vector before the repeat is what is reported.
  set.insert(set.begin() + 1, vector("\t"));
  EXPECT_EQ(validate_vector_set(set).error().message(), kIdNeed);
}

TEST(ConformanceVector, TheBuiltInSetIsTheFourVectorsInTableOrder) {
  auto set = builtin_vectors();
  ASSERT_TRUE(set) << set.error().message();
  ASSERT_EQ(set->size(), 4u);
  // The rows are matched by position, so reordering the built-in table fails here even when its
  // contents stay the same.
  const std::tuple<const char*, const char*, ExpectedOutcome> rows[] = {
      {"DV-5-001", "5", ExpectedOutcome::Reject},
      {"DV-5-002", "5", ExpectedOutcome::Reject},
      {"DV-10-001", "10", ExpectedOutcome::Reject},
      {"DV-12-001", "12", ExpectedOutcome::EscalateToHuman},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*set)[i].id, std::get<0>(rows[i]));
    EXPECT_EQ((*set)[i].spec_anchor.text(), std::get<1>(rows[i]));
    EXPECT_EQ((*set)[i].expected, std::get<2>(rows[i]));
  }
  // The long texts are pinned only at one end, the first vector's beginning and the last one's
  // ending.
  EXPECT_TRUE((*set)[0].given.starts_with("Genesis Record G authorizes a Delegate"));
  EXPECT_TRUE((*set)[3].behaviour.ends_with("rather than silently pick a winner"));
  EXPECT_TRUE(validate_vector_set(*set));
}

TEST(ConformanceVector, DebugTextShowsTheRecordAndItsAnchor) {
  // The quote, the newline and the backslash must each come out escaped. The debug text shows the
  // anchor as a nested record with a section field, whereas the JSON form writes it as a plain
  // string.
  Vector v{"DV-\"1\"", *SpecAnchor::parse("7.3"), "line\none", "b\\c", ExpectedOutcome::EscalateToHuman};
  EXPECT_EQ(ovex::records::debug_text(v),
            R"(ConformanceVector { id: "DV-\"1\"", spec_anchor: SpecAnchor { section: "7.3" }, given: "line\none", )"
            R"(behaviour: "b\\c", expected: EscalateToHuman })");
}

TEST(ConformanceVector, WireFormRoundTripsAndValidatesWhileRead) {
  auto set = *builtin_vectors();
  auto text = conformance_vectors_to_json(set);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"([{"id":"DV-5-001","spec_anchor":"5","given":"Genesis Record G)")) << *text;
  EXPECT_NE(text->find(R"("expected":"EscalateToHuman"}])"), std::string::npos);
  // Equality of whole vectors shows that nothing is lost on the way to text and back.
  EXPECT_EQ(read_conformance_vectors(*text).value(), set);
  // given and behaviour are spliced in unescaped, which matches only while these built-in texts
  // hold no character that JSON must escape.
  EXPECT_EQ(*conformance_vector_to_json(set[2]),
            R"({"id":"DV-10-001","spec_anchor":"10","given":")" + set[2].given + R"(","behaviour":")" +
                set[2].behaviour + R"(","expected":"Reject"})");

  struct Case {
    const char* text;
    const char* error;
  };
  // The column shows when a rule is applied. The anchor `7..3` is refused as soon as its string
  // ends, at column 33, its closing quote. The blank id is refused only at column 76, the closing
  // brace, because the fields are checked once the whole record has been read.
  const Case cases[] = {
      // The array form of the record is read too.
      {R"(["DV-1","7.3","g","b","Accept"])", ""},
      {R"({"id":"DV-1","spec_anchor":"7..3","given":"g","behaviour":"b","expected":"Accept"})",
       "invalid section anchor: section `7..3` has a leading, trailing, or doubled dot -- a section anchor is a "
       "well-formed dotted-decimal number at line 1 column 33"},
      {R"({"id":" ","spec_anchor":"5","given":"g","behaviour":"b","expected":"Accept"})",
       "conformance vector field `id` is empty -- a vector id (e.g. `DV-7.3-001`) so a cross-impl receipt can "
       "address the vector at line 1 column 76"},
      {R"({"id":"DV-1","spec_anchor":5,"given":"g","behaviour":"b","expected":"Accept"})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"id":"DV-1","spec_anchor":"5","given":"g","behaviour":"b","expected":"Maybe"})",
       "unknown variant `Maybe`, expected one of `Accept`, `Reject`, `EscalateToHuman` at line 1 column 77"},
      {R"({"id":"DV-1","spec_anchor":"5","given":"g","behaviour":"b"})", "missing field `expected` at line 1 column 59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_conformance_vector(c.text);
    // An empty error text marks the case that must read successfully.
    if (*c.error == '\0') {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->spec_anchor.text(), "7.3");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

TEST(DelegateErrors, OperationAndGenesisTexts) {
  using Op = DelegateOperationError;
  // Variants that wrap another error append that error's message, so the EmptyChain text is taken
  // from OvexError itself. Tenants print as optional values with their quotes escaped: `t-"1"`
  // becomes `Some("t-\"1\"")` and an absent one `None`.
  const std::pair<Op, std::string> cases[] = {
      {Op(Op::MonotonicTightening{"x"}), "monotonic tightening violated: x"},
      {Op(Op::EffectiveEnvelope{governance::EnvelopeError(governance::EnvelopeError::NaNOrInf{"max"})}),
       "effective envelope computation failed: NaN or Infinity in numeric field: max"},
      {Op(Op::DelegationChain{OvexError(OvexError::EmptyChain{})}),
       "delegation chain operation failed: " + OvexError(OvexError::EmptyChain{}).message()},
      {Op(Op::CascadeWidening{"finance"}), "cascade widening: child scope is not a subset of parent (domain=finance)"},
      {Op(Op::TenantIsolation{"t-\"1\"", std::nullopt}),
       "tenant isolation violated: parent tenant Some(\"t-\\\"1\\\"\") != child tenant None"},
      {Op(Op::AccessDenied{255, "no clearance"}), "VIRN access denied at step 255: no clearance"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  EXPECT_EQ(GenesisRootingError(GenesisRootingError::SpecVersionMismatch{"1.0", "2.0"}).message(),
            "genesis-proof protocol-version mismatch: the RehydrationProof was minted under protocol version 1.0 but the "
            "Delegate metadata declares protocol version 2.0 -- the verified genesis does not authorise this Delegate "
            "and instantiation is rejected fail-closed");
}

// --- genesis rooting ----------------------------------------------------------------

ovex::KeyPair keys(std::uint8_t fill) {
  // An Ed25519 key pair follows from its seed alone, so keys(3) gives the same owner in every test
  // and keys(4) a different one.
  common::ed25519::Seed seed{};
  seed.fill(fill);
  return *ovex::KeyPair::from_seed(seed);
}

// Only the key text varies. The fixed org id and capabilities match what rooted_genesis fills in,
// since a test below compares the two records as a whole.
DelegateGenesisRecord genesis(std::string key_hex) {
  DelegateGenesisRecord g;
  g.block.org_id = "org-delegate-spine";
  g.block.public_key_hex = std::move(key_hex);
  g.block.created_at = *ovex::records::UtcDateTime::from_civil(2026, 1, 2);
  g.block.capabilities = {ovex::records::Capability::LlmCall};
  g.spec_version = "delegate-1.0";
  g.capabilities = {"cap.seed"};
  return g;
}

const std::string kUnrooted =
    "unrooted genesis: the genesis block's public_key_hex is not a well-formed 32-byte Ed25519 public key -- a "
    "genesis that names no valid chain-owner key cannot root a Delegate's authority chain";

TEST(GenesisRooting, AGenesisNamingItsOwnKeyRoots) {
  const auto owner = keys(3);
  // The proof repeats the key text and the version declared by the genesis, so the caller can see
  // what was verified.
  auto proof = verify_rooted_genesis(genesis(owner.public_key_hex()), owner);
  ASSERT_TRUE(proof) << proof.error().message();
  EXPECT_EQ(*proof, (RehydrationProof{owner.public_key_hex(), "delegate-1.0"}));
  // Upper-case digits decode alike and the proof keeps the text as declared.
  std::string upper = owner.public_key_hex();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify_rooted_genesis(genesis(upper), owner)->verified_genesis_owner, upper);
}

TEST(GenesisRooting, TheRootedGenesisNamesItsOwnerAndOnlyItsOwner) {
  const auto owner = keys(3);
  const auto at = *ovex::records::UtcDateTime::from_civil(2026, 3, 4, 5, 6, 7);
  const DelegateGenesisRecord g = rooted_genesis(owner, "delegate-spec-1.0", at);
  // Starts from the helper's record and changes the time, two constraints and the version, the
  // places where rooted_genesis differs. Comparing whole records also covers the fields left alone
  // here, such as org_id.
  DelegateGenesisRecord want = genesis(owner.public_key_hex());
  want.block.created_at = at;
  want.block.constraints.max_context_tokens = 4096;
  want.block.constraints.allowed_tools = std::vector<std::string>{};
  want.spec_version = "delegate-spec-1.0";
  EXPECT_EQ(g, want);
  auto proof = verify_rooted_genesis(g, owner);
  ASSERT_TRUE(proof) << proof.error().message();
  EXPECT_EQ(*proof, (RehydrationProof{owner.public_key_hex(), "delegate-spec-1.0"}));
  // The genesis still names keys(3), a well-formed key, so a different key pair gives Tampered and
  // not Unrooted.
  auto other = verify_rooted_genesis(g, keys(4));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), GenesisRootingError::Kind::Tampered);
  // The version is not examined: the empty text is kept.
  EXPECT_EQ(rooted_genesis(owner, "", at).spec_version, "");
}

TEST(GenesisRooting, KeyTextsThatDoNotNameTheOwnerKeyAreRefused) {
  const auto owner = keys(3);
  const std::string hex = owner.public_key_hex();
  const std::string other = keys(4).public_key_hex();
  // The detail tells which step of decoding failed. The length is judged in bytes after decoding:
  // 62 digits make 31 bytes and 66 digits make 33, while 63 digits already fail for being odd.
  const std::pair<std::string, std::string> unrooted[] = {
      {"", "public_key_hex is empty -- no chain-owner key declared"},
      {hex.substr(0, 63), "public_key_hex has an odd number of hex digits"},
      {hex.substr(0, 62), "public_key_hex decodes to 31 bytes, want 32 for an Ed25519 public key"},
      {hex + "00", "public_key_hex decodes to 33 bytes, want 32 for an Ed25519 public key"},
      // The first failing pair decides: a bad pair before an odd end.
      {"zz" + hex.substr(0, 61), "public_key_hex is not valid hex: invalid digit found in string"},
      {hex.substr(0, 62) + "-f", "public_key_hex is not valid hex: invalid digit found in string"},
      {hex.substr(0, 62) + "++", "public_key_hex is not valid hex: invalid digit found in string"},
      // A two-byte character read as one pair is no digit; one cut in half is an odd end.
      {"\xc3\xa9" + hex.substr(2), "public_key_hex is not valid hex: invalid digit found in string"},
      {"a\xc3\xa9" + hex.substr(3), "public_key_hex has an odd number of hex digits"},
  };
  for (const auto& [text, detail] : unrooted) {
    SCOPED_TRACE(text);
    auto r = verify_rooted_genesis(genesis(text), owner);
    ASSERT_FALSE(r);
    // The message is the same for each of these texts and the cause sits in detail, so both are
    // compared.
    EXPECT_EQ(r.error().message(), kUnrooted);
    ASSERT_NE(r.error().get<GenesisRootingError::Unrooted>(), nullptr);
    EXPECT_EQ(r.error().get<GenesisRootingError::Unrooted>()->detail, detail);
  }
  // Another owner's key decodes without fault and fails only in the comparison with the supplied
  // pair, so this error names both keys.
  auto forged = verify_rooted_genesis(genesis(other), owner);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message(),
            "tampered genesis: the genesis block declares chain-owner key " + other +
                " but the supplied chain-owner keypair's public key is " + hex +
                " -- a genesis whose declared owner key differs from its signing key is forged and is rejected "
                "fail-closed");
}

TEST(GenesisRooting, TheLenientReaderTakesAPlusBeforeADigit) {
  // Each pair of characters is read as one number and may begin with a plus: `+f` gives 0x0f and
  // `0A` gives 0x0a. The table above shows that `-f` and `++` are refused. Decoding alone accepts
  // the empty text; the refusal of an empty key belongs to verify_rooted_genesis.
  EXPECT_EQ(decode_genesis_key_hex("+f0A").value(), (std::vector<std::uint8_t>{0x0f, 0x0a}));
  EXPECT_EQ(decode_genesis_key_hex("").value(), std::vector<std::uint8_t>{});
  // So a key whose first byte is below 0x10 may be declared with "+" for its "0".
  for (std::uint8_t fill = 1; fill < 255; ++fill) {
    const auto owner = keys(fill);
    std::string hex = owner.public_key_hex();
    // Only a key with a leading 0 will do, since replacing any other digit by a plus would change
    // the first byte. The loop tries seeds until one fits and stops after checking it.
    if (hex[0] != '0') continue;
    hex[0] = '+';
    auto proof = verify_rooted_genesis(genesis(hex), owner);
    ASSERT_TRUE(proof) << proof.error().message();
    // The proof holds the text with the plus, as declared, and not the canonical digits.
    EXPECT_EQ(proof->verified_genesis_owner, hex);
    return;
  }
  // Reached only when no seed fits, so that the test cannot pass without having checked anything.
  FAIL() << "no seed gave a key starting with 0";
}

TEST(GenesisRooting, AGenesisTheTrustChainCannotSignIsAChainIntegrityFailure) {
  const auto owner = keys(3);
  auto g = genesis(owner.public_key_hex());
  g.block.org_id = "\xff";  // not UTF-8: the genesis cannot be hashed
  auto r = verify_rooted_genesis(g, owner);
  ASSERT_FALSE(r);
  // The declared key is the owner's, so neither Unrooted nor Tampered applies. The underlying
  // Serialization error is carried inside the variant, and its message is appended to the outer
  // one.
  ASSERT_EQ(r.error().kind(), GenesisRootingError::Kind::ChainIntegrity);
  EXPECT_EQ(r.error().message(), "genesis chain-integrity verification failed: " +
                                     r.error().get<GenesisRootingError::ChainIntegrity>()->error.message());
  EXPECT_EQ(r.error().get<GenesisRootingError::ChainIntegrity>()->error.kind(), OvexError::Kind::Serialization);
}

}  // namespace
}  // namespace quorvel::delegate
