// The standalone app starts headless (under Xvfb, without a usable audio device), opens its
// window, stays up and ends on SIGTERM without crashing. Its settings go to the shared settings
// file, where the editor's preferences stay as they were.

#include "Command.h"
#include "EnvironmentPath.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <chrono>
#include <unistd.h>

namespace
{
std::string capture (const std::string& command)
{
    return orbane::test::runCommand ("timeout -k 2 10 " + command + " 2>/dev/null").out;
}

bool windowNamedOrbaneExists()
{
    return capture ("xwininfo -root -tree").find ("\"Orbane\"") != std::string::npos;
}

// Waits for the child to end, at most about `seconds`; returns its status or -1.
int waitForExit (pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    return -1;
}
} // namespace

TEST (StandaloneApp, OpensItsWindowHeadlessAndEndsCleanlyOnSigterm)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X display (the suite runs under xvfb-run)";

    const std::string app = orbane::test::environmentPath ("ORBANE_STANDALONE_PATH");
    const pid_t pid = fork();
    ASSERT_GE (pid, 0);
    if (pid == 0)
    {
        // No JACK server runs here and ALSA may have no card: the app must cope.
        execl (app.c_str(), app.c_str(), (char*) nullptr);
        _exit (127);
    }

    // Up to 30 s for the window to appear; the app must still be running then.
    bool window = false;
    for (int i = 0; i < 300 && ! window; ++i)
    {
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
            FAIL() << "the app ended early with status " << status;
        window = windowNamedOrbaneExists();
        if (! window)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    EXPECT_TRUE (window);

    int status = 0;
    EXPECT_EQ (waitpid (pid, &status, WNOHANG), 0) << "the app ended after opening its window";

    kill (pid, SIGTERM);
    status = waitForExit (pid, 20);
    if (status == -1)
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        FAIL() << "the app did not end on SIGTERM";
    }
    EXPECT_TRUE ((WIFEXITED (status) && WEXITSTATUS (status) == 0) || (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM))
        << "status " << status;

    // The app used the shared settings file and left the editor's preference in it.
    const std::string home = std::getenv ("HOME");
    std::ifstream settings (home + "/Orbane/Orbane.settings");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE (text.str().find ("name=\"checkForUpdates\" val=\"0\""), std::string::npos) << text.str();
    EXPECT_FALSE (std::ifstream (home + "/.config/Orbane.settings").good());
}
