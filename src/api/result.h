// A value or an error, for operations whose failure the design expects. The
// one error shape of the engine: steps without a value answer an Outcome.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillark {

// Why an operation failed.
struct Error {
  // The whole text: what a command rejects with.
  std::string text;
  // The short form that a red "Error: " line on the page or a log line shows;
  // the same as `text` unless the source adds a prefix of its own.
  std::string message;
  // The SSH library's (negative) error code when the failure is one of its
  // own, else 0.
  int code = 0;

  explicit Error(std::string whole) : text(whole), message(std::move(whole)) {}
  Error(std::string whole, std::string short_form, int ssh_code = 0)
      : text(std::move(whole)), message(std::move(short_form)), code(ssh_code) {}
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
