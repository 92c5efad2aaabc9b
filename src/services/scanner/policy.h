// Whether network scanning is switched on: the scanner gate over the settings.
//
// Thread safety: pure function.
#pragma once

#include "services/config/app_config.h"

namespace velmarine::scanner {

inline bool ScannerEnabled(const config::AppConfig& cfg) {
  return cfg.scanner_enabled;
}

}  // namespace velmarine::scanner
