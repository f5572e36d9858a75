// The per-user settings file: location, format, defaults, sanitising, damaged and unwritable
// files, and writers that race each other (threads of one process, and two processes).
//
// Every test points HOME at a fresh temporary folder, so the real home folder is never touched.

#include "editor/PluginEditorSettings.h"

#include <gtest/gtest.h>

#include "Deadline.h"
#include "TempFolder.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using orbane::settings::UiPrefs;

// Environment of the writer process started by the cross-process test.
constexpr const char* kWriterPrefixEnv = "ORBANE_TEST_SETTINGS_WRITER_PREFIX";
// Holds the number of keys as decimal text. In loop mode the writer checks that the variable is
// set but does not use the number.
constexpr const char* kWriterCountEnv = "ORBANE_TEST_SETTINGS_WRITER_COUNT";
// The writer tests only whether this variable is set, not what it holds, so a value of "0" would
// start loop mode too. WriterProcess leaves it unset for a single pass.
constexpr const char* kWriterLoopEnv = "ORBANE_TEST_SETTINGS_WRITER_LOOP";

using orbane::test::makeTempFolder;

// Replaces the whole file byte for byte. The stream closes on return, so the text can be read back
// at once. A file that cannot be opened is not reported, and the parent folder has to exist
// already.
void writeTextFile (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string readTextFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    // A file that could not be opened adds nothing to the stream, so a missing file and an empty
    // one both come back as an empty string. Tests that care about the difference ask pathExists.
    text << in.rdbuf();
    return text.str();
}

// True for folders as well as files, which the tests use to check that loading creates neither.
bool pathExists (const std::string& path)
{
    struct stat info {};
    return ::stat (path.c_str(), &info) == 0;
}

// A settings file as the plug-in writes it, built by hand.
std::string propertiesXml (const std::vector<std::pair<std::string, std::string>>& values)
{
    // Names and values go in as they are, without escaping. A caller must pass text that is
    // already escaped: "a value &amp; more" in the unknown-keys test reads back as "a value &
    // more".
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

    for (const auto& [name, val] : values)
        xml += "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n";

    return xml + "</PROPERTIES>\n";
}

// The name/val pairs of a settings file in document order, read without the properties classes;
// empty when the file is not a properties document.
std::vector<std::pair<std::string, std::string>> readValues (const std::string& path, bool* isPropertiesDocument = nullptr)
{
    std::vector<std::pair<std::string, std::string>> values;
    const auto xml = juce::XmlDocument::parse (juce::String (readTextFile (path)));
    const bool ok = xml != nullptr && xml->hasTagName ("PROPERTIES");

    if (isPropertiesDocument != nullptr)
        *isPropertiesDocument = ok;

    // A child that is not a VALUE element is listed under its tag in angle brackets instead of
    // being skipped, so a stray element still changes the count that the tests compare.
    if (ok)
        for (auto* child : xml->getChildIterator())
            values.emplace_back (child->getTagName().toStdString() == "VALUE" ? child->getStringAttribute ("name").toStdString() : "<" + child->getTagName().toStdString() + ">",
                                 child->getStringAttribute ("val").toStdString());

    return values;
}

// Returns the first match and compares names exactly, so "UISCALE" and "uiScale" are two keys. The
// default answer "<absent>" keeps a missing key apart from one stored with an empty value.
std::string valueOf (const std::vector<std::pair<std::string, std::string>>& values, const std::string& name, const std::string& absent = "<absent>")
{
    for (const auto& [key, val] : values)
        if (key == name)
            return val;

    return absent;
}

// Points HOME at a fresh folder for the length of one test.
class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The local home hides the member of the same name inside this block. The text is copied
        // because a later setenv may invalidate the pointer that getenv returned.
        if (const char* home = std::getenv ("HOME"))
        {
            hadHome = true;
            originalHome = home;
        }

        scratch = makeTempFolder ("orbane-settings-test");
        // A fatal failure in SetUp makes gtest skip the test body, which would otherwise run with
        // HOME still pointing at its old place.
        ASSERT_FALSE (scratch.empty());
        home = scratch + "/home";
        ASSERT_EQ (::mkdir (home.c_str(), 0755), 0);
        setHome (home);
    }

    void TearDown() override
    {
        // Make everything writable again so the scratch folder can go.
        for (const auto& path : madeReadOnly)
            ::chmod (path.c_str(), 0755);

        juce::File (scratch).deleteRecursively();

        // A HOME that was not set before is removed again rather than left as an empty string,
        // since the two are not the same to code that reads the environment.
        if (hadHome)
            ::setenv ("HOME", originalHome.c_str(), 1);
        else
            ::unsetenv ("HOME");
    }

    // Changes the environment of the whole process. A process started by WriterProcess inherits
    // it, and that is how both writers come to work on the same settings file.
    static void setHome (const std::string& path) { ::setenv ("HOME", path.c_str(), 1); }

    std::string settingsFolder() const { return home + "/Orbane"; }
    std::string settingsFile() const { return home + "/Orbane/Orbane.settings"; }

    // The result of mkdir is ignored on purpose: it fails when the folder is already there, as it
    // is from the second round of each loop that calls this.
    void writeSettings (const std::string& text)
    {
        ::mkdir (settingsFolder().c_str(), 0755);
        writeTextFile (settingsFile(), text);
    }

    std::string scratch;
    std::string home;
    // Folders a test has made read-only. A test adds its folder right after creating it, so
    // TearDown can still delete the scratch folder when a later assertion ends the test early.
    std::vector<std::string> madeReadOnly;

private:
    bool hadHome = false;
    std::string originalHome;
};

using SettingsFile = SettingsFixture;

UiPrefs prefs (float scale, int rate, bool check)
{
    UiPrefs p;
    p.uiScale = scale;
    p.refreshHz = rate;
    p.checkForUpdates = check;
    return p;
}

void expectPrefs (const UiPrefs& actual, float scale, int rate, bool check)
{
    // Compared exactly, without a tolerance: a scale such as 0.8f has to come back from its text
    // form as the very same float.
    EXPECT_EQ (actual.uiScale, scale);
    EXPECT_EQ (actual.refreshHz, rate);
    EXPECT_EQ (actual.checkForUpdates, check);
}

//==============================================================================
TEST_F (SettingsFile, LiesInTheOrbaneFolderOfHome)
{
    const auto expected = juce::File (juce::String (settingsFile()));
    // The fixture builds this path by hand. This check ties it to the path the options give, so
    // the other tests look at the file that is really used.
    EXPECT_EQ (orbane::settings::orbaneSettingsOptions().getDefaultFile(), expected);

    orbane::settings::saveUiPrefs (prefs (0.5f, 60, false));
    EXPECT_TRUE (pathExists (settingsFile()));
}

TEST_F (SettingsFile, OptionsAreTheStorageTable)
{
    const auto options = orbane::settings::orbaneSettingsOptions();
    EXPECT_EQ (options.applicationName, "Orbane");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.folderName, "Orbane");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    // Many tests here read the file straight after a save, so they also rely on a save not waiting
    // for this delay.
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
}

TEST_F (SettingsFile, NoFileGivesTheDefaultsAndALoadWritesNothing)
{
    // The argument supplies the value for whatever the file lacks. The second call passes other
    // values than the defaults, to show that the caller's fallback is returned and not a fixed
    // set.
    expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 0.75f, 30, true);
    expectPrefs (orbane::settings::loadUiPrefs (prefs (1.0f, 60, false)), 1.0f, 60, false);

    EXPECT_FALSE (pathExists (settingsFile()));
    EXPECT_FALSE (pathExists (settingsFolder()));
}

TEST_F (SettingsFile, SaveWritesExactlyTheThreePreferencesAsXml)
{
    struct Case
    {
        UiPrefs prefs;
        // Null means that the exact text is not checked. The number is still compared below, so
        // 1.0 may be written in any form that reads back as 1.
        const char* scaleText;
        const char* rateText;
        const char* checkText;
    };

    const Case cases[] = {
        { prefs (0.5f, 60, false), "0.5", "60", "0" },
        { prefs (1.0f, 15, true), nullptr, "15", "1" },
        { prefs (0.75f, 30, true), "0.75", "30", "1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.prefs.uiScale);
        ::unlink (settingsFile().c_str());
        // The file of the previous round has just been removed, so the three values and their
        // order come from this save alone.
        orbane::settings::saveUiPrefs (c.prefs);

        bool isProperties = false;
        const auto values = readValues (settingsFile(), &isProperties);
        ASSERT_TRUE (isProperties) << readTextFile (settingsFile());
        ASSERT_EQ (values.size(), 3u) << readTextFile (settingsFile());

        EXPECT_EQ (values[0].first, "uiScale");
        EXPECT_EQ (values[1].first, "refreshHz");
        EXPECT_EQ (values[2].first, "checkForUpdates");

        if (c.scaleText != nullptr)
        {
            EXPECT_EQ (values[0].second, c.scaleText);
        }

        EXPECT_EQ (std::strtod (values[0].second.c_str(), nullptr), (double) c.prefs.uiScale);
        EXPECT_EQ (values[1].second, c.rateText);
        EXPECT_EQ (values[2].second, c.checkText);
    }
}

TEST_F (SettingsFile, SavedPreferencesReadBack)
{
    // These values lie inside the accepted ranges, including the ends 2.0, 1 and 120, so
    // sanitising must leave them alone. Each save also has to replace the one before it.
    const UiPrefs cases[] = { prefs (0.5f, 15, false), prefs (1.0f, 60, true), prefs (0.8f, 30, false), prefs (2.0f, 1, true), prefs (0.75f, 120, true) };

    for (const auto& p : cases)
    {
        orbane::settings::saveUiPrefs (p);
        expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), p.uiScale, p.refreshHz, p.checkForUpdates);
    }
}

TEST_F (SettingsFile, DamagedFileGivesTheDefaults)
{
    // The last body is well-formed XML with the wrong root element. Its 0.5 and 60 differ from the
    // defaults 0.75 and 30, so a reader that ignored the root would be caught.
    const std::string bodies[] = {
        "",
        "not xml at all",
        "<PROPERTIES><VALUE name=\"uiScale\" val=\"0.5\"",
        "\x01\x02\x03\xff\xfe garbage",
        "<?xml version=\"1.0\"?><SETTINGS><VALUE name=\"uiScale\" val=\"0.5\"/><VALUE name=\"refreshHz\" val=\"60\"/></SETTINGS>",
    };

    for (const auto& body : bodies)
    {
        SCOPED_TRACE (body);
        writeSettings (body);
        expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 0.75f, 30, true);
    }
}

TEST_F (SettingsFile, FilesWeNeverWriteReadAsDamagedAndStayUntilAPreferenceChanges)
{
    // 9000 opening tags inside one another, 27,000 characters, with no closing tag among them. A
    // parser that calls itself for each element would go equally deep.
    std::string deep;
    for (int i = 0; i < 9000; ++i)
        deep += "<v>";
    // Each body offers a uiScale other than the default 0.75, so a partly read file shows up. In
    // the DOCTYPE case &b; stands for eight copies of &a;, which is 80 letters.
    const std::string bodies[] = {
        // Left to the framework's parser, this one never returns.
        "<PROPERTIES><?pi?>x<VALUE name=\"uiScale\" val=\"1.0\"/></PROPERTIES>",
        // ...nor does this one, as soon as the value is parsed again (on every save).
        "<PROPERTIES><VALUE name=\"uiScale\" val=\"1.0\"/><VALUE name=\"audioSetup\" val=\"&lt;a&gt;&lt;?pi?&gt;x&lt;/a&gt;\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"uiScale\" val=\"1.0\"/>" + deep + "</PROPERTIES>",
        "<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><PROPERTIES><VALUE name=\"uiScale\" val=\"&b;\"/></PROPERTIES>",
        "<PROPERTIES><!-- hand edited --><VALUE name=\"uiScale\" val=\"1.0\"/></PROPERTIES>",
    };

    for (const auto& body : bodies)
    {
        // Cut short because the deeply nested body would otherwise fill the failure message.
        SCOPED_TRACE (body.substr (0, 120));
        writeSettings (body);

        UiPrefs loaded;
        // The deadline turns a load that never returns into a failed assertion, so the test
        // program does not hang with it.
        ASSERT_TRUE (orbane::test::finishesWithin (std::chrono::seconds (20), [&] {
            loaded = orbane::settings::loadUiPrefs (UiPrefs());
        }));
        expectPrefs (loaded, 0.75f, 30, true);
        EXPECT_EQ (readTextFile (settingsFile()), body); // reading never rewrites it

        // A preference the user changes replaces it with a file of ours.
        ASSERT_TRUE (orbane::test::finishesWithin (std::chrono::seconds (20), [&] {
            orbane::settings::saveUiPrefs (prefs (1.0f, 60, false));
        }));
        expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 1.0f, 60, false);
    }
}

TEST_F (SettingsFile, MutatedFilesNeverHangAndValidOnesStillLoad)
{
    // The three preferences all differ from the defaults, so the final check can tell a file that
    // was read from one that was turned away.
    const auto valid = propertiesXml ({ { "uiScale", "0.5" }, { "refreshHz", "60" }, { "checkForUpdates", "0" },
                                         { "latestKnownVersion", "1.2.3" } });
    const char* const constructs[] = { "<?pi?>", "<?pi?>x", "<!-- c -->", "<![CDATA[x]]>", "<!DOCTYPE p>", "&e;", "<v>", "</v>", "\"" };
    // A small linear congruential generator whose 32-bit arithmetic wraps around. The fixed start
    // value gives one build the same texts on each run, so a failure can be repeated. The low
    // eight bits are dropped because they repeat after short periods in such a generator.
    std::uint32_t seed = 77;
    auto pick = [&seed] (std::size_t n) {
        seed = seed * 1664525u + 1013904223u;
        // An empty text gives n = 0, and a remainder by zero is undefined, so that case answers 0.
        return n == 0 ? std::size_t (0) : (std::size_t) (seed >> 8) % n;
    };

    const bool finished = orbane::test::finishesWithin (std::chrono::seconds (120), [&] {
        for (int i = 0; i < 300; ++i)
        {
            std::string text = valid;
            // Makes one to three edits per text, since pick (3) gives 0 to 2. The unsigned counter
            // is compared before it is decremented, so the loop stops at zero.
            for (auto k = 1 + pick (3); k-- > 0;)
            {
                switch (pick (4))
                {
                    // Position size() is allowed, which appends at the end; hence the + 1. The 9
                    // must stay equal to the number of entries in constructs.
                    case 0: text.insert (pick (text.size() + 1), constructs[pick (9)]); break;
                    case 1: text[pick (text.size())] = (char) pick (256); break;
                    case 2: text.resize (pick (text.size() + 1)); break;
                    // Repeats a piece of up to 199 characters somewhere else in the text. substr
                    // returns a copy, so inserting into the same string does not disturb the
                    // piece.
                    default: text.insert (pick (text.size() + 1), text.substr (pick (text.size()), pick (200))); break;
                }
            }
            writeSettings (text);
            const auto p = orbane::settings::loadUiPrefs (UiPrefs());
            // A mutated file may still be valid and hold other numbers, so only the ranges are
            // checked. A failed assertion leaves the lambda, not the test, and is still recorded.
            ASSERT_TRUE (p.uiScale >= 0.5f && p.uiScale <= 2.0f) << text;
            ASSERT_TRUE (p.refreshHz >= 1 && p.refreshHz <= 120) << text;
        }

        // The untouched text comes last, so a loader that turned every file away would not pass.
        writeSettings (valid);
        expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 0.5f, 60, false);
    });
    EXPECT_TRUE (finished);
}

TEST_F (SettingsFile, MissingKeysFallBackOneByOne)
{
    writeSettings (propertiesXml ({ { "refreshHz", "60" } }));
    expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 0.75f, 60, true);

    writeSettings (propertiesXml ({ { "uiScale", "0.5" }, { "checkForUpdates", "0" } }));
    expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 0.5f, 30, false);
}

TEST_F (SettingsFile, CheckForUpdatesIsTrueOnlyForANonZeroInteger)
{
    // The text is read as an integer, and text without a leading number counts as 0. So "true" and
    // "yes" give false, although a missing key gives the default true.
    const std::pair<const char*, bool> cases[] = {
        { "1", true }, { "0", false }, { "true", false }, { "yes", false }, { "", false },
        { "2", true }, { "-1", true }, { " 1", true }, { "01", true }, { "false", false },
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE (text);
        writeSettings (propertiesXml ({ { "checkForUpdates", text } }));
        EXPECT_EQ (orbane::settings::loadUiPrefs (UiPrefs()).checkForUpdates, expected);
    }
}

TEST_F (SettingsFile, UnknownKeysSurviveEverySave)
{
    // "UISCALE" differs from our key only in case: it must neither be read as the scale nor be
    // overwritten by a save.
    const std::vector<std::pair<std::string, std::string>> foreign = {
        { "someFutureKey", "a value &amp; more" },
        { "latestKnownVersion", "1.3.0" },
        { "lastPingDate", "2024-01-02" },
        { "UISCALE", "7" },
    };

    writeSettings (propertiesXml (foreign));

    orbane::settings::saveUiPrefs (prefs (0.5f, 60, false));
    orbane::settings::saveUiPrefs (prefs (1.0f, 15, true));
    orbane::settings::withUserSettings ([] (juce::PropertiesFile& s) { s.setValue ("lastPingMonth", "2024-01"); });

    const auto values = readValues (settingsFile());
    EXPECT_EQ (valueOf (values, "someFutureKey"), "a value & more");
    EXPECT_EQ (valueOf (values, "latestKnownVersion"), "1.3.0");
    EXPECT_EQ (valueOf (values, "lastPingDate"), "2024-01-02");
    EXPECT_EQ (valueOf (values, "UISCALE"), "7");
    EXPECT_EQ (valueOf (values, "lastPingMonth"), "2024-01");
    EXPECT_EQ (valueOf (values, "refreshHz"), "15");
    // Four foreign keys, the three preferences and lastPingMonth make 8. A preference written
    // twice instead of replaced would raise the count.
    EXPECT_EQ (values.size(), 8u);
}

TEST_F (SettingsFile, UnwritableLocationIsSilentAndReadsGiveTheDefaults)
{
    enum class Damage { homeIsAFile, folderIsAFile, fileIsAFolder, folderIsReadOnly };

    for (const auto damage : { Damage::homeIsAFile, Damage::folderIsAFile, Damage::fileIsAFolder, Damage::folderIsReadOnly })
    {
        SCOPED_TRACE ((int) damage);
        // Each round starts from an empty home folder, so the damage of one round does not carry
        // over into the next.
        juce::File (juce::String (home)).deleteRecursively();
        ASSERT_EQ (::mkdir (home.c_str(), 0755), 0);

        switch (damage)
        {
            case Damage::homeIsAFile:
                // The folder just created has to go first, because a file cannot be written under
                // the name of an existing folder.
                juce::File (juce::String (home)).deleteRecursively();
                writeTextFile (home, "a file where the home folder should be");
                break;

            case Damage::folderIsAFile:
                writeTextFile (settingsFolder(), "a file where the settings folder should be");
                break;

            case Damage::fileIsAFolder:
                ASSERT_EQ (::mkdir (settingsFolder().c_str(), 0755), 0);
                ASSERT_EQ (::mkdir (settingsFile().c_str(), 0755), 0);
                break;

            case Damage::folderIsReadOnly:
            {
                ASSERT_EQ (::mkdir (settingsFolder().c_str(), 0555), 0);
                madeReadOnly.push_back (settingsFolder());
                const auto probe = settingsFolder() + "/probe";

                // If creat fails it returns -1, and close (-1) fails as well, so this condition
                // holds only when the probe file really was created.
                if (::close (::creat (probe.c_str(), 0644)) == 0 && pathExists (probe))
                {
                    // The super-user writes into read-only folders: nothing to test here.
                    ::unlink (probe.c_str());
                    ::chmod (settingsFolder().c_str(), 0755);
                    // Inside the switch, continue goes on with the next round of the for loop and
                    // skips the checks below.
                    continue;
                }

                break;
            }
        }

        bool called = false;
        // The callback must run and the call must return true even though nothing can be stored,
        // so callers need no special handling for a location that cannot be written.
        EXPECT_TRUE (orbane::settings::withUserSettings ([&called] (juce::PropertiesFile& s)
        {
            called = true;
            s.setValue ("lastPingDate", "2024-01-02");
        }));
        EXPECT_TRUE (called);

        orbane::settings::saveUiPrefs (prefs (0.5f, 60, false));
        // The values just saved differ from the defaults in all three fields, so getting the
        // defaults back shows that the save was kept neither on disk nor in memory.
        expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), 0.75f, 30, true);

        // The starting text is one that the settings never hold; it would remain if the callback
        // were not called.
        juce::String lastPingDate = "<unread>";
        orbane::settings::withUserSettings ([&lastPingDate] (juce::PropertiesFile& s) { lastPingDate = s.getValue ("lastPingDate"); });
        EXPECT_EQ (lastPingDate, "");

        ::chmod (settingsFolder().c_str(), 0755);
        ::unlink (home.c_str()); // the file standing in for the home folder, if any
    }
}

//==============================================================================
TEST (SettingsSanitise, ScaleTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Values from 0.5 to 2.0 pass unchanged. Anything lower becomes 0.5, but anything higher
    // becomes 1.0 and not the upper limit: 2.0 stays, 2.01 gives 1.0. NaN, which fails every range
    // comparison, gives the default 0.75.
    const std::pair<double, float> cases[] = {
        { 0.8, 0.8f }, { 0.5, 0.5f }, { 0.75, 0.75f }, { 1.0, 1.0f }, { 1.5, 1.5f }, { 2.0, 2.0f },
        { 0.0, 0.5f }, { -0.0, 0.5f }, { -1.0, 0.5f }, { 0.3, 0.5f }, { 0.49, 0.5f }, { 1e-300, 0.5f }, { -inf, 0.5f },
        { 1e9, 1.0f }, { 2.01, 1.0f }, { 3.0, 1.0f }, { 1e300, 1.0f }, { inf, 1.0f },
        { nan, 0.75f }, { -nan, 0.75f },
    };

    for (const auto& [stored, expected] : cases)
        EXPECT_EQ (orbane::settings::sanitiseUiScale (stored), expected) << stored;
}

TEST (SettingsSanitise, RefreshRateTable)
{
    // The replacements are not the ends of the range: 1 and 120 pass unchanged, yet 0 becomes 15
    // and 121 becomes 60.
    const std::pair<int, int> cases[] = {
        { 1, 1 }, { 15, 15 }, { 30, 30 }, { 45, 45 }, { 60, 60 }, { 120, 120 },
        { 0, 15 }, { -5, 15 }, { std::numeric_limits<int>::min(), 15 },
        { 121, 60 }, { 100000, 60 }, { std::numeric_limits<int>::max(), 60 },
    };

    for (const auto& [stored, expected] : cases)
        EXPECT_EQ (orbane::settings::sanitiseRefreshHz (stored), expected) << stored;
}

TEST_F (SettingsFile, StoredValuesAreBroughtIntoRange)
{
    struct Case
    {
        const char* scaleText;
        const char* rateText;
        float scale;
        int rate;
    };

    // Text that is no number counts as 0 and is then brought into range: "big" gives 0.5 and "abc"
    // gives 15. The defaults 0.75 and 30 would apply only if the key were missing.
    const Case cases[] = {
        { "0.8", "45", 0.8f, 45 },
        { "0", "0", 0.5f, 15 },
        { "-1", "-5", 0.5f, 15 },
        { "nan", "100000", 0.75f, 60 },
        { "NaN", "abc", 0.75f, 15 },
        { "1e9", "121", 1.0f, 60 },
        { "inf", "1", 1.0f, 1 },
        { "-inf", "120", 0.5f, 120 },
        { "big", "1000000000", 0.5f, 60 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.scaleText) + " / " + c.rateText);
        writeSettings (propertiesXml ({ { "uiScale", c.scaleText }, { "refreshHz", c.rateText } }));
        expectPrefs (orbane::settings::loadUiPrefs (UiPrefs()), c.scale, c.rate, true);
    }
}

//==============================================================================
// Writers that race: each writes keys of its own, one per operation; a write that put back an
// older file would lose the other writer's newest key.
constexpr int kKeysPerWriter = 150;

void writeOwnKeys (const std::string& prefix, int count)
{
    for (int i = 0; i < count; ++i)
        orbane::settings::withUserSettings ([&prefix, i] (juce::PropertiesFile& s)
        {
            // The value repeats the key's number, for example first7 = 7, so countOwnKeys can
            // check the content as well as the presence of each key.
            s.setValue (juce::String (prefix + std::to_string (i)), i);
        });
}

int countOwnKeys (const std::vector<std::pair<std::string, std::string>>& values, const std::string& prefix, int count)
{
    int found = 0;

    for (int i = 0; i < count; ++i)
        if (valueOf (values, prefix + std::to_string (i)) == std::to_string (i))
            ++found;

    return found;
}

TEST_F (SettingsFile, ConcurrentWritersInOneProcessLoseNoKey)
{
    std::thread first ([] { writeOwnKeys ("first", kKeysPerWriter); });
    std::thread second ([] { writeOwnKeys ("second", kKeysPerWriter); });
    std::thread third ([]
    {
        // 50 saves that alternate the scale but keep the rate at 60, so the expected refreshHz
        // does not depend on which thread writes last.
        for (int i = 0; i < kKeysPerWriter / 3; ++i)
            orbane::settings::saveUiPrefs (prefs (i % 2 == 0 ? 0.5f : 1.0f, 60, false));
    });

    first.join();
    second.join();
    third.join();

    const auto values = readValues (settingsFile());
    EXPECT_EQ (countOwnKeys (values, "first", kKeysPerWriter), kKeysPerWriter);
    EXPECT_EQ (countOwnKeys (values, "second", kKeysPerWriter), kKeysPerWriter);
    EXPECT_EQ (valueOf (values, "refreshHz"), "60");
    // 2 * 150 own keys plus the three preferences: 303 entries, with nothing lost and nothing
    // doubled.
    EXPECT_EQ (values.size(), (size_t) (2 * kKeysPerWriter + 3));
}

// The timeout adds up the requested sleeps, not the time that really passed, so the wait can last
// somewhat longer than timeoutMs. The check after the loop catches a path that appears during the
// last sleep.
bool waitForPath (const std::string& path, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 2)
    {
        if (pathExists (path))
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return pathExists (path);
}

// Starts this test program again as a second writer (the disabled test below) and waits until it
// is ready; the caller then writes "writer.go" into home to let it run.
struct WriterProcess
{
    // The child learns its task from the environment, so the variables must be set before it
    // starts. A constructor cannot use the fatal gtest assertions, so the caller has to check
    // started and ready itself.
    WriterProcess (const std::string& home, const std::string& prefix, int count, bool loopUntilStopped)
    {
        const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

        ::setenv (kWriterPrefixEnv, prefix.c_str(), 1);
        ::setenv (kWriterCountEnv, std::to_string (count).c_str(), 1);
        if (loopUntilStopped)
            ::setenv (kWriterLoopEnv, "1", 1);

        // The filter must match the name of the disabled test below exactly; otherwise the child
        // runs no test and never reports ready. The variables are removed straight afterwards, so
        // that a leftover loop flag cannot reach a later writer.
        started = executable.existsAsFile()
               && child.start (juce::StringArray { executable.getFullPathName(),
                                                   "--gtest_also_run_disabled_tests",
                                                   "--gtest_filter=SettingsWriterProcess.DISABLED_WritesItsOwnKeys" });
        ::unsetenv (kWriterPrefixEnv);
        ::unsetenv (kWriterCountEnv);
        ::unsetenv (kWriterLoopEnv);

        ready = started && waitForPath (home + "/writer.ready", 60000);
        if (started && ! ready)
            child.kill();
    }

    // Waits for the writer to end; false (and the writer killed) when it does not.
    bool finish()
    {
        const bool finished = child.waitForProcessToFinish (120000);

        if (! finished)
            child.kill();

        // When this returns true the child has ended, and its exit code and the settings file are
        // final.
        return finished;
    }

    juce::ChildProcess child;
    bool started = false;
    bool ready = false;
};

TEST_F (SettingsFile, ConcurrentWritersInTwoProcessesLoseNoKey)
{
    WriterProcess writer (home, "child", kKeysPerWriter, false);
    ASSERT_TRUE (writer.started);
    ASSERT_TRUE (writer.ready);

    // Both writers start together: the child says it is ready, then waits for the go.
    writeTextFile (home + "/writer.go", "go");

    // Runs on this thread while the child writes its own keys. The file is read only after
    // finish(), or the child's last keys could still be missing.
    writeOwnKeys ("parent", kKeysPerWriter);

    ASSERT_TRUE (writer.finish());
    // The child's failed assertions reach this process only through its exit code, which gtest
    // makes non-zero; its output is added to explain them.
    EXPECT_EQ (writer.child.getExitCode(), 0u) << writer.child.readAllProcessOutput();

    const auto values = readValues (settingsFile());
    EXPECT_EQ (countOwnKeys (values, "parent", kKeysPerWriter), kKeysPerWriter);
    EXPECT_EQ (countOwnKeys (values, "child", kKeysPerWriter), kKeysPerWriter);
}

// A process that writes without a pause releases the lock and takes it again at once; another
// process that wants to write must still get its turn, rather than give up waiting and write
// while the busy one is in the middle of its own operation (which would then put the other's
// keys back as it read them). The busy writer holds each operation for a while and checks that
// the file did not change under it.
TEST_F (SettingsFile, AWriterThatNeverPausesLetsAnotherProcessHaveItsTurn)
{
    constexpr int kParentKeys = 5;

    // In loop mode the child writes the single key child0 over and over, whatever the count says.
    WriterProcess writer (home, "child", 1, true);
    ASSERT_TRUE (writer.started);
    ASSERT_TRUE (writer.ready);
    writeTextFile (home + "/writer.go", "go");

    // The child announces this after its first complete operation, so the parent's keys are
    // written while the loop is under way. The stop file follows only once they are all stored.
    ASSERT_TRUE (waitForPath (home + "/writer.looping", 60000));
    writeOwnKeys ("parent", kParentKeys);
    writeTextFile (home + "/writer.stop", "stop");

    ASSERT_TRUE (writer.finish());
    EXPECT_EQ (writer.child.getExitCode(), 0u) << writer.child.readAllProcessOutput();

    const auto values = readValues (settingsFile());
    EXPECT_EQ (countOwnKeys (values, "parent", kParentKeys), kParentKeys);
    EXPECT_EQ (countOwnKeys (values, "child", 1), 1) << readTextFile (settingsFile());
}

// The other process of the tests above; it runs only when one of them starts it. It writes its
// keys once, or (in loop mode) again and again until told to stop.
TEST (SettingsWriterProcess, DISABLED_WritesItsOwnKeys)
{
    const char* prefix = std::getenv (kWriterPrefixEnv);
    const char* count = std::getenv (kWriterCountEnv);
    const char* home = std::getenv ("HOME");

    if (prefix == nullptr || count == nullptr || home == nullptr)
        GTEST_SKIP() << "started only by the cross-process settings test";

    // Ready has to be announced before the wait for go, because the parent writes go only after it
    // has seen this file.
    writeTextFile (std::string (home) + "/writer.ready", "ready");
    ASSERT_TRUE (waitForPath (std::string (home) + "/writer.go", 60000));

    if (std::getenv (kWriterLoopEnv) == nullptr)
    {
        writeOwnKeys (prefix, std::atoi (count));
        return;
    }

    // Loop mode: operations that each take a while, back to back, until told to stop.
    const std::string stop = std::string (home) + "/writer.stop";
    // Spelled out because this test has no fixture; it has to stay the same path as
    // settingsFile().
    const std::string file = std::string (home) + "/Orbane/Orbane.settings";
    int writtenUnderUs = 0;
    bool announced = false;

    while (! pathExists (stop))
    {
        orbane::settings::withUserSettings ([&] (juce::PropertiesFile& s)
        {
            s.setValue (juce::String (prefix) + "0", juce::var (0));
            // Both reads happen inside the callback, 40 ms apart. If another process wrote the
            // file during this operation, the two texts would differ.
            const auto before = readTextFile (file);
            std::this_thread::sleep_for (std::chrono::milliseconds (40));
            if (readTextFile (file) != before)
                ++writtenUnderUs;
        });

        // Written once, after the first operation has returned, so that the parent does not start
        // before this process has taken its first turn.
        if (! announced)
            writeTextFile (std::string (home) + "/writer.looping", "looping");
        announced = true;
    }

    // A failure here makes the process exit with a non-zero code, which the waiting parent checks.
    EXPECT_EQ (writtenUnderUs, 0) << "the settings file changed while this process held the lock";
}
} // namespace
