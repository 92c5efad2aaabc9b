// Go-style message formatting: the verbs Velmarine's message texts are written in.
//
//   %s  text (an Error as its message)      %d  decimal integer
//   %v  plain form of any argument          %x  lower-case hexadecimal (integers; bytes of texts)
//   %q  Go-quoted text (see Quote)          %w  an Error's message, kept as the cause by Errorf
//   %%  a percent sign
//
// A verb without a matching argument writes "%!v(MISSING)"; extra arguments are appended
// as "%!(EXTRA ...)", as Go does, so a wrong format is visible rather than silent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace velmarine {

// Quotes a text as Go's strconv.Quote does: double quotes around it; \" and \\; \a \b \f
// \n \r \t \v; other non-printable code points as \x.. (below U+0080), \u.... or
// \U........; each byte of invalid UTF-8 as \x..; printable characters as they are.
std::string Quote(std::string_view text);

// Whether Quote writes cp as it is: Go's strconv.IsPrint (letters, marks, numbers,
// punctuation, symbols and the ASCII space).
bool IsPrintable(char32_t cp);

// One argument of Sprintf/Errorf. Built implicitly from the supported types.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kBool, kError };

  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::kText), text_(text) {}
  FormatArg(bool value) : kind_(Kind::kBool), unsigned_(value ? 1 : 0) {}
  FormatArg(double value) : kind_(Kind::kFloat), float_(value) {}
  FormatArg(const Error& error) : kind_(Kind::kError), error_(&error) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
  FormatArg(T value) : kind_(Kind::kSigned), signed_(value) {}
  template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
  FormatArg(T value) : kind_(Kind::kUnsigned), unsigned_(value) {}

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  double float_value() const { return float_; }
  const Error* error() const { return error_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
  const Error* error_ = nullptr;
};

namespace internal {
// Formats and reports the argument index of the first %w verb (or -1).
std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args, int* wrapped_index);
}  // namespace internal

// Formats a text with the verbs above.
template <typename... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  return internal::FormatArgs(format, std::vector<FormatArg>{FormatArg(args)...}, nullptr);
}

// Formats an error. The Error bound to the first %w stays its cause, so Is/As see through.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  std::vector<FormatArg> list{FormatArg(args)...};
  int wrapped = -1;
  std::string text = internal::FormatArgs(format, list, &wrapped);
  if (wrapped >= 0 && list[static_cast<size_t>(wrapped)].error() != nullptr) {
    return Error::WithCause(std::move(text), *list[static_cast<size_t>(wrapped)].error());
  }
  return Error(std::move(text));
}

}  // namespace velmarine
