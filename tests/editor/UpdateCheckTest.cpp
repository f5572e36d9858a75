// The update check: version comparison, version-file parsing, and the background job against a
// tiny HTTP server on the loopback interface (never the internet).
//
// Every test points HOME at a fresh temporary folder, so the real home folder is never touched.

#include "editor/PluginEditorSettings.h"
#include "editor/PluginEditorUpdate.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
// The Linux message loop's single step (juce_events); the modal loops that would wrap it are
// compiled out of this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using orbane::update::isVersionNewer;
using orbane::update::latestVersionFromFile;

//==============================================================================
TEST (UpdateVersion, IsVersionNewerTable)
{
    // The field newer is the expected result of isVersionNewer (a, b), where a is the candidate
    // and b the version it is measured against.
    struct Case
    {
        const char* a;
        const char* b;
        bool newer;
    };

    // Parts are expected to compare as numbers: in "1.2.10" against "1.2.2" the third parts are 10
    // and 2, so the first is newer, although plain text order would say the opposite. When all
    // shared parts are equal, the longer version wins. "1.2.2-beta" is not newer because its last
    // part reads as 2, which ties.
    const Case cases[] = {
        { "1.3", "1.2.2", true },
        { "1.2.2.1", "1.2.2", true },
        { "2", "1.9.9", true },
        { "1.2.10", "1.2.2", true },
        { "1.3.0", "1.2.2", true },
        { "1.2.3", "1.2.2", true },
        { "10.0", "9.9.9", true },
        { "1..3", "1.0.2", true },      // the empty part counts as 0, then 3 > 2
        { "1.2.2", "1.2.2", false },
        { "1.2", "1.2.2", false },
        { "", "1.2.2", false },
        { "1.2.2-beta", "1.2.2", false },
        { "1.2.1", "1.2.2", false },
        { "0.9.9", "1.2.2", false },
        { "v2.0", "1.2.2", false },     // a part without leading digits counts as 0
        { "1.2.2", "1.2.10", false },
        { "1.2.2", "", true },          // more parts than none
        { "", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isVersionNewer (c.a, c.b), c.newer) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST (UpdateVersion, LatestVersionFromFileTable)
{
    // body is the whole text of a version file, and latest is the version expected from it; an
    // empty latest means that no usable version line was found.
    struct Case
    {
        const char* body;
        const char* latest;
    };

    // These expectations hold for a Linux build, where the "Orbane-linux:" line is the platform
    // line. It beats the generic line in either order, and among lines with the same prefix the
    // last one counts.
    const Case cases[] = {
        { "Orbane: 1.3.0\n", "1.3.0" },
        { "Orbane: 1.3.0\nOrbane-linux: 1.2.9\n", "1.2.9" },           // the platform line wins, even when older
        { "Orbane-linux: 1.2.9\nOrbane: 1.3.0\n", "1.2.9" },
        { "Orbane:   1.2.10", "1.2.10" },
        { "Orbane:\t 1.2.10 \t", "1.2.10" },
        { "Orbane: 1.2.0\r\nOrbane-linux: 1.4.1\r\n", "1.4.1" },     // CR LF
        { "Orbane: 1.2.0\rOrbane-linux: 1.4.2\r", "1.4.2" },         // CR alone
        { "Orbane: 1.3.0\r\n", "1.3.0" },
        { " Orbane: 1.3.0\n", "" },                                   // a leading blank: not a version line
        { " Orbane-linux: 1.9\nOrbane: 1.3.0\n", "1.3.0" },
        { "orbane: 1.3.0\nORBANE: 1.4\n", "" },                       // prefixes are case-sensitive
        { "Orbane-Linux: 1.9\nOrbane: 1.3.0", "1.3.0" },
        { "Orbane-mac: 1.9\nOrbane-windows: 2.0\nOrbane: 1.3.0", "1.3.0" },
        { "Orbane: 1.3.0\nOrbane: 1.2.5\n", "1.2.5" },               // a later line replaces an earlier one
        { "Orbane-linux: 1.3\nOrbane-linux: 1.4\n", "1.4" },
        { "Orbane-linux:\nOrbane: 1.3.0\n", "1.3.0" },                // an empty platform version falls back
        { "Orbane: 1.3.0: extra\n", "1.3.0: extra" },                 // everything after the first colon
        { "# versions\n\nOrbane: 1.5\nother: 9.9\n", "1.5" },
        { "<html><body>404 Not Found</body></html>", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (latestVersionFromFile (c.body), juce::String (c.latest)) << "body: " << c.body;
}

TEST (UpdateVersion, SiteAndTooltip)
{
    // The shape of the address is checked in every build; the exact host and name are compared
    // further down only when the build defines both macros.
    const auto site = orbane::update::siteUrl().toString (false);
    EXPECT_TRUE (site.startsWith ("https://")) << site;
    EXPECT_TRUE (site.endsWith ("/")) << site;

    const auto tooltip = orbane::update::updateButtonTooltip();
    EXPECT_TRUE (tooltip.startsWith ("A new version of Orbane is available. Click to visit ")) << tooltip;
    EXPECT_TRUE (tooltip.endsWith (".")) << tooltip;

   #if defined(ORBANE_VENDOR_SITE_HOST) && defined(ORBANE_VENDOR_SITE_NAME)
    EXPECT_EQ (site, juce::String ("https://") + ORBANE_VENDOR_SITE_HOST + "/");
    EXPECT_EQ (tooltip, juce::String ("A new version of Orbane is available. Click to visit ") + ORBANE_VENDOR_SITE_NAME + ".");
   #endif
}

#if ORBANE_TEST_HOOKS
//==============================================================================
// Helpers

using orbane::test::makeTempFolder;

// Formats the current local time. The tests compare the result with the date and month the update
// check stores, so both sides have to use the same local calendar.
std::string localStamp (const char* format)
{
    const std::time_t now = std::time (nullptr);
    std::tm local {};
    localtime_r (&now, &local);
    char text[64] = {};
    std::strftime (text, sizeof (text), format, &local);
    return text;
}

// Runs the calls posted to the message thread (this thread) that are pending now.
void dispatchPendingMessages()
{
    // Passing true makes the step return false once the queue is empty, which ends the loop. The
    // bound of 1000 keeps a message that posts itself again from hanging the test.
    for (int i = 0; i < 1000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 with a port of its own.
class LoopbackServer
{
public:
    enum class Mode
    {
        answer,             // answers every request with the given status and body
        answerWhenReleased, // holds the request until release(), then answers
        neverAnswer         // accepts, reads the request and keeps silent until stopped
    };

    // If a socket step fails, listener ends up as -1, port stays 0 and no thread starts. The
    // constructor does not report this, so each test asserts isRunning() before using the url.
    LoopbackServer (Mode modeToUse, int statusToSend, std::string bodyToSend, int answerDelayMs = 0)
        : mode (modeToUse), status (statusToSend), body (std::move (bodyToSend)), delayMs (answerDelayMs)
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);

        if (listener < 0)
            return;

        const int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, so servers in successive cases or parallel test
        // runs do not collide. getsockname below reads back the port that was chosen.
        address.sin_port = 0;
        socklen_t length = sizeof (address);

        // The order matters, and || stops at the first failure. The last call overwrites address
        // with the bound one, so sin_port is meaningful only after all three have succeeded.
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, 8) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ::close (listener);
            // Marks the socket as gone, so that isRunning() is false and the destructor does not
            // close the same descriptor a second time.
            listener = -1;
            return;
        }

        // sin_port is in network byte order. Port 8080 is stored as the bytes 1F 90, which a
        // little-endian machine would read as 36895 without the conversion.
        port = ntohs (address.sin_port);
        // Started last, and in the body rather than the initialiser list: stop, accepted and the
        // mutexes are declared after thread, so they would not exist yet if serve() ran from the
        // initialiser.
        thread = std::thread ([this] { serve(); });
    }

    // The order is fixed: raise stop, join, and only then close the listener. The thread still
    // polls the descriptor until it is joined, and a number closed earlier could be reused for
    // something else. Every wait in the thread looks at stop again after a short slice, so the
    // join does not hang, even in neverAnswer mode.
    ~LoopbackServer()
    {
        stop = true;
        releaseCondition.notify_all();

        if (thread.joinable())
            thread.join();

        if (listener >= 0)
            ::close (listener);
    }

    bool isRunning() const { return listener >= 0 && port != 0; }

    // The numeric host needs no name lookup, and the path is the one that the test of the request
    // line expects to see.
    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/version.txt"; }

    // Counts accepted connections, whether or not a complete request followed. A test that expects
    // no request at all therefore compares this with 0.
    int connections() const { return accepted.load(); }

    // Waits (bounded) until at least n connections were accepted.
    bool waitForConnections (int n, int timeoutMs) const
    {
        // Time is counted in sleep steps of 2 ms, so a timeout of 20000 means at most 10000
        // sleeps, and the real wait can be somewhat longer.
        for (int waited = 0; waited < timeoutMs && accepted.load() < n; waited += 2)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        return accepted.load() >= n;
    }

    // The release is permanent: released is never set back, so calling this before the server has
    // reached its wait works too, and later requests are answered without being held.
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock (releaseMutex);
            released = true;
        }

        releaseCondition.notify_all();
    }

    // Returns a copy taken under the lock, because the server thread may append to the vector at
    // the same time. The result is empty if no request has been recorded yet.
    std::string firstRequest() const
    {
        const std::lock_guard<std::mutex> lock (requestMutex);
        return requests.empty() ? std::string() : requests.front();
    }

private:
    // Runs on the server thread. Connections are handled strictly one after another; a second
    // client waits in the listen backlog until handle() has returned.
    void serve()
    {
        while (! stop)
        {
            pollfd pfd { listener, POLLIN, 0 };

            // The 20 ms limit lets the loop notice stop. A bare accept() would block for as long
            // as no client came, and the destructor would wait for the thread forever.
            if (::poll (&pfd, 1, 20) <= 0)
                continue;

            const int connection = ::accept (listener, nullptr, nullptr);

            if (connection < 0)
                continue;

            // Counted before the request is read, so waitForConnections() can return while
            // handle() is still holding the answer back. The cancel tests depend on this.
            ++accepted;
            handle (connection);
            ::close (connection);
        }
    }

    void handle (int connection)
    {
        // Read the request head, for at most two seconds.
        std::string request;
        char chunk[1024];

        // Only quiet polls add to waited, so the limit is 100 polls of 20 ms without data. The
        // search covers everything received so far, which also finds an end marker split between
        // two reads.
        for (int waited = 0; waited < 2000 && ! stop && request.find ("\r\n\r\n") == std::string::npos; )
        {
            pollfd pfd { connection, POLLIN, 0 };

            if (::poll (&pfd, 1, 20) <= 0)
            {
                waited += 20;
                continue;
            }

            const auto n = ::recv (connection, chunk, sizeof (chunk), 0);

            // Zero means that the client closed its side and a negative value is an error. What
            // has arrived up to then is still recorded below.
            if (n <= 0)
                break;

            request.append (chunk, (size_t) n);
        }

        {
            // Recorded before any answer is sent, so a test that has waited for the job to receive
            // its answer is sure to find the request in firstRequest().
            const std::lock_guard<std::mutex> lock (requestMutex);
            requests.push_back (request);
        }

        if (mode == Mode::neverAnswer)
        {
            // The connection has to stay open here. Returning would let serve() close it, and the
            // client would see an ended connection instead of silence.
            while (! stop)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));

            return;
        }

        if (mode == Mode::answerWhenReleased)
        {
            // released changes under this mutex, so its notification cannot slip in between the
            // test and the wait. stop is set without the mutex and its notification can be missed,
            // so the wait wakes up every 20 ms to look again.
            std::unique_lock<std::mutex> lock (releaseMutex);

            while (! released && ! stop)
                releaseCondition.wait_for (lock, std::chrono::milliseconds (20));
        }

        // The delay is slept in slices of 10 ms, 30 of them for a delay of 300, so that a stopping
        // server does not have to sit it out.
        for (int waited = 0; waited < delayMs && ! stop; waited += 10)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        const std::string reason = status == 200 ? "OK" : (status == 404 ? "Not Found" : "Error");
        // Content-Length is the size in bytes: 14 for "Orbane: 1.3.0\n", and 0 for an empty body,
        // which is still a complete answer.
        const std::string response = "HTTP/1.1 " + std::to_string (status) + " " + reason + "\r\n"
                                     + "Content-Type: text/plain\r\n"
                                     + "Content-Length: " + std::to_string (body.size()) + "\r\n"
                                     + "Connection: close\r\n\r\n" + body;

        size_t sent = 0;

        while (sent < response.size())
        {
            // send() may take only part of the data, so the loop continues from the sent offset.
            // MSG_NOSIGNAL turns writing to a client that has gone, as after a cancel, into an
            // error result; otherwise SIGPIPE could end the whole test process.
            const auto n = ::send (connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                break; // the client has gone

            sent += (size_t) n;
        }

        ::shutdown (connection, SHUT_WR);
    }

    // These four are const and set before the thread starts, so both threads read them without a
    // lock.
    const Mode mode;
    const int status;
    const std::string body;
    const int delayMs;

    int listener = -1;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stop { false };
    std::atomic<int> accepted { 0 };

    std::mutex releaseMutex;
    std::condition_variable releaseCondition;
    // Guarded by releaseMutex.
    bool released = false;

    // Guards requests; mutable so that the const firstRequest() can lock it.
    mutable std::mutex requestMutex;
    std::vector<std::string> requests;
};

// A loopback port on which nobody listens: it is bound, so no one else can take it, but a
// connection to it is refused.
class ClosedPort
{
public:
    // The socket is bound but listen() is never called, which is what makes the system refuse
    // connections. If a step fails, port stays 0 and isValid() is false.
    ClosedPort()
    {
        socketFd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        if (socketFd >= 0
            && ::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (socketFd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~ClosedPort()
    {
        if (socketFd >= 0)
            ::close (socketFd);
    }

    bool isValid() const { return port != 0; }
    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/version.txt"; }

private:
    // Held open for the lifetime of the object, because closing it would free the port for another
    // program that might listen there.
    int socketFd = -1;
    int port = 0;
};

//==============================================================================
// Points HOME at a fresh folder, keeps proxies away from the loopback server and forgets any
// earlier check of this process.
class UpdateCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before anything is changed. Variables that are not set leave no entry, so TearDown
        // can tell them from variables set to an empty text.
        for (const char* name : { "HOME", "no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            if (const char* value = std::getenv (name))
                savedEnvironment.emplace_back (name, value);

        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            ::unsetenv (name);

        ::setenv ("no_proxy", "*", 1);
        ::setenv ("NO_PROXY", "*", 1);

        scratch = makeTempFolder ("orbane-update-test");
        ASSERT_FALSE (scratch.empty());
        useFreshHome();

        // Only the first start in a process decides whether to check, so without this a test would
        // inherit the decision made by the one before it.
        orbane::update::resetForTesting();
    }

    void TearDown() override
    {
        // The order matters: the cancel shortens a job that is still running, the wait makes sure
        // it no longer uses the home folder deleted below, and the dispatch empties the queue so
        // that no posted call runs in a later test.
        orbane::update::cancelPendingUpdateCheck();
        orbane::update::waitForUpdateJob();
        dispatchPendingMessages();
        orbane::update::resetForTesting();

        // Whatever runs later in this process must not reach out: point the check at a
        // loopback port nobody listens on.
        orbane::update::setVersionFileUrlForTesting ("http://127.0.0.1:1/version.txt");

        juce::File (scratch).deleteRecursively();

        // Unset first, then restored from the saved list. A variable that did not exist before the
        // test thus ends up unset again instead of keeping the test's value.
        for (const char* name : { "HOME", "no_proxy", "NO_PROXY" })
            ::unsetenv (name);

        for (const auto& [name, value] : savedEnvironment)
            ::setenv (name.c_str(), value.c_str(), 1);
    }

    // A new, empty home folder (for the next case of a table).
    void useFreshHome()
    {
        // The counter gives each home its own name: SetUp makes home1, and the first case of a
        // table that calls this again gets home2. A reused name would make mkdir fail.
        home = scratch + "/home" + std::to_string (++homeCount);
        ASSERT_EQ (::mkdir (home.c_str(), 0755), 0);
        ::setenv ("HOME", home.c_str(), 1);
    }

    // Built from home on each call, so after useFreshHome() it names a file that does not exist
    // yet.
    std::string settingsFile() const { return home + "/Orbane/Orbane.settings"; }

    // Replaces the whole file, so keys left out of values are gone afterwards. Names and values
    // are written without escaping and must not contain quotes, ampersands or angle brackets.
    void writeSettings (const std::vector<std::pair<std::string, std::string>>& values)
    {
        ::mkdir ((home + "/Orbane").c_str(), 0755);
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

        for (const auto& [name, val] : values)
            xml += "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n";

        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the code under test opens it.
        std::ofstream (settingsFile(), std::ios::binary | std::ios::trunc) << xml << "</PROPERTIES>\n";
    }

    // A stored value, read without the properties classes; "<absent>" when the key is not there.
    std::string stored (const std::string& key) const
    {
        std::ifstream in (settingsFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();

        // A missing or unreadable file gives an empty text, which does not parse, so the function
        // falls through to "<absent>". A key with an empty value returns an empty string instead,
        // and the two stay distinct.
        if (const auto xml = juce::XmlDocument::parse (juce::String (text.str())))
            if (xml->hasTagName ("PROPERTIES"))
                for (auto* child : xml->getChildWithTagNameIterator ("VALUE"))
                    if (child->getStringAttribute ("name").toStdString() == key)
                        return child->getStringAttribute ("val").toStdString();

        return "<absent>";
    }

    void expectStampedToday() const
    {
        EXPECT_EQ (stored ("lastPingDate"), localStamp ("%Y-%m-%d"));
        EXPECT_EQ (stored ("lastPingMonth"), localStamp ("%Y-%m"));
        // The tests take 1.2.2 as the running version, here as well as in their tables. When that
        // version changes, these literals and the expected results have to change together.
        EXPECT_EQ (stored ("lastPingVersion"), "1.2.2");
    }

    // Starts the check against url with a stand-in for the update button, waits for the job and
    // runs what it posted.
    void checkAgainst (const juce::String& url, juce::Component& button, bool checkForUpdates = true)
    {
        // The address has to be set before the start, and the wait has to come before the
        // dispatch: the job posts its call from the background, so dispatching earlier could find
        // an empty queue.
        orbane::update::setVersionFileUrlForTesting (url);
        orbane::update::startUpdateCheck (&button, checkForUpdates);
        orbane::update::waitForUpdateJob();
        dispatchPendingMessages();
    }

    std::string scratch;
    std::string home;
    int homeCount = 0;

private:
    std::vector<std::pair<std::string, std::string>> savedEnvironment;
};

//==============================================================================
TEST_F (UpdateCheck, NewerVersionShowsTheButtonAndIsRemembered)
{
    struct Case
    {
        const char* body;
        const char* latest;
    };

    const Case cases[] = {
        { "Orbane: 1.3.0\n", "1.3.0" },
        { "Orbane: 1.2.0\r\nOrbane-linux: 1.4.1\r\n", "1.4.1" },
        { "Orbane:   1.2.10", "1.2.10" },
        { "news\nOrbane: 1.2.3\nOrbane: 1.2.5\n", "1.2.5" },
        { "Orbane: 1.3.0\nOrbane-linux: 1.2.9\n", "1.2.9" }, // older than the generic line, newer than 1.2.2
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        // Both resets are needed for each case. The old home holds today's stamps, which would
        // suppress another request, and the process remembers that it has already started a check.
        useFreshHome();
        orbane::update::resetForTesting();

        LoopbackServer server (LoopbackServer::Mode::answer, 200, c.body);
        ASSERT_TRUE (server.isRunning());

        juce::Component button;
        button.setVisible (false);

        // Written out instead of calling checkAgainst(), because the button has to be examined
        // between the end of the job and the dispatch.
        orbane::update::setVersionFileUrlForTesting (server.url());
        orbane::update::startUpdateCheck (&button, true);
        orbane::update::waitForUpdateJob();

        // The job never touches the button itself: it posts a call to the message thread.
        EXPECT_FALSE (button.isVisible());
        dispatchPendingMessages();
        EXPECT_TRUE (button.isVisible());

        EXPECT_EQ (server.connections(), 1);
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // if the request begins with this line and npos otherwise.
        EXPECT_EQ (server.firstRequest().rfind ("GET /version.txt HTTP/1.1\r\n", 0), 0u) << server.firstRequest();
        EXPECT_EQ (stored ("latestKnownVersion"), c.latest);
        expectStampedToday();
        EXPECT_TRUE (orbane::update::storedVersionIsNewer());
    }
}

TEST_F (UpdateCheck, VersionNotNewerShowsNothingButStampsTheRecords)
{
    // Each body fails to beat 1.2.2 for its own reason: an older or equal version, a suffix that
    // adds nothing, fewer parts, a line that does not count as a version line, or no text at all.
    const char* bodies[] = {
        "Orbane: 1.3.0\nOrbane-linux: 1.2.1\n", // the platform line wins, even when older
        "Orbane: 1.2.2\n",
        "Orbane: 1.2.2-beta\n",
        "Orbane: 1.2\n",
        " Orbane: 1.9\n",
        "orbane: 1.9\n",
        "",
    };

    for (const auto* body : bodies)
    {
        SCOPED_TRACE (body);
        useFreshHome();
        orbane::update::resetForTesting();

        LoopbackServer server (LoopbackServer::Mode::answer, 200, body);
        ASSERT_TRUE (server.isRunning());

        juce::Component button;
        button.setVisible (false);
        checkAgainst (server.url(), button);

        EXPECT_EQ (server.connections(), 1);
        EXPECT_FALSE (button.isVisible());
        // A version that is not newer is not stored, while the stamps checked next are written
        // because the server did answer.
        EXPECT_EQ (stored ("latestKnownVersion"), "<absent>");
        expectStampedToday();
        EXPECT_FALSE (orbane::update::storedVersionIsNewer());
    }
}

TEST_F (UpdateCheck, ErrorPageStillStampsTheRecords)
{
    // An answer with an error status still counts as contact with the server, unlike the refused
    // connection in the next test.
    for (const int status : { 404, 500 })
    {
        SCOPED_TRACE (status);
        useFreshHome();
        orbane::update::resetForTesting();

        LoopbackServer server (LoopbackServer::Mode::answer, status, "<html><body><h1>Not Found</h1></body></html>\n");
        ASSERT_TRUE (server.isRunning());

        juce::Component button;
        button.setVisible (false);
        checkAgainst (server.url(), button);

        EXPECT_EQ (server.connections(), 1);
        EXPECT_FALSE (button.isVisible());
        EXPECT_EQ (stored ("latestKnownVersion"), "<absent>");
        expectStampedToday();
    }
}

TEST_F (UpdateCheck, NoConnectionStampsNothing)
{
    ClosedPort closed;
    ASSERT_TRUE (closed.isValid());

    // The old date and version make a check due, and they differ from today's values, so an
    // unwanted stamp would show.
    writeSettings ({ { "lastPingDate", "2020-01-02" }, { "lastPingMonth", "2020-01" }, { "lastPingVersion", "1.2.1" } });

    juce::Component button;
    button.setVisible (false);
    checkAgainst (closed.url(), button);

    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (stored ("lastPingDate"), "2020-01-02");
    EXPECT_EQ (stored ("lastPingMonth"), "2020-01");
    EXPECT_EQ (stored ("lastPingVersion"), "1.2.1");
    EXPECT_EQ (stored ("latestKnownVersion"), "<absent>");

    // Without a settings file, a failed check does not create one either.
    useFreshHome();
    orbane::update::resetForTesting();
    checkAgainst (closed.url(), button);

    // stat() returns 0 only if the file exists, so a nonzero result is what shows that none was
    // created.
    struct stat info {};
    EXPECT_NE (::stat (settingsFile().c_str(), &info), 0);
}

TEST_F (UpdateCheck, OnlyTheFirstStartInAProcessDecides)
{
    LoopbackServer server (LoopbackServer::Mode::answer, 200, "Orbane: 1.3.0\n");
    ASSERT_TRUE (server.isRunning());

    juce::Component button;
    button.setVisible (false);

    // A first start that decides not to check keeps every later one from checking.
    checkAgainst (server.url(), button, false);
    checkAgainst (server.url(), button, true);
    EXPECT_EQ (server.connections(), 0);

    // A first start whose request never connected: the second still makes no request.
    orbane::update::resetForTesting();
    ClosedPort closed;
    ASSERT_TRUE (closed.isValid());
    checkAgainst (closed.url(), button, true);
    checkAgainst (server.url(), button, true);
    // The refused attempt went to the other port, so this server's count stays at 0 unless the
    // second start makes a request.
    EXPECT_EQ (server.connections(), 0);
    EXPECT_FALSE (button.isVisible());

    // A new process (here: a reset) checks again, exactly once.
    orbane::update::resetForTesting();
    // The home folder is still the same one, but the refused attempt stamped nothing, so the
    // once-a-day rule does not stand in the way of this check.
    checkAgainst (server.url(), button, true);
    EXPECT_EQ (server.connections(), 1);
    EXPECT_TRUE (button.isVisible());

    juce::Component secondButton;
    secondButton.setVisible (false);
    checkAgainst (server.url(), secondButton, true);
    EXPECT_EQ (server.connections(), 1);
    EXPECT_FALSE (secondButton.isVisible());
}

TEST_F (UpdateCheck, CheckForUpdatesOffMakesNoRequest)
{
    LoopbackServer server (LoopbackServer::Mode::answer, 200, "Orbane: 1.3.0\n");
    ASSERT_TRUE (server.isRunning());

    // A newer version is already known, which separates two things: switching the check off stops
    // the request, but does not discard or hide what was stored earlier.
    writeSettings ({ { "latestKnownVersion", "1.4.0" } });

    juce::Component button;
    button.setVisible (false);
    checkAgainst (server.url(), button, false);

    EXPECT_EQ (server.connections(), 0);
    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (stored ("lastPingDate"), "<absent>");
    EXPECT_EQ (stored ("latestKnownVersion"), "1.4.0");
    EXPECT_TRUE (orbane::update::storedVersionIsNewer()); // the editor still shows the button
}

TEST_F (UpdateCheck, OnceADayPerVersion)
{
    struct Case
    {
        std::string lastPingVersion;
        std::string lastPingDate;
        bool requests;
    };

    const auto today = localStamp ("%Y-%m-%d");

    // The request is skipped only when both the version and the date match. The fourth case stores
    // today in another field order, which does not match the expected form and therefore leads to
    // a request.
    const Case cases[] = {
        { "1.2.2", today, false },
        { "1.2.1", today, true },
        { "1.2.2", "2000-01-01", true },
        { "1.2.2", localStamp ("%d-%m-%Y"), true },
        { "", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lastPingVersion + " " + c.lastPingDate);
        useFreshHome();
        orbane::update::resetForTesting();
        writeSettings ({ { "lastPingDate", c.lastPingDate }, { "lastPingVersion", c.lastPingVersion } });

        // The server offers the running version itself, as only the number of requests and the
        // stamps matter here.
        LoopbackServer server (LoopbackServer::Mode::answer, 200, "Orbane: 1.2.2\n");
        ASSERT_TRUE (server.isRunning());

        juce::Component button;
        checkAgainst (server.url(), button);

        EXPECT_EQ (server.connections(), c.requests ? 1 : 0);

        if (c.requests)
            expectStampedToday();
    }
}

TEST_F (UpdateCheck, CancelWhileConnectingShowsNothingAndKeepsTheRecords)
{
    // The server holds the request and answers with a newer version only after the cancel: a
    // request that was not cancelled would receive it.
    LoopbackServer server (LoopbackServer::Mode::answerWhenReleased, 200, "Orbane: 9.0.0\n");
    ASSERT_TRUE (server.isRunning());

    writeSettings ({ { "lastPingDate", "2020-01-02" }, { "lastPingMonth", "2020-01" }, { "lastPingVersion", "1.2.1" } });

    juce::Component button;
    button.setVisible (false);

    orbane::update::setVersionFileUrlForTesting (server.url());
    orbane::update::startUpdateCheck (&button, true);

    // Without this wait the cancel could come before the request was under way, and the test would
    // not cover an open connection.
    ASSERT_TRUE (server.waitForConnections (1, 20000));
    orbane::update::cancelPendingUpdateCheck();
    server.release();

    orbane::update::waitForUpdateJob();
    dispatchPendingMessages();

    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (stored ("latestKnownVersion"), "<absent>");
    // The old stamps must survive, so that a cancelled check does not use up the one request of
    // the day.
    EXPECT_EQ (stored ("lastPingDate"), "2020-01-02");
    EXPECT_EQ (stored ("lastPingMonth"), "2020-01");
    EXPECT_EQ (stored ("lastPingVersion"), "1.2.1");
}

TEST_F (UpdateCheck, SilentServerIsCancelled)
{
    // The status and the body are never sent in this mode.
    LoopbackServer server (LoopbackServer::Mode::neverAnswer, 200, "");
    ASSERT_TRUE (server.isRunning());

    juce::Component button;
    button.setVisible (false);

    orbane::update::setVersionFileUrlForTesting (server.url());
    orbane::update::startUpdateCheck (&button, true);

    ASSERT_TRUE (server.waitForConnections (1, 20000));
    orbane::update::cancelPendingUpdateCheck();
    // The server stays silent until its destructor runs, which is after this wait, so no answer
    // from it can be what ends the job.
    orbane::update::waitForUpdateJob();
    dispatchPendingMessages();

    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (stored ("lastPingDate"), "<absent>");
    EXPECT_EQ (stored ("latestKnownVersion"), "<absent>");
}

TEST_F (UpdateCheck, WaitForUpdateJobReturnsOnceTheJobIsDone)
{
    // The answer comes late, so a wait that returned early would find nothing stored yet.
    LoopbackServer server (LoopbackServer::Mode::answer, 200, "Orbane: 1.3.0\n", 300);
    ASSERT_TRUE (server.isRunning());

    juce::Component button;
    button.setVisible (false);

    orbane::update::setVersionFileUrlForTesting (server.url());
    orbane::update::startUpdateCheck (&button, true);
    orbane::update::waitForUpdateJob();

    // Checked before the dispatch, which shows that the job itself stores the result and only the
    // button depends on the message thread.
    EXPECT_EQ (stored ("latestKnownVersion"), "1.3.0");
    expectStampedToday();

    dispatchPendingMessages();
    EXPECT_TRUE (button.isVisible());

    // With no job running it returns at once.
    orbane::update::waitForUpdateJob();
}

TEST_F (UpdateCheck, ButtonGoneBeforeThePostedCallRuns)
{
    LoopbackServer server (LoopbackServer::Mode::answer, 200, "Orbane: 1.3.0\n");
    ASSERT_TRUE (server.isRunning());

    // Held by pointer so that the test can destroy it after the job has posted its call but before
    // that call runs.
    auto button = std::make_unique<juce::Component>();
    button->setVisible (false);

    orbane::update::setVersionFileUrlForTesting (server.url());
    orbane::update::startUpdateCheck (button.get(), true);
    orbane::update::waitForUpdateJob();

    button.reset();
    dispatchPendingMessages(); // finds no button and does nothing

    EXPECT_EQ (stored ("latestKnownVersion"), "1.3.0");
    EXPECT_TRUE (orbane::update::storedVersionIsNewer()); // the next editor shows it
}

TEST_F (UpdateCheck, StoredVersionDecidesTheInitialButton)
{
    struct Case
    {
        const char* stored;
        bool newer;
    };

    const Case cases[] = { { "1.3.0", true }, { "1.2.10", true }, { "1.2.2", false }, { "1.2.1", false }, { "", false }, { "garbage", false } };

    // The cases share one home and there is no reset between them, so storedVersionIsNewer() has
    // to reflect the file as it is now, not a value remembered from an earlier call.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        writeSettings ({ { "latestKnownVersion", c.stored } });
        EXPECT_EQ (orbane::update::storedVersionIsNewer(), c.newer);
    }

    useFreshHome();
    EXPECT_FALSE (orbane::update::storedVersionIsNewer()); // no file

    ::mkdir ((home + "/Orbane").c_str(), 0755);
    // The text breaks off inside the tag. A value of 9.0 would be newer if it were read, so the
    // false below shows that nothing is taken from a file that does not parse.
    std::ofstream (settingsFile(), std::ios::trunc) << "<PROPERTIES><VALUE name=\"latestKnownVersion\" val=\"9.0\"";
    EXPECT_FALSE (orbane::update::storedVersionIsNewer()); // damaged file
}
#endif // ORBANE_TEST_HOOKS
} // namespace
