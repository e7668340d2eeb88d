#pragma once
// A value-or-error return type. Fallible operations return Result<T, E> and
// never let an exception cross a subsystem boundary; g++ 12 in C++20 mode has
// no std::expected, so this is the small subset the compiler needs.

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

// Wraps an error so that Result<T, E> stays unambiguous even when T == E.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

[[noreturn]] inline void invariant_failure(const char* what) {
  std::fprintf(stderr, "orvel: internal error: %s\n", what);
  std::abort();
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}
  template <class E2, class = std::enable_if_t<std::is_constructible_v<E, E2&&> &&
                                               !std::is_same_v<E, E2>>>
  Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
  T& operator*() & { return checked_value(); }
  const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }

  E& error() & { return checked_error(); }
  const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
  E&& error() && { return std::move(checked_error()); }

 private:
  T& checked_value() {
    if (!ok()) invariant_failure("Result::value() on an error");
    return std::get<0>(v_);
  }
  E& checked_error() {
    if (ok()) invariant_failure("Result::error() on a value");
    return std::get<1>(v_);
  }

  std::variant<T, E> v_;
};

}  // namespace support
