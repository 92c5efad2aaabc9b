// The UI bundle the build embedded in the executable (frontend/, built by Vite).
#pragma once

#include <span>

#include "platform/asset_bundle.h"

namespace velmarine::main {

std::span<const platform::Asset> EmbeddedUiAssets();

}  // namespace velmarine::main
