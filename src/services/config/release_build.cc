#include "services/config/release_build.h"

#ifndef VELMARINE_RELEASE_BUILD_TEXT
#define VELMARINE_RELEASE_BUILD_TEXT ""
#endif

namespace velmarine::config {

const char* const kReleaseBuild = VELMARINE_RELEASE_BUILD_TEXT;

}  // namespace velmarine::config
