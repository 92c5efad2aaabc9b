// The link-time release flag of the data-directory rule.
#pragma once

namespace velmarine::config {

// Exactly "true" in shipped builds; anything else (here: empty) keeps development data in
// ~/.velmarine, away from an installed copy's data. Defined by the config_release_flag
// library from the VELMARINE_RELEASE_BUILD cache variable.
extern const char* const kReleaseBuild;

}  // namespace velmarine::config
