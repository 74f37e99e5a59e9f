/*
 * Carries the outcome of a call as either a value or an error, with the caller testing which
 * before reading it. A function returns its value directly or returns fail(error), and the wrapper
 * from fail converts to whatever Result the function declares. Reading the wrong side is a
 * programming error, caught by assert in debug builds.
 */
#pragma once
// Errors are values: a Result holds either a value or an error, never both.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace kova {

template <class E>
struct Unexpected {
  E error;
};

// Decay lets a literal be passed: fail("x") holds a const char*, from which a Result with a
// std::string error builds its own string.
template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // Choosing the alternative by index keeps value and error apart even when T and E are the same
  // type.
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit by design
  template <class G>
  Result(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(v_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
  Result(Unexpected<G> u) : e_(E(std::move(u.error))), ok_(false) {}  // NOLINT

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  void value() const { assert(ok_); }

  E& error() & { assert(!ok_); return e_; }
  const E& error() const& { assert(!ok_); return e_; }
  E&& error() && { assert(!ok_); return std::move(e_); }

 private:
  // Exists on success too, so E must be default-constructible, and ok_ alone tells success from
  // failure.
  E e_{};
  bool ok_ = true;
};

}  // namespace kova
