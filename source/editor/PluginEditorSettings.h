#pragma once

// The per-user settings file (~/Orbane/Orbane.settings): UI preferences and update-check records.

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace orbane::settings
{
/** The three UI preferences, with their defaults. */
struct UiPrefs
{
    float uiScale = 0.75f;
    int refreshHz = 30;
    bool checkForUpdates = true;
};

/** Storage options of the settings file. */
juce::PropertiesFile::Options orbaneSettingsOptions();

/**
    Opens the settings file afresh, hands its user settings to fn, saves if fn changed anything,
    and closes it. Calls are serialised within the process and across processes, so a writer
    never puts back another writer's key. Returns false (without calling fn) when no user
    settings can be had.
*/
bool withUserSettings (const std::function<void (juce::PropertiesFile&)>& fn);

/** The stored preferences, each falling back to the given default; stored values are brought into range. */
UiPrefs loadUiPrefs (const UiPrefs& defaults);

/** Writes the three preferences. */
void saveUiPrefs (const UiPrefs&);

/** A stored scale inside a sane range (0.5...2); non-finite, non-positive or absurd values snap to the nearest menu choice. */
float sanitiseUiScale (double stored);

/** A stored refresh rate inside a sane range (1...120 Hz); non-positive or absurd values snap to the nearest menu choice. */
int sanitiseRefreshHz (int stored);
} // namespace orbane::settings
