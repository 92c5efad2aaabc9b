// Removes terminal control sequences: CSI sequences, control strings (OSC, DCS, APC, PM,
// SOS) with their bodies, two-character escapes and C1 control characters.
#pragma once

#include <re2/re2.h>

#include <string_view>

#include "services/llm/filter/filter.h"

namespace velmarine::llm::filter {

// The compiled control-sequence pattern, shared read-only by every ANSIFilter.
const RE2& AnsiPattern();

// Thread safety: stateless; Apply may run on any number of threads at once.
class ANSIFilter : public Filter {
 public:
  // Removes every match of the control-sequence pattern. Never fails. An ESC at the very
  // end of the text matches nothing and stays.
  FilterResult Apply(std::string_view text) override;
};

}  // namespace velmarine::llm::filter
