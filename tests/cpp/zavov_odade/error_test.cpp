// The twenty kinds of TrustDirectoryError and their rendered texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {
namespace {

using E = TrustDirectoryError;

// Checks what a TrustDirectoryError reports: its kind, its rendered text and its payload. One
// table pairs an error of each kind with the exact message, which is a prefix belonging to the
// kind followed by the payload's own text, or a fixed sentence where there is no payload. The
// other tests cover how a lock timeout is printed in seconds, and how errors compare and give back
// their payload.
TEST(TrustDirectoryError, EveryKindRendersItsTemplateInDeclarationOrder) {
  const struct {
    E error;
    E::Kind kind;
    std::string text;
  } cases[] = {
      {E::os(ENOENT), E::Kind::Io, "I/O error: No such file or directory (os error 2)"},
      {E::io("path has no parent directory"), E::Kind::Io, "I/O error: path has no parent directory"},
      {E::json({"missing field `metadata`", 3, 1}), E::Kind::Serialization,
       "serialization error: missing field `metadata` at line 3 column 1"},
      {E::json({"json text: invalid UTF-8 in string"}), E::Kind::Serialization,
       "serialization error: json text: invalid UTF-8 in string"},
      {E::lock_timeout(std::chrono::seconds(10), "/p/.lock"), E::Kind::LockTimeout, "lock timeout after 10s on /p/.lock"},
      {E(E::KeyNotFound{"k"}), E::Kind::KeyNotFound, "key not found: k"},
      {E(E::Chain{"c"}), E::Kind::Chain, "chain error: c"},
      {E(E::ConstraintViolation{"action blocked by enforcer: record_decision"}), E::Kind::ConstraintViolation,
       "constraint violation: action blocked by enforcer: record_decision"},
      {E(E::InvalidIdentifier{"identifier is empty"}), E::Kind::InvalidIdentifier,
       "invalid identifier: identifier is empty"},
      {E(E::TamperDetected{"t"}), E::Kind::TamperDetected, "tamper detected: t"},
      {E(E::Session{"s"}), E::Kind::Session, "session error: s"},
      {E(E::Delegation{"d"}), E::Kind::Delegation, "delegation error: d"},
      {E(E::Hold{"h"}), E::Kind::Hold, "hold error: h"},
      {E(E::Migration{"genesis.json not found in project directory"}), E::Kind::Migration,
       "migration error: genesis.json not found in project directory"},
      {E(E::InvalidPostureTransition{"Supervised", "Full"}), E::Kind::InvalidPostureTransition,
       "invalid posture transition from Supervised to Full"},
      {E(E::Ovex{"o"}), E::Kind::Ovex, "OVEX error: o"},
      {E(E::DuplicateTemplate{"strict", "acme"}), E::Kind::DuplicateTemplate,
       "duplicate template: name=strict, author=acme"},
      {E(E::BundleIntegrity{"b"}), E::Kind::BundleIntegrity, "bundle integrity error: b"},
      {E(E::Conformance{"x"}), E::Kind::Conformance, "conformance error: x"},
      {E(E::RecoveryNotTrustAnchored{}), E::Kind::RecoveryNotTrustAnchored,
       "recovery refused: restore receipt is not trust-anchored (rerozaed time required)"},
      {E(E::RecoveredAtMismatch{}), E::Kind::RecoveredAtMismatch,
       "recovery refused: supplied recovered_at does not match the rerozaed restore receipt"},
      {E(E::PostureStore{"p"}), E::Kind::PostureStore, "posture store error: p"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
  // Counting from zero, the last of twenty kinds has the value 19, so a kind added or removed
  // before it shows up here.
  EXPECT_EQ(static_cast<int>(E::Kind::PostureStore), 19);
}

TEST(TrustDirectoryError, LockTimeoutSecondsTakeTheirShortestForm) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  // Seconds are printed without trailing zeros, and without a decimal point when whole: 2500 ms
  // gives 2.5 and 10 s gives 10. One nanosecond is written out to nine places and not in exponent
  // form.
  const struct {
    nanoseconds timeout;
    const char* text;
  } cases[] = {
      {std::chrono::seconds(10), "10"},
      {milliseconds(2500), "2.5"},
      {milliseconds(300), "0.3"},
      {nanoseconds(0), "0"},
      {nanoseconds(1), "0.000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(E::lock_timeout(c.timeout, "x").message(), std::string("lock timeout after ") + c.text + "s on x");
  }
}

TEST(TrustDirectoryError, PayloadsCompareAndNameTheirKind) {
  EXPECT_EQ(E(E::Chain{"a"}), E(E::Chain{"a"}));
  // Both payloads hold the same text, so the kind has to take part in the comparison.
  EXPECT_FALSE(E(E::Chain{"a"}) == E(E::Hold{"a"}));
  EXPECT_EQ(E(E::Hold{"a"}).kind_name(), "Hold");
  // The errno value stays available as a number beside the message, so a caller can test for
  // EEXIST without parsing text.
  EXPECT_EQ(E::os(EEXIST).get<E::Io>()->os_error, EEXIST);
}

}  // namespace
}  // namespace quorvel::zavov_odade
