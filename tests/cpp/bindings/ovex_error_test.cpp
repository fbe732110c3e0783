// ovex_error_to_pyerr over every kind of the trust protocol's error, inside
// the embedded interpreter: the class each raises, the printed name, and the
// fingerprint checked against a SipHash-1-3 written out here from its paper.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/exceptions.hpp"
#include "frame/frame.hpp"
#include "ovex/ovex_errors.hpp"

namespace {

namespace frame = quorvel::python::frame;
using quorvel::ovex::ChainError;
using quorvel::ovex::ConstraintError;
using quorvel::ovex::MultiSigError;
using quorvel::ovex::OvexError;
using quorvel::ovex::ShamirError;
using quorvel::python::ovex_authority_error_to_pyerr;
using quorvel::python::ovex_error_to_pyerr;
using Id = frame::ExceptionId;

// SipHash-1-3 (one compression round, three finalisation rounds), keys zero.
std::uint64_t reference_siphash13(const std::string& m) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  // The shift count must stay between 1 and 63, since shifting a 64-bit value by 64 is undefined;
  // the calls below use 13, 16, 17, 21 and 32.
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  // One SipRound on the four words captured by reference. The comma operator runs each line's
  // steps left to right, so every step sees the values just updated and none may be reordered.
  auto round = [&] {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  };
  // Length rounded down to whole 8-byte words: 20 bytes give full = 16 and leave 4 for the last
  // word.
  const std::size_t full = m.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t w = 0;
    // Going from the highest byte down leaves m[i] in the lowest bits, a little-endian read on any
    // host. The cast to unsigned char keeps a byte of 0x80 or more from sign-extending over the
    // bytes already shifted in.
    for (int j = 7; j >= 0; --j) w = (w << 8) | static_cast<unsigned char>(m[i + j]);
    v3 ^= w, round(), v0 ^= w;
  }
  // The last word is mixed in even when no bytes are left over. Its top byte is the length modulo
  // 256 and the tail, seven bytes at most, fills the bits below. A 15-byte input has full = 8,
  // seven tail bytes and 0x0f on top.
  std::uint64_t last = static_cast<std::uint64_t>(m.size() & 0xff) << 56;
  for (std::size_t j = 0; j < m.size() - full; ++j) last |= std::uint64_t{static_cast<unsigned char>(m[full + j])} << (8 * j);
  // Same pattern as a full word: into v3 before the single compression round, into v0 after it.
  v3 ^= last, round(), v0 ^= last;
  // Marks the end of the input, so the finalisation rounds differ from further compression rounds.
  v2 ^= 0xff;
  round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Builds the expected str() with the hash above rather than the library's own, so a mistake in the
// library's fingerprint shows up as a mismatch. The length is in bytes, not characters.
std::string expected_message(const std::string& name, const std::string& text) {
  char fp[8];
  // The text is hashed with one 0xff byte after it, so even an empty text hashes one byte. Only
  // the low 16 bits are kept, zero-padded: 0x2a would print as 002a. Four digits and the
  // terminator fit in fp.
  std::snprintf(fp, sizeof fp, "%04x", static_cast<unsigned>(reference_siphash13(text + '\xff') & 0xffff));
  return name + ": ovex error (fingerprint=" + fp + ", display_len=" + std::to_string(text.size()) + ")";
}

// The pending exception's class and str(), cleared.
std::pair<PyObject*, std::string> take_raised() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // Fetching clears the error indicator and hands over the three references, which is why each is
  // dropped below.
  PyErr_Fetch(&type, &value, &tb);
  // A raised value may still be a bare argument or null; normalising turns it into an instance of
  // the class, so PyObject_Str gives what Python code would see.
  PyErr_NormalizeException(&type, &value, &tb);
  std::string text = "<none>";
  if (value != nullptr) {
    PyObject* s = PyObject_Str(value);
    // The UTF-8 buffer belongs to s, so it is copied into text before s is dropped.
    text = s != nullptr ? PyUnicode_AsUTF8(s) : "<str failed>";
    Py_XDECREF(s);
  }
  Py_XDECREF(value);
  Py_XDECREF(tb);
  Py_XDECREF(type);  // the class lives in its process-wide cell
  // The class pointer comes back without a reference of its own; the tests just compare it for
  // identity.
  return {type, text};
}

// One row: an error, the class it must raise and the name that opens its text. The printed name
// can differ from the kind's: a Shamir error is expected to print as OvexError.
struct Case {
  OvexError error;
  Id cls;
  const char* printed;
};

TEST(OvexErrorToPyErr, EveryKindRaisesItsClassWithNameFingerprintAndLengthOnly) {
  using E = OvexError;
  // Row order matters: the loop compares each row's index with the numeric value of its kind, so a
  // new kind goes at its declared position.
  const std::vector<Case> cases = {
      {E(E::SignatureVerification{"bad sig"}), Id::OvexAuthorityError, "SignatureVerification"},
      {E(E::SigningFailed{"x"}), Id::OvexAuthorityError, "SigningFailed"},
      {E(E::ChainIntegrity{"x"}), Id::OvexAuthorityError, "ChainIntegrity"},
      {E(E::EmptyChain{}), Id::OvexAuthorityError, "EmptyChain"},
      {E(E::BlockIndexOutOfRange{4, 2}), Id::OvexAuthorityError, "BlockIndexOutOfRange"},
      {E(E::DuplicateBlock{3}), Id::OvexAuthorityError, "DuplicateBlock"},
      {E(E::InvalidGenesis{"g"}), Id::OvexValidationError, "InvalidGenesis"},
      {E(E::InvalidEvidence{"e"}), Id::OvexValidationError, "InvalidEvidence"},
      {E(E::PostureTransitionDenied{"a", "b", "c"}), Id::OvexEnvelopeError, "PostureTransitionDenied"},
      {E(E::CapabilityDenied{"a", "b", "c"}), Id::OvexEnvelopeError, "CapabilityDenied"},
      {E(E::LedgerError{"l"}), Id::OvexAuthorityError, "LedgerError"},
      {E(E::Serialization{"s"}), Id::OvexValidationError, "Serialization"},
      {E(E::ResourceLimitExceeded{"cpu", 1, 2}), Id::OvexEnvelopeError, "ResourceLimitExceeded"},
      {E(E::NotFound{"block", "b-1"}), Id::OvexAuthorityError, "NotFound"},
      {E(E::DelegationConstraintViolation{"d"}), Id::OvexDelegationError, "DelegationConstraintViolation"},
      {E(E::DelegationNotFound{"d"}), Id::OvexDelegationError, "DelegationNotFound"},
      {E(E::DelegationRevoked{"d"}), Id::OvexDelegationError, "DelegationRevoked"},
      {E(E::DelegationExpired{"d"}), Id::OvexDelegationError, "DelegationExpired"},
      {E(E::HumanInterventionError{"h"}), Id::OvexDelegationError, "HumanInterventionError"},
      {E(E::InvalidConfiguration{"c"}), Id::OvexValidationError, "InvalidConfiguration"},
      {E(E::NonceReplay{}), Id::OvexEnvelopeError, "NonceReplay"},
      {E(E::TrustClockUnverifiable{"t"}), Id::OvexError, "OvexError"},
      {E(E::ChallengeExpired{9, 5}), Id::OvexEnvelopeError, "ChallengeExpired"},
      {E(E::StoreError{"failed to open key file"}), Id::OvexAuthorityError, "StoreError"},
      {E(E::ChainResolution{ChainError(ChainError::BrokenChain{"r-7", 3})}), Id::OvexAuthorityError,
       "ChainResolution"},
      {E(E::ConstraintViolation{ConstraintError(ConstraintError::Temporal{"late"})}), Id::OvexConstraintError,
       "ConstraintViolation"},
      {E(E::RevokedRecord{"r", "why"}), Id::OvexEnvelopeError, "RevokedRecord"},
      {E(E::ExpiredCredential{"r"}), Id::OvexEnvelopeError, "ExpiredCredential"},
      {E(E::InvalidReasoning{"r"}), Id::OvexValidationError, "InvalidReasoning"},
      {E(E::MultiSig{MultiSigError(MultiSigError::ThresholdNotMet{3, 2})}), Id::OvexDelegationError, "MultiSig"},
      {E(E::Shamir{ShamirError(ShamirError::OverSupply{})}), Id::OvexError, "OvexError"},
      {E(E::DuplicateAuthority{"org"}), Id::OvexError, "OvexError"},
      {E(E::ReplaceRequiresForce{"org"}), Id::OvexError, "OvexError"},
      {E(E::NoSuchAuthority{"org"}), Id::OvexError, "OvexError"},
      {E(E::Rfc3161{"TSA http://***@h/ returned HTTP 500"}), Id::OvexError, "OvexError"},
      {E(E::Internal{"i"}), Id::OvexError, "OvexError"},
  };
  // The index check in the loop would still pass if rows were missing at the end; the fixed count
  // catches that.
  ASSERT_EQ(cases.size(), 36u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "the table follows the declaration order";
    SCOPED_TRACE(c.error.kind_name());
    // The converter sets the Python error and returns null, so a binding can return its result
    // directly.
    EXPECT_EQ(ovex_error_to_pyerr(c.error), nullptr);
    // Taking the exception also clears it, so the next row starts with none pending.
    const auto [cls, text] = take_raised();
    EXPECT_EQ(cls, frame::exception(c.cls));
    EXPECT_EQ(text, expected_message(c.printed, c.error.message()));
    // The text itself never shows (the fixed "chain is empty" aside, which
    // holds no value).
    if (c.error.message().size() > 14) EXPECT_EQ(text.find(c.error.message()), std::string::npos);
  }
}

// Literal fingerprints catch what comparing with the local hash cannot: a mistake that both
// implementations share.
TEST(OvexErrorToPyErr, KnownFingerprintsAndTheFamilyTree) {
  EXPECT_EQ(quorvel::python::ovex_error_message(OvexError(OvexError::EmptyChain{})),
            "EmptyChain: ovex error (fingerprint=c35b, display_len=14)");
  EXPECT_EQ(quorvel::ovex::text_fingerprint(""), "3def");
  // Ties the local hash to the same literal that the library just matched.
  EXPECT_EQ(expected_message("X", ""), "X: ovex error (fingerprint=3def, display_len=0)");
  PyObject* root = frame::exception(Id::OvexError);
  ASSERT_NE(root, nullptr);
  // tp_base is the direct base, so a class slipped in between would fail here even though
  // issubclass would still hold.
  EXPECT_EQ(reinterpret_cast<PyTypeObject*>(root)->tp_base, reinterpret_cast<PyTypeObject*>(PyExc_Exception));
  // Each of these sits directly under the root, so Python code catching the root class catches
  // them too.
  for (const Id id : {Id::OvexValidationError, Id::OvexAuthorityError, Id::OvexEnvelopeError,
                      Id::OvexConstraintError, Id::OvexDelegationError}) {
    PyObject* cls = frame::exception(id);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(reinterpret_cast<PyTypeObject*>(cls)->tp_base, reinterpret_cast<PyTypeObject*>(root));
  }
}

// Unlike the general converter, this one shows the message itself, org id included. It also raises
// the authority class for NoSuchAuthority, which the table above maps to the root class.
TEST(OvexAuthorityErrorToPyErr, KeepsTheWholeText) {
  const OvexError e(OvexError::NoSuchAuthority{"org-1"});
  EXPECT_EQ(ovex_authority_error_to_pyerr(e), nullptr);
  const auto [cls, text] = take_raised();
  EXPECT_EQ(cls, frame::exception(Id::OvexAuthorityError));
  EXPECT_EQ(text, "no existing authority for org_id 'org-1' — use register() for fresh inserts");
}

}  // namespace
