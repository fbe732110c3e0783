// Result<T, E>: the one error-value style of quorvel.
//
// A function that can fail returns Result<T, E> holding either its value or its
// component's error. Exceptions never cross a component boundary.
//
//   Result<int, ParseError> parse(std::string_view s) {
//     if (s.empty()) return Err(ParseError{"empty"});
//     return 42;
//   }
//   auto r = parse(text);
//   if (!r) log(r.error().to_string());
//   int v = *r;
//
// A Result is a plain value type; it is as thread-safe as T and E are.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {

// Wraps an error so that it converts into any Result<T, E> with a matching E.
template <class E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Err<E>>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : state_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Err<F> err) : state_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  void value() const { assert(ok()); }

  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<std::monostate, E> state_;
};

// Returns early from the enclosing function with the error of a failed Result.
#define QV_TRY(expr)                                           \
  do {                                                         \
    auto&& qv_try_result_ = (expr);                            \
    if (!qv_try_result_) return ::quorvel::Err(std::move(qv_try_result_).error()); \
  } while (0)

// Declares `lhs` from the value of a Result, or returns its error early.
#define QV_TRY_CONCAT_INNER_(a, b) a##b
#define QV_TRY_CONCAT_(a, b) QV_TRY_CONCAT_INNER_(a, b)
#define QV_TRY_ASSIGN(lhs, expr) QV_TRY_ASSIGN_IMPL_(QV_TRY_CONCAT_(qv_try_tmp_, __LINE__), lhs, expr)
#define QV_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                 \
  auto tmp = (expr);                                        \
  if (!tmp) return ::quorvel::Err(std::move(tmp).error());  \
  lhs = std::move(tmp).value()

}  // namespace quorvel
