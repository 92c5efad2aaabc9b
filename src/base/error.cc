#include "base/error.h"

namespace velmarine {

Error Sentinel::operator()() const {
  Error error(message_);
  error.sentinel_ = this;
  return error;
}

Error::Error(std::string message) : message_(std::move(message)) {}

Error Error::Wrap(std::string_view message, Error cause) {
  std::string text(message);
  text += ": ";
  text += cause.message();
  return WithCause(std::move(text), std::move(cause));
}

Error Error::WithCause(std::string full_message, Error cause) {
  Error error(std::move(full_message));
  error.cause_ = std::make_shared<const Error>(std::move(cause));
  return error;
}

Error Error::Typed(std::shared_ptr<const ErrorDetail> detail) {
  Error error(detail->Message());
  error.detail_ = std::move(detail);
  return error;
}

bool Error::Is(const Sentinel& sentinel) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->sentinel_ == &sentinel) return true;
  }
  return false;
}

}  // namespace velmarine
