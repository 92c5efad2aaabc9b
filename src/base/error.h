// Error values and Result<T>: how every operation in Velmarine reports failure.
//
// An Error carries the user-facing text. Wrapping keeps the cause inspectable, so a
// caller can ask whether a chain holds a given sentinel (Is) or a typed error (As),
// while the text reads "message: cause" as the UI shows it.
//
// Thread safety: Error is an immutable value; copies share their cause chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velmarine {

class Error;

// A typed error: the fields a caller may inspect, and the text it shows. Derive from it
// and build the error with Error::Typed.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Message() const = 0;
};

// A sentinel is a named error value that callers compare against by identity, whatever
// text wraps it later ("item not found", "context canceled").
class Sentinel {
 public:
  explicit Sentinel(std::string message) : message_(std::move(message)) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  // The error value of this sentinel.
  Error operator()() const;
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class [[nodiscard]] Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string message);

  // "message: cause", with cause kept for Is/As.
  static Error Wrap(std::string_view message, Error cause);
  // An error whose text is given in full (already containing the cause's text, as a
  // "%w" format produces) and whose cause is kept for Is/As.
  static Error WithCause(std::string full_message, Error cause);
  // A typed error; its text is detail->Message().
  static Error Typed(std::shared_ptr<const ErrorDetail> detail);

  // The whole text, causes included.
  const std::string& message() const { return message_; }
  // The directly wrapped error, or null.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is the given sentinel.
  bool Is(const Sentinel& sentinel) const;
  // The first typed error of type T in the chain, or null.
  template <typename T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* typed = dynamic_cast<const T*>(e->detail_.get())) return typed;
    }
    return nullptr;
  }

 private:
  friend class Sentinel;
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
  const Sentinel* sentinel_ = nullptr;
};

// Result<T> is std::expected<T, Error>; Status is the result of an operation with no value.
template <typename T>
using Result = std::expected<T, Error>;
using Status = Result<void>;
using Unexpected = std::unexpected<Error>;

// The failing result: `return Fail("text");` or `return Fail(err);`.
inline Unexpected Fail(Error error) {
  return Unexpected(std::move(error));
}
inline Unexpected Fail(std::string message) {
  return Unexpected(Error(std::move(message)));
}
inline Unexpected Fail(const char* message) {
  return Unexpected(Error(message));
}
inline Unexpected Fail(const Sentinel& sentinel) {
  return Unexpected(sentinel());
}

// The success of a Status.
inline Status Ok() {
  return {};
}

}  // namespace velmarine

#define VELMARINE_CONCAT_INNER(a, b) a##b
#define VELMARINE_CONCAT(a, b) VELMARINE_CONCAT_INNER(a, b)

// Returns the error of a failed Result/Status expression from the enclosing function.
#define RETURN_IF_ERROR(expr)                                            \
  do {                                                                   \
    if (auto velmarine_status_ = (expr); !velmarine_status_.has_value()) \
      return ::velmarine::Fail(std::move(velmarine_status_).error());    \
  } while (false)

// `ASSIGN_OR_RETURN(auto value, Compute());` declares/assigns value or returns the error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  VELMARINE_ASSIGN_OR_RETURN_IMPL(VELMARINE_CONCAT(velmarine_result_, __LINE__), lhs, expr)
// NOLINTBEGIN(bugprone-macro-parentheses): lhs is a declaration and cannot be parenthesised.
#define VELMARINE_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                   \
  auto tmp = (expr);                                                      \
  if (!tmp.has_value()) return ::velmarine::Fail(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
