// A value or an error text, for operations whose failure the design expects.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillark {

struct Error {
  std::string text;
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success carries no value.
struct Ok {};
using Outcome = Result<Ok>;

}  // namespace quillark
