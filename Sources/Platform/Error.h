#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

// A failure as a value: its description and, where the system gave one, its errno.
struct Error {
  std::string description;
  int code = 0;
};

// The Error of a failed system call: the system's text for errno code, after
// what failed when that is given.
inline Error errnoError(int code, std::string_view what = {}) {
  std::string description(what);
  if (!what.empty()) description += ": ";
  description += std::strerror(code);
  return Error{std::move(description), code};
}

// Either a value or the Error that kept it from being made. Holds the value by value.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The outcome of an operation that gives nothing but may fail.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};
