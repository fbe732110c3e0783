// TrustDirectoryError: the one error of every trust-directory operation.
//
// Twenty kinds, each with one fixed message template; message() renders it
// and is the only form in which the error leaves the trust directory (the
// audit report writes it, the Python classes raise it as RuntimeError).
//
//   TrustDirectoryError::os(ENOENT).message()
//       == "I/O error: No such file or directory (os error 2)"
//   TrustDirectoryError(TrustDirectoryError::Chain{"no tip"}).message() == "chain error: no tip"
//   TrustDirectoryError::lock_timeout(std::chrono::seconds(10), "/p/.lock").message()
//       == "lock timeout after 10s on /p/.lock"
//
// A plain value; safe to copy between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"
#include "core/value/json_parser.hpp"

namespace quorvel::zavov_odade {

struct TrustDirectoryErrorKinds {
  enum class Kind : std::uint8_t {
    Io,
    Serialization,
    LockTimeout,
    KeyNotFound,
    Chain,
    ConstraintViolation,
    InvalidIdentifier,
    TamperDetected,
    Session,
    Delegation,
    Hold,
    Migration,
    InvalidPostureTransition,
    Ovex,
    DuplicateTemplate,
    BundleIntegrity,
    Conformance,
    RecoveryNotTrustAnchored,
    RecoveredAtMismatch,
    PostureStore,
  };
  // A failed file-system call: the error number (rendered as the system's
  // description and " (os error N)"), or, when it is 0, a message of ours.
  struct Io {
    int os_error = 0;
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // A JSON reader's error (" at line L column C" when the line is known) or
  // a writer's (line 0).
  struct Serialization {
    core::json::Error error;
    friend bool operator==(const Serialization& a, const Serialization& b) {
      return a.error.reason == b.error.reason && a.error.line == b.error.line && a.error.column == b.error.column;
    }
  };
  struct LockTimeout {
    double timeout_secs = 0;
    std::string path;
    friend bool operator==(const LockTimeout&, const LockTimeout&) = default;
  };
  // The kinds whose payload is one text, inserted as it is.
  template <Kind K>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using KeyNotFound = Text<Kind::KeyNotFound>;
  using Chain = Text<Kind::Chain>;
  using ConstraintViolation = Text<Kind::ConstraintViolation>;
  using InvalidIdentifier = Text<Kind::InvalidIdentifier>;
  using TamperDetected = Text<Kind::TamperDetected>;
  using Session = Text<Kind::Session>;
  using Delegation = Text<Kind::Delegation>;
  using Hold = Text<Kind::Hold>;
  using Migration = Text<Kind::Migration>;
  struct InvalidPostureTransition {
    std::string from;
    std::string to;
    friend bool operator==(const InvalidPostureTransition&, const InvalidPostureTransition&) = default;
  };
  using Ovex = Text<Kind::Ovex>;
  struct DuplicateTemplate {
    std::string name;
    std::string author;
    friend bool operator==(const DuplicateTemplate&, const DuplicateTemplate&) = default;
  };
  using BundleIntegrity = Text<Kind::BundleIntegrity>;
  using Conformance = Text<Kind::Conformance>;
  struct RecoveryNotTrustAnchored {
    friend bool operator==(const RecoveryNotTrustAnchored&, const RecoveryNotTrustAnchored&) = default;
  };
  struct RecoveredAtMismatch {
    friend bool operator==(const RecoveredAtMismatch&, const RecoveredAtMismatch&) = default;
  };
  using PostureStore = Text<Kind::PostureStore>;

  using Detail = std::variant<Io, Serialization, LockTimeout, KeyNotFound, Chain, ConstraintViolation,
                              InvalidIdentifier, TamperDetected, Session, Delegation, Hold, Migration,
                              InvalidPostureTransition, Ovex, DuplicateTemplate, BundleIntegrity, Conformance,
                              RecoveryNotTrustAnchored, RecoveredAtMismatch, PostureStore>;
  static constexpr std::string_view kKindNames[] = {
      "Io",         "Serialization", "LockTimeout",
      "KeyNotFound", "Chain",        "ConstraintViolation",
      "InvalidIdentifier", "TamperDetected", "Session",
      "Delegation", "Hold",          "Migration",
      "InvalidPostureTransition", "Ovex", "DuplicateTemplate",
      "BundleIntegrity", "Conformance", "RecoveryNotTrustAnchored",
      "RecoveredAtMismatch", "PostureStore"};
};

class TrustDirectoryError : public common::ErrorBase<TrustDirectoryErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  TrustDirectoryError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // Io from an error number (errno).
  static TrustDirectoryError os(int error_number) { return TrustDirectoryError(Io{error_number, {}}); }
  // Io carrying a message of ours ("path has no parent directory").
  static TrustDirectoryError io(std::string message) { return TrustDirectoryError(Io{0, std::move(message)}); }
  // Serialization from a JSON reader or writer error.
  static TrustDirectoryError json(core::json::Error error) {
    return TrustDirectoryError(Serialization{std::move(error)});
  }
  // LockTimeout: the deadline in seconds with its sub-second part as a
  // fraction, and the lock file's path as text.
  static TrustDirectoryError lock_timeout(std::chrono::nanoseconds timeout, std::string path);

  // The kind's template with its payload; never fails.
  std::string message() const;
  std::string to_string() const { return message(); }
};

}  // namespace quorvel::zavov_odade
