#pragma once

// The once-a-day check for a newer version, on a background thread of its own.

#include <juce_gui_basics/juce_gui_basics.h>

namespace orbane::update
{
/** The plug-in's own version. */
inline constexpr const char* kOwnVersion = "1.2.2";

/** True when version a is newer than version b (dot-separated parts compared as integers). */
bool isVersionNewer (const juce::String& a, const juce::String& b);

/** The newest version a version file names: the platform line wins over the generic one; empty if none. */
juce::String latestVersionFromFile (const juce::String& body);

/** Whether the stored "latestKnownVersion" is newer than this version (the update button's initial visibility). */
bool storedVersionIsNewer();

/**
    Decides whether to check (host, once per process, preference, once a day per version) and,
    if so, starts the background job. When the job finds a newer version it makes the given
    button visible on the message thread, if the button still exists.
*/
void startUpdateCheck (juce::Component::SafePointer<juce::Component> updateButton, bool checkForUpdates);

/** Cancels the version-file request if one is in progress (called when an editor closes). */
void cancelPendingUpdateCheck();

/** Waits until no update job runs, at most a little longer than its connection time-out. */
void waitForUpdateJob();

/** https://<site host>/ : the vendor's web site. */
juce::URL siteUrl();

/** The tooltip of the update button. */
juce::String updateButtonTooltip();

#if ORBANE_TEST_HOOKS
/** Test builds only: fetch the version file from this URL (a loopback server) instead of the site. */
void setVersionFileUrlForTesting (const juce::String& url);

/** Test builds only: forget that this process already checked, so a test can check again. */
void resetForTesting();
#endif
} // namespace orbane::update
