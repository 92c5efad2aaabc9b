#include "base/system_error.h"

#include <cerrno>
#include <cstring>

#include "base/files.h"

namespace velmarine {

std::string ErrnoText(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(errnum, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(errnum);
  if (errnum == ENOENT) return Error::WithCause(std::move(text), kNotFound());
  return Error(std::move(text));
}

}  // namespace velmarine
