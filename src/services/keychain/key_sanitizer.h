// Keys reach a store in a form every store accepts: the characters that some stores give
// a meaning (<>:"/\|?*) and the percent sign itself become "%" and two upper-case
// hexadecimal digits of their byte; every other character passes unchanged.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::keychain {

std::string SanitizeKey(std::string_view key);

}  // namespace velmarine::keychain
