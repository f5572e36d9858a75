#pragma once

// The factory presets as CLAP sees them: one discovery provider whose only location is the
// plug-in itself, and the preset-load extension (ClapPresets.cpp).

#include "ClapAbi.h"

namespace orbane::clap
{
/** The preset-discovery factory; stateless, so any thread may use it. */
const clap_preset_discovery_factory* presetDiscoveryFactory() noexcept;

/** The name the discovery provider gives its one location. */
inline constexpr const char* kFactoryPresetLocationName = "Orbane factory presets";
} // namespace orbane::clap
