// The once-a-day check for a newer version.
//
// The editor's constructor decides whether to check; the download and the parsing run on a
// self-deleting thread of their own, which reaches the editor only through a call it posts to the
// message thread. At most one job runs per process, and none outlives the library: a file-static
// object cancels and waits for it when the library is unloaded.

#include "PluginEditorUpdate.h"

#include "PluginEditorSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#ifndef ORBANE_VENDOR_SITE_HOST
 #define ORBANE_VENDOR_SITE_HOST "www.orbane.example"
#endif

#ifndef ORBANE_VENDOR_SITE_NAME
 #define ORBANE_VENDOR_SITE_NAME "orbane.example"
#endif

namespace orbane::update
{
namespace
{
#if JUCE_LINUX
constexpr const char* kPlatformTag = "linux";
#elif JUCE_MAC
constexpr const char* kPlatformTag = "mac";
#elif JUCE_WINDOWS
constexpr const char* kPlatformTag = "windows";
#else
constexpr const char* kPlatformTag = "other";
#endif

constexpr const char* kGenericLinePrefix = "Orbane:";
constexpr const char* kVersionFilePath = "/version.txt";
constexpr int kConnectionTimeoutMs = 3000;

// A job that was cancelled, or whose connection timed out, ends well within this.
constexpr int kJobWaitMs = kConnectionTimeoutMs + 1000;

constexpr const char* kKeyLatestKnownVersion = "latestKnownVersion";
constexpr const char* kKeyLastPingDate = "lastPingDate";
constexpr const char* kKeyLastPingMonth = "lastPingMonth";
constexpr const char* kKeyLastPingVersion = "lastPingVersion";

// Set by the first startUpdateCheck in the process that passes the host test; never cleared
// (outside test builds).
std::atomic<bool> g_updateCheckStarted { false };

// The process-wide objects below are created when the library is loaded and never destroyed, so
// that a job still running while static objects are torn down never touches a destroyed one.

// Guards g_activeUpdateStream.
std::mutex& g_updateStreamMutex = *new std::mutex();

// The version-file request while it is connecting or being read; null otherwise.
juce::WebInputStream* g_activeUpdateStream = nullptr;

// How many update jobs run (zero or one), and the signal that the last one has ended.
struct UpdateJobCount
{
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

UpdateJobCount& g_updateJobs = *new UpdateJobCount();

#if ORBANE_TEST_HOOKS
std::mutex& g_testUrlMutex = *new std::mutex();
juce::String& g_testVersionFileUrl = *new juce::String();
#endif

bool isSteinbergHost (juce::PluginHostType::HostType type)
{
    using Host = juce::PluginHostType;

    switch (type)
    {
        case Host::SteinbergCubase4:
        case Host::SteinbergCubase5:
        case Host::SteinbergCubase5Bridged:
        case Host::SteinbergCubase6:
        case Host::SteinbergCubase7:
        case Host::SteinbergCubase8:
        case Host::SteinbergCubase8_5:
        case Host::SteinbergCubase9:
        case Host::SteinbergCubase9_5:
        case Host::SteinbergCubase10:
        case Host::SteinbergCubase10_5:
        case Host::SteinbergCubaseGeneric:
        case Host::SteinbergNuendo3:
        case Host::SteinbergNuendo4:
        case Host::SteinbergNuendo5:
        case Host::SteinbergNuendoGeneric:
        case Host::SteinbergWavelab5:
        case Host::SteinbergWavelab6:
        case Host::SteinbergWavelab7:
        case Host::SteinbergWavelab8:
        case Host::SteinbergWavelabGeneric:
        case Host::SteinbergTestHost:
            return true;

        default:
            return false;
    }
}

juce::String versionFileUrl()
{
   #if ORBANE_TEST_HOOKS
    {
        const std::lock_guard<std::mutex> lock (g_testUrlMutex);

        if (g_testVersionFileUrl.isNotEmpty())
            return g_testVersionFileUrl;
    }

    // Test processes that load the plug-in as a host would (and so cannot call the setter)
    // point every check at a loopback address through the environment.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("ORBANE_TEST_VERSION_URL", {});
    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;
   #endif

    return juce::String ("https://") + ORBANE_VENDOR_SITE_HOST + kVersionFilePath;
}

void setActiveUpdateStream (juce::WebInputStream* stream)
{
    const std::lock_guard<std::mutex> lock (g_updateStreamMutex);
    g_activeUpdateStream = stream;
}

void updateJobEnded()
{
    {
        const std::lock_guard<std::mutex> lock (g_updateJobs.mutex);
        --g_updateJobs.running;
    }

    g_updateJobs.ended.notify_all();
}

// The background job: fetch the version file, remember a newer version, show the button, and
// record that this version looked today.
void runUpdateJob (const juce::Component::SafePointer<juce::Component>& updateButton,
                   const juce::String& today,
                   const juce::String& month)
{
    juce::WebInputStream stream (juce::URL (versionFileUrl()), false);
    stream.withConnectionTimeout (kConnectionTimeoutMs);

    setActiveUpdateStream (&stream);

    const bool connectSucceeded = stream.connect (nullptr);
    const auto body = connectSucceeded ? stream.readEntireStreamAsString() : juce::String();

    // From here on the request cannot be cancelled; the stream goes when the job ends.
    setActiveUpdateStream (nullptr);

    // connect() also succeeds for a request that ended before any answer came (a refused
    // connection, an answer that never came in time); only a received status line counts.
    const bool connected = connectSucceeded && stream.getStatusCode() > 0;

    const auto latest = latestVersionFromFile (body);

    if (latest.isNotEmpty() && isVersionNewer (latest, kOwnVersion))
    {
        settings::withUserSettings ([&latest] (juce::PropertiesFile& settings)
        {
            settings.setValue (kKeyLatestKnownVersion, latest);
        });

        juce::MessageManager::callAsync ([updateButton]
        {
            if (auto* button = updateButton.getComponent())
                button->setVisible (true);
        });
    }

    if (connected)
    {
        settings::withUserSettings ([&today, &month] (juce::PropertiesFile& settings)
        {
            settings.setValue (kKeyLastPingDate, today);
            settings.setValue (kKeyLastPingMonth, month);
            settings.setValue (kKeyLastPingVersion, juce::String (kOwnVersion));
        });
    }
}

// Cancels and waits for a job still running when the library is unloaded (or the process ends),
// so that no job runs code that is gone.
struct UpdateJobJoiner
{
    UpdateJobJoiner() = default;

    ~UpdateJobJoiner()
    {
        cancelPendingUpdateCheck();
        waitForUpdateJob();
    }

    JUCE_DECLARE_NON_COPYABLE (UpdateJobJoiner)
};

UpdateJobJoiner g_updateJobJoiner;
} // namespace

bool isVersionNewer (const juce::String& a, const juce::String& b)
{
    const auto partsOfA = juce::StringArray::fromTokens (a, ".", "");
    const auto partsOfB = juce::StringArray::fromTokens (b, ".", "");

    for (int i = 0; i < partsOfA.size() && i < partsOfB.size(); ++i)
    {
        const auto x = partsOfA[i].getIntValue();
        const auto y = partsOfB[i].getIntValue();

        if (x > y)
            return true;

        if (x < y)
            return false;
    }

    return partsOfA.size() > partsOfB.size();
}

juce::String latestVersionFromFile (const juce::String& body)
{
    const auto platformLinePrefix = juce::String ("Orbane-") + kPlatformTag + ":";

    juce::String platformVersion;
    juce::String genericVersion;

    for (const auto& line : juce::StringArray::fromLines (body))
    {
        if (line.startsWith (platformLinePrefix))
            platformVersion = line.fromFirstOccurrenceOf (":", false, false).trim();
        else if (line.startsWith (kGenericLinePrefix))
            genericVersion = line.fromFirstOccurrenceOf (":", false, false).trim();
    }

    return platformVersion.isNotEmpty() ? platformVersion : genericVersion;
}

bool storedVersionIsNewer()
{
    juce::String stored (kOwnVersion);

    if (! settings::withUserSettings ([&stored] (juce::PropertiesFile& settings)
          {
              stored = settings.getValue (kKeyLatestKnownVersion, kOwnVersion);
          }))
        return false;

    return isVersionNewer (stored, kOwnVersion);
}

void startUpdateCheck (juce::Component::SafePointer<juce::Component> updateButton, bool checkForUpdates)
{
    if (isSteinbergHost (juce::PluginHostType().type))
        return;

    // Only the first call in the process goes on, whatever it decides below.
    bool expected = false;

    if (! g_updateCheckStarted.compare_exchange_strong (expected, true))
        return;

    juce::String lastPingDate;
    juce::String lastPingVersion;

    if (! settings::withUserSettings ([&] (juce::PropertiesFile& settings)
          {
              lastPingDate = settings.getValue (kKeyLastPingDate);
              lastPingVersion = settings.getValue (kKeyLastPingVersion);
          }))
        return;

    const auto now = juce::Time::getCurrentTime();
    const auto today = now.formatted ("%Y-%m-%d");
    const auto month = now.formatted ("%Y-%m");

    if (! checkForUpdates)
        return;

    // This version has already been looked up today.
    if (lastPingVersion == kOwnVersion && lastPingDate == today)
        return;

    {
        const std::lock_guard<std::mutex> lock (g_updateJobs.mutex);
        ++g_updateJobs.running;
    }

    const bool launched = juce::Thread::launch ([updateButton, jobToday = today, jobMonth = month]() mutable
    {
        runUpdateJob (updateButton, jobToday, jobMonth);

        // Let go of what the job holds now rather than when its thread object is deleted.
        updateButton = nullptr;
        jobToday = {};
        jobMonth = {};

        updateJobEnded();
    });

    if (! launched)
        updateJobEnded();
}

void cancelPendingUpdateCheck()
{
    const std::lock_guard<std::mutex> lock (g_updateStreamMutex);

    if (g_activeUpdateStream != nullptr)
        g_activeUpdateStream->cancel();
}

void waitForUpdateJob()
{
    std::unique_lock<std::mutex> lock (g_updateJobs.mutex);
    g_updateJobs.ended.wait_for (lock, std::chrono::milliseconds (kJobWaitMs),
                                 [] { return g_updateJobs.running == 0; });
}

juce::URL siteUrl()
{
    return juce::URL (juce::String ("https://") + ORBANE_VENDOR_SITE_HOST + "/");
}

juce::String updateButtonTooltip()
{
    return juce::String ("A new version of Orbane is available. Click to visit ") + ORBANE_VENDOR_SITE_NAME + ".";
}

#if ORBANE_TEST_HOOKS
void setVersionFileUrlForTesting (const juce::String& url)
{
    const std::lock_guard<std::mutex> lock (g_testUrlMutex);
    g_testVersionFileUrl = url;
}

void resetForTesting()
{
    cancelPendingUpdateCheck();
    waitForUpdateJob();
    g_updateCheckStarted = false;
}
#endif
} // namespace orbane::update
