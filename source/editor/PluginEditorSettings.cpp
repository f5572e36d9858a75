// The per-user settings file: ~/Orbane/Orbane.settings on Linux, an XML properties file shared
// by every instance of the plug-in in every host of the user.
//
// No settings object lives longer than one operation: each read or write opens the file afresh,
// reads or changes its keys, saves and closes it, so it always sees what the last writer stored.
// The operations are serialised within the process (a mutex) and across processes (an
// inter-process lock), so a writer never puts another writer's freshly stored key back.

#include "PluginEditorSettings.h"
#include "processor/XmlGate.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orbane::settings
{
namespace
{
constexpr const char* kKeyUiScale = "uiScale";
constexpr const char* kKeyRefreshHz = "refreshHz";
constexpr const char* kKeyCheckForUpdates = "checkForUpdates";

// The smallest, default and largest choices the settings menu offers.
constexpr double kSmallestScaleChoice = 0.5;
constexpr double kDefaultScale = 0.75;
constexpr double kLargestScaleChoice = 1.0;
constexpr int kSlowestRateChoice = 15;
constexpr int kFastestRateChoice = 60;

// The range a stored value may take and still be applied as it is.
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 2.0;
constexpr int kMinRefreshHz = 1;
constexpr int kMaxRefreshHz = 120;

// How long an operation waits for another process to finish its own; a lock that cannot be had
// in this time (a stuck process, a file system without locks) does not stop the operation.
constexpr int kProcessLockTimeoutMs = 2000;

// How long a process waiting for the lock sleeps between two tries.
constexpr int kProcessLockPollMs = 1;

// Serialises the operations of this process. Created once and never destroyed, so that a
// background job still finds it while static objects are being torn down.
std::mutex& settingsMutex()
{
    static auto* mutex = new std::mutex();
    return *mutex;
}

// The inter-process lock file: per user, in /var/tmp (or /tmp), named as earlier versions named it,
// so that an older version running beside this one still takes the same lock. Byte 0 is the lock;
// byte 1 says that a process is waiting for it. A whole-file lock (how earlier versions lock)
// covers both.
juce::File processLockFile()
{
    juce::File folder ("/var/tmp");
    if (! folder.isDirectory())
        folder = juce::File ("/tmp");

    return folder.getChildFile (juce::File::createLegalFileName ("OrbaneSettings-" + juce::SystemStats::getLogonName()));
}

// Holds the inter-process lock for the lifetime of one operation.
//
// Another process that writes in a loop releases the lock and takes it again a few microseconds
// later, so a waiter that only tried now and then would almost never find it free. A waiter
// therefore marks itself (a lock on byte 1), and a process about to take the lock while another
// waits steps aside until that waiter has had its turn.
class ScopedSettingsProcessLock
{
public:
    ScopedSettingsProcessLock()
    {
        const auto path = processLockFile().getFullPathName();
        fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        // A file someone else owns is not ours to lock: the operation goes ahead without it.
        struct stat info {};
        if (fd >= 0 && (::fstat (fd, &info) != 0 || info.st_uid != ::geteuid() || ! S_ISREG (info.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }

        if (fd >= 0)
            acquire();
    }

    ~ScopedSettingsProcessLock()
    {
        if (fd < 0)
            return;

        if (held)
            setLock (0, F_UNLCK);
        if (waiting)
            setLock (1, F_UNLCK);

        ::close (fd);
    }

private:
    void acquire()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kProcessLockTimeoutMs);

        for (;;)
        {
            if (waiting || ! anotherProcessWaits())
            {
                if (setLock (0, F_WRLCK))
                {
                    held = true;
                    break;
                }

                if (errno != EAGAIN && errno != EACCES && errno != EINTR)
                    break; // no locks on this file system

                if (! waiting)
                    waiting = setLock (1, F_WRLCK);
            }

            if (std::chrono::steady_clock::now() >= deadline)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (kProcessLockPollMs));
        }

        if (waiting)
            setLock (1, F_UNLCK);
        waiting = false;
    }

    bool setLock (off_t byte, short type) const
    {
        struct flock region {};
        region.l_type = type;
        region.l_whence = SEEK_SET;
        region.l_start = byte;
        region.l_len = 1;
        return ::fcntl (fd, kSetLock, &region) == 0;
    }

    bool anotherProcessWaits() const
    {
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_whence = SEEK_SET;
        region.l_start = 1;
        region.l_len = 1;
        return ::fcntl (fd, kGetLock, &region) == 0 && region.l_type != F_UNLCK;
    }

    // Locks that belong to the open file rather than to the process, where the system has them:
    // closing some other descriptor of the same file elsewhere in the process cannot drop them.
   #ifdef F_OFD_SETLK
    static constexpr int kSetLock = F_OFD_SETLK;
    static constexpr int kGetLock = F_OFD_GETLK;
   #else
    static constexpr int kSetLock = F_SETLK;
    static constexpr int kGetLock = F_GETLK;
   #endif

    int fd = -1;
    bool held = false;
    bool waiting = false;

    JUCE_DECLARE_NON_COPYABLE (ScopedSettingsProcessLock)
};

// The framework parses a stored value again whenever it looks like XML (a value read back as XML,
// and every value when the file is saved), so such values must pass the gate as well.
bool valueIsSafe (const juce::String& value)
{
    return ! value.trimStart().startsWithChar ('<') || orbane::xml::isPlainXml (value);
}

bool valuesAreSafe (juce::PropertiesFile& settings)
{
    for (const auto& value : settings.getAllProperties().getAllValues())
        if (! valueIsSafe (value))
            return false;
    return true;
}

// True when the framework may parse the file: it does not exist, it is in the framework's binary
// format, or its text is plain XML within the limits.
bool fileIsSafeToLoad (const juce::File& file)
{
    // A missing file reads as empty; a folder in its place is neither read nor written over.
    if (! file.existsAsFile())
        return true;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    // The binary formats start with their magic number and are read without the XML parser.
    constexpr int magicNumber = (int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P');
    constexpr int magicNumberCompressed = (int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P');
    const int magic = in.readInt();
    if (magic == magicNumber || magic == magicNumberCompressed)
        return true;

    return orbane::xml::isPlainXmlFile (file);
}
} // namespace

juce::PropertiesFile::Options orbaneSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Orbane";
    options.filenameSuffix = "settings";
    options.folderName = "Orbane";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr; // withUserSettings holds the lock across the whole operation
    return options;
}

bool withUserSettings (const std::function<void (juce::PropertiesFile&)>& fn)
{
    const std::lock_guard<std::mutex> threadLock (settingsMutex());
    const ScopedSettingsProcessLock processLock;

    const auto options = orbaneSettingsOptions();
    const auto file = options.getDefaultFile();

    if (fileIsSafeToLoad (file))
    {
        juce::PropertiesFile settings (options);
        if (valuesAreSafe (settings))
        {
            if (fn)
                fn (settings);

            settings.saveIfNeeded(); // a failed save is not reported
            return true;
        }
    }

    // A file that is not ours reads as empty, like a malformed one, and stays as it is unless
    // fn changes something: then the new keys replace it.
    juce::PropertiesFile detached (juce::File(), options);
    if (fn)
        fn (detached);

    if (detached.needsToBeSaved() && valuesAreSafe (detached))
    {
        if (! file.deleteFile())
            return true; // it stays, unreadable as before: a failed save is not reported
        juce::PropertiesFile replacement (options);
        replacement.addAllPropertiesFrom (detached);
        replacement.saveIfNeeded();
    }
    return true;
}

UiPrefs loadUiPrefs (const UiPrefs& defaults)
{
    double scale = defaults.uiScale;
    int refreshHz = defaults.refreshHz;
    bool checkForUpdates = defaults.checkForUpdates;

    withUserSettings ([&] (juce::PropertiesFile& settings)
    {
        scale = settings.getDoubleValue (kKeyUiScale, scale);
        refreshHz = settings.getIntValue (kKeyRefreshHz, refreshHz);
        checkForUpdates = settings.getBoolValue (kKeyCheckForUpdates, checkForUpdates);
    });

    UiPrefs prefs;
    prefs.uiScale = sanitiseUiScale (scale);
    prefs.refreshHz = sanitiseRefreshHz (refreshHz);
    prefs.checkForUpdates = checkForUpdates;
    return prefs;
}

void saveUiPrefs (const UiPrefs& prefs)
{
    withUserSettings ([&prefs] (juce::PropertiesFile& settings)
    {
        settings.setValue (kKeyUiScale, (double) prefs.uiScale);
        settings.setValue (kKeyRefreshHz, (int) prefs.refreshHz);
        settings.setValue (kKeyCheckForUpdates, (bool) prefs.checkForUpdates);
    });
}

float sanitiseUiScale (double stored)
{
    if (std::isnan (stored))
        return (float) kDefaultScale; // no choice is nearer than another: the default window

    if (stored >= kMinScale && stored <= kMaxScale)
        return (float) stored;

    // Below the range (zero, negative, minus infinity) the smallest choice is the nearest; above
    // it (absurdly large, infinity) the largest.
    return (float) (stored < kMinScale ? kSmallestScaleChoice : kLargestScaleChoice);
}

int sanitiseRefreshHz (int stored)
{
    if (stored >= kMinRefreshHz && stored <= kMaxRefreshHz)
        return stored;

    return stored < kMinRefreshHz ? kSlowestRateChoice : kFastestRateChoice;
}
} // namespace orbane::settings
