// The skeleton every error type of quorvel shares: a Kind, the payload of
// each kind, the kind's name (the debug form) and fixed display text, typed
// accessors and equality. An error type is then a table of its kinds plus
// its factory functions.
//
// The table is a plain struct (the "Kinds" struct) that the error type
// inherits through the skeleton, so `Error::Kind`, `Error::<Payload>` and
// `Error::Detail` keep being spelled the way callers spell them.
//
// ErrorBase<Kinds>: one payload struct per kind, held in a std::variant whose
// alternatives are in Kind order, so the kind is the variant's index. The
// display text needs the payload's fields, so the error type writes
// to_string() itself:
//
//   struct DiskErrorKinds {
//     enum class Kind : std::uint8_t { Full, Io };
//     struct Full { std::size_t capacity; };
//     struct Io { std::string message; };
//     using Detail = std::variant<Full, Io>;  // Kind order
//     static constexpr std::string_view kKindNames[] = {"Full", "Io"};
//   };
//   class DiskError : public common::ErrorBase<DiskErrorKinds> {
//    public:
//     static DiskError full(std::size_t n) { return DiskError(Full{n}); }
//     static DiskError io(std::string m) { return DiskError(Io{std::move(m)}); }
//     std::string to_string() const;
//    private:
//     using ErrorBase::ErrorBase;
//   };
//   // DiskError::full(2).kind() == DiskError::Kind::Full
//   // DiskError::full(2).get<DiskError::Full>()->capacity == 2
//   // DiskError::io("x").get<DiskError::Full>() == nullptr
//   // DiskError::io("x").kind_name() == "Io"
//
// MessageError<Kinds>: one text per error, shown between the kind's fixed
// `before` and `after` texts. The error type names its accessor for the text
// (message(), parameter(), ...) by exposing the protected message():
//
//   struct LookupErrorKinds {
//     enum class Kind : std::uint8_t { NotFound, BadKey };
//     static constexpr common::KindText<Kind> kTexts[] = {
//         {Kind::NotFound, "NotFound", "not found: "},
//         {Kind::BadKey, "BadKey", "key '", "' is not valid"},
//     };
//   };
//   class LookupError : public common::MessageError<LookupErrorKinds> {
//    public:
//     static LookupError not_found(std::string key) { return LookupError(Kind::NotFound, std::move(key)); }
//     using MessageError::message;
//    private:
//     using MessageError::MessageError;
//   };
//   // LookupError::not_found("k").to_string() == "not found: k"
//
// Both compare equal when kind and payload are equal (ErrorBase only when
// every payload struct has ==). A kind value outside the table (a cast from
// a foreign integer) has an empty name and an empty text; display never
// fails.
#pragma once

#include <concepts>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quorvel::common {

// One row of a MessageError table: the kind (rows are in Kind order, which is
// checked at compile time), its name, and the fixed texts around the payload.
template <class Kind>
struct KindText {
  Kind kind;
  std::string_view name;
  std::string_view before = {};
  std::string_view after = {};
};

namespace error_skeleton_detail {

template <class V>
inline constexpr bool kComparable = false;
template <class... Ts>
inline constexpr bool kComparable<std::variant<Ts...>> = (std::equality_comparable<Ts> && ...);

template <class Kind, std::size_t N>
constexpr bool in_kind_order(const KindText<Kind> (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].kind) != i) return false;
  }
  return true;
}

}  // namespace error_skeleton_detail

template <class Kinds>
class ErrorBase : public Kinds {
 public:
  using Kind = typename Kinds::Kind;
  using Detail = typename Kinds::Detail;

  static_assert(std::size(Kinds::kKindNames) == std::variant_size_v<Detail>,
                "one kind name per payload alternative");

  Kind kind() const noexcept { return static_cast<Kind>(detail_.index()); }
  const Detail& detail() const noexcept { return detail_; }
  // The payload of kind T, or nullptr for another kind.
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&detail_);
  }
  // The kind's name, e.g. "NotFound".
  std::string_view kind_name() const noexcept {
    const std::size_t i = detail_.index();
    return i < std::size(Kinds::kKindNames) ? Kinds::kKindNames[i] : std::string_view{};
  }

  friend bool operator==(const ErrorBase& a, const ErrorBase& b)
    requires error_skeleton_detail::kComparable<Detail>
  {
    return a.detail_ == b.detail_;
  }

 protected:
  explicit ErrorBase(Detail detail) : detail_(std::move(detail)) {}

 private:
  Detail detail_;
};

template <class Kinds>
class MessageError : public Kinds {
 public:
  using Kind = typename Kinds::Kind;

  static_assert(error_skeleton_detail::in_kind_order(Kinds::kTexts), "kTexts rows must be in Kind order");

  Kind kind() const noexcept { return kind_; }
  // The kind's name, e.g. "NotFound".
  std::string_view kind_name() const noexcept { return row().name; }
  // before + payload text + after.
  std::string to_string() const {
    const auto& r = row();
    if (r.name.empty()) return {};
    std::string out;
    out.reserve(r.before.size() + message_.size() + r.after.size());
    out.append(r.before).append(message_).append(r.after);
    return out;
  }

  friend bool operator==(const MessageError& a, const MessageError& b) noexcept {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 protected:
  MessageError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  const KindText<Kind>& row() const noexcept {
    static constexpr KindText<Kind> kNone{};
    const auto i = static_cast<std::size_t>(kind_);
    return i < std::size(Kinds::kTexts) ? Kinds::kTexts[i] : kNone;
  }

  Kind kind_;
  std::string message_;
};

}  // namespace quorvel::common
