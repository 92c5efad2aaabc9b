// Server-sent events over a response body, decoded as browsers do: lines end at LF,
// CR LF or a lone CR; a leading byte-order mark is dropped; lines starting with ':' are
// comments; "event" sets the type, "data" lines join with LF; a blank line dispatches;
// an event still open when the body ends is discarded.
//
// Thread safety: one reader thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "services/llm/http/http_response.h"
#include "services/llm/providers/line_reader.h"

namespace velmarine::llm {

struct SseEvent {
  // "message" when the event named none.
  std::string type;
  std::string data;
};

class SseReader {
 public:
  // Reads from body, which must outlive the reader.
  explicit SseReader(ResponseBody* body);

  // The next event, valid until the next call; null at the end of the body. Fails as
  // LineReader::Next does.
  Result<const SseEvent*> Next();

 private:
  // Applies one line; true when it dispatched an event into event_.
  bool Apply(std::string_view line);

  LineReader lines_;
  std::string_view pending_;  // rest of a line after a lone CR
  bool has_pending_ = false;
  bool first_line_ = true;
  std::string type_;
  std::string data_;
  bool has_data_ = false;
  SseEvent event_;
};

}  // namespace velmarine::llm
