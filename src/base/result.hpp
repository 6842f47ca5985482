#pragma once
/// A value or the user-facing error text that explains why there is none.
///
/// Failures are made where they are understood, in the words the user sees, and handed up
/// unchanged. The failing call and errno belong in the log line, never in the text.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvane {

struct Error {
  std::string text;
};

/// Shorthand at the failure site: `return fail("Profil nicht gefunden");`
inline Error fail(std::string text) { return Error{std::move(text)}; }

/// Whether a Result<From> may turn into a Result<To> implicitly. A value type can refuse a
/// conversion that would lose something (declared-order JSON into sorted JSON).
template <class To, class From>
inline constexpr bool result_converts = std::is_constructible_v<To, From&&>;

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  /// A result of another value type that converts to T (e.g. sorted JSON to declared-order JSON).
  template <class U>
    requires(!std::is_same_v<U, T> && result_converts<T, U>)
  Result(Result<U>&& other)
      : state_(other.ok() ? State(std::in_place_index<0>, T(std::move(other).value()))
                          : State(std::in_place_index<1>, Error{other.error()})) {}
  template <class U>
    requires(!std::is_same_v<U, T> && result_converts<T, U>)
  Result(const Result<U>& other)
      : state_(other.ok() ? State(std::in_place_index<0>, T(other.value()))
                          : State(std::in_place_index<1>, Error{other.error()})) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  using State = std::variant<T, Error>;
  State state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace korvane
