/*
 * Exercises two bases for error types with small error classes defined here. DiskError and
 * OpaqueError hand ErrorBase a struct with a Kind enum, a variant of payload types and a table of
 * names; the tests then read the kind, name and payload back through kind(), kind_name(), get and
 * detail(). LookupError hands MessageError a table of texts instead, and its display string is
 * built from the row of its kind and a string payload. Static factories on each class pick the
 * kind, so the tests don't construct an error directly.
 */
#include "common/error_skeleton.hpp"

#include <gtest/gtest.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

using quorvel::common::ErrorBase;
using quorvel::common::KindText;
using quorvel::common::MessageError;

// Kind, Detail and kKindNames list their entries in one order: Full is 0, Io is 1 and Gone is 2 in
// all three. A new kind must take the same place in each, or kind, name and payload drift apart.
struct DiskErrorKinds {
  enum class Kind : std::uint8_t { Full, Io, Gone };
  struct Full {
    std::size_t capacity;
    friend bool operator==(const Full&, const Full&) = default;
  };
  struct Io {
    std::string message;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Gone {
    friend bool operator==(const Gone&, const Gone&) = default;
  };
  using Detail = std::variant<Full, Io, Gone>;
  static constexpr std::string_view kKindNames[] = {"Full", "Io", "Gone"};
};

class DiskError : public ErrorBase<DiskErrorKinds> {
 public:
  static DiskError full(std::size_t n) { return DiskError(Full{n}); }
  // The string is taken by value and moved into the payload, so a temporary argument reaches the
  // error without a copy.
  static DiskError io(std::string m) { return DiskError(Io{std::move(m)}); }
  static DiskError gone() { return DiskError(Gone{}); }

 private:
  using ErrorBase::ErrorBase;
};

// A payload without == leaves the error without == rather than failing to
// compile where the error is merely held.
struct OpaqueKinds {
  enum class Kind : std::uint8_t { Only };
  // Declares no operator==, which is the property the negative static_assert on OpaqueError rests
  // on.
  struct Only {
    int x;
  };
  using Detail = std::variant<Only>;
  static constexpr std::string_view kKindNames[] = {"Only"};
};
class OpaqueError : public ErrorBase<OpaqueKinds> {
 public:
  static OpaqueError only(int x) { return OpaqueError(Only{x}); }

 private:
  using ErrorBase::ErrorBase;
};

struct LookupErrorKinds {
  enum class Kind : std::uint8_t { NotFound, BadKey, Closed };
  // A row holds the kind, its name, the text before the payload and, where given, the text after
  // it. For BadKey with payload "x y" that makes key 'x y' is not valid.
  static constexpr KindText<Kind> kTexts[] = {
      {Kind::NotFound, "NotFound", "not found: "},
      {Kind::BadKey, "BadKey", "key '", "' is not valid"},
      {Kind::Closed, "Closed", "lookup closed"},
  };
};

class LookupError : public MessageError<LookupErrorKinds> {
 public:
  static LookupError not_found(std::string key) { return LookupError(Kind::NotFound, std::move(key)); }
  static LookupError bad_key(std::string key) { return LookupError(Kind::BadKey, std::move(key)); }
  static LookupError closed() { return LookupError(Kind::Closed, {}); }
  // Lets a test pass a kind that has no row in kTexts, which the named factories can't produce.
  static LookupError raw(Kind k, std::string m) { return LookupError(k, std::move(m)); }
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

TEST(ErrorBase, KindAndTypedAccessorFollowTheAlternative) {
  const auto full = DiskError::full(2);
  EXPECT_EQ(full.kind(), DiskError::Kind::Full);
  EXPECT_EQ(full.kind_name(), "Full");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and a null there
  // would crash the whole test binary.
  ASSERT_NE(full.get<DiskError::Full>(), nullptr);
  EXPECT_EQ(full.get<DiskError::Full>()->capacity, 2U);
  // Asking for an alternative the error doesn't hold yields null, not an exception.
  EXPECT_EQ(full.get<DiskError::Io>(), nullptr);

  const auto io = DiskError::io("disk on fire");
  EXPECT_EQ(io.kind(), DiskError::Kind::Io);
  EXPECT_EQ(io.kind_name(), "Io");
  ASSERT_NE(io.get<DiskError::Io>(), nullptr);
  EXPECT_EQ(io.get<DiskError::Io>()->message, "disk on fire");
  EXPECT_EQ(io.get<DiskError::Full>(), nullptr);

  const auto gone = DiskError::gone();
  EXPECT_EQ(gone.kind(), DiskError::Kind::Gone);
  EXPECT_EQ(gone.kind_name(), "Gone");
  EXPECT_TRUE(std::holds_alternative<DiskError::Gone>(gone.detail()));
}

TEST(ErrorBase, EqualityComparesKindAndPayload) {
  EXPECT_EQ(DiskError::full(2), DiskError::full(2));
  EXPECT_NE(DiskError::full(2), DiskError::full(3));
  EXPECT_NE(DiskError::io("a"), DiskError::io("b"));
  EXPECT_EQ(DiskError::gone(), DiskError::gone());
  // A payload of zero still differs from a kind with no payload at all.
  EXPECT_NE(DiskError::full(0), DiskError::gone());

  // Checked at compile time: a break here stops the build of the test, not its run.
  static_assert(std::equality_comparable<DiskError>);
  static_assert(!std::equality_comparable<OpaqueError>);
  EXPECT_EQ(OpaqueError::only(1).get<OpaqueError::Only>()->x, 1);
}

TEST(MessageError, DisplayTextIsTheKindsFixedTextAroundThePayload) {
  struct Case {
    LookupError error;
    LookupError::Kind kind;
    std::string_view name;
    std::string_view text;
  };
  const Case cases[] = {
      {LookupError::not_found("k1"), LookupError::Kind::NotFound, "NotFound", "not found: k1"},
      {LookupError::bad_key("x y"), LookupError::Kind::BadKey, "BadKey", "key 'x y' is not valid"},
      {LookupError::closed(), LookupError::Kind::Closed, "Closed", "lookup closed"},
      {LookupError::not_found(""), LookupError::Kind::NotFound, "NotFound", "not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.kind_name(), c.name);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  // message() gives back the bare payload, without the fixed text that to_string() puts around it.
  EXPECT_EQ(LookupError::bad_key("x y").message(), "x y");
}

TEST(MessageError, KindOutsideTheTableShowsNothing) {
  // Kind has std::uint8_t as its fixed underlying type, so casting 7 is well defined even though
  // the enumerators stop at 2.
  const auto odd = LookupError::raw(static_cast<LookupError::Kind>(7), "payload");
  EXPECT_EQ(odd.kind_name(), "");
  EXPECT_EQ(odd.to_string(), "");
}

TEST(MessageError, EqualityComparesKindAndText) {
  EXPECT_EQ(LookupError::not_found("a"), LookupError::not_found("a"));
  EXPECT_NE(LookupError::not_found("a"), LookupError::not_found("b"));
  // The payload is the same on both sides, so this fails if equality looks at the text alone.
  EXPECT_NE(LookupError::not_found("a"), LookupError::bad_key("a"));
}

}  // namespace
