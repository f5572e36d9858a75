// The library's message loop runs on the host's main thread: a 20 ms host timer dispatches the
// pending messages, and the library's file descriptors are watched by the host.

#include "ClapPlugin.h"

#include <algorithm>

namespace juce
{
// Drives JUCE's message loop from the host: onTimer() drains posted messages, and onFd() runs the
// callback of a descriptor the host reports as ready. registeredFds mirrors what the host
// currently watches, and syncFdsWithHost() brings it in line with JUCE's list on registration and
// after each change. Changes seen off the message thread go through fdsDirty and onMainThread().
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace orbane::clap
{
namespace
{
// Bounds one tick's work, so that a message source that keeps posting cannot hold the host.
constexpr int maxMessagesPerTick = 256;
}

void Plugin::registerTimerAndFds()
{
    if (hostTimer != nullptr && hostTimer->register_timer != nullptr && timerId == CLAP_INVALID_ID)
    {
        clap_id id = CLAP_INVALID_ID;
        if (hostTimer->register_timer (host, timerPeriodMs, &id))
            timerId = id;
    }

    // The listener goes in before the first sync, so a descriptor added between the two steps is
    // still noticed.
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    syncFdsWithHost();
}

void Plugin::unregisterTimerAndFds()
{
    // The listener leaves first, or a late change could register descriptors again while they are
    // being removed.
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

    if (hostFd != nullptr && hostFd->unregister_fd != nullptr)
        for (int fd : registeredFds)
            hostFd->unregister_fd (host, fd);
    registeredFds.clear();

    if (timerId != CLAP_INVALID_ID && hostTimer != nullptr && hostTimer->unregister_timer != nullptr)
        hostTimer->unregister_timer (host, timerId);
    timerId = CLAP_INVALID_ID;
}

void Plugin::syncFdsWithHost()
{
    if (hostFd == nullptr || hostFd->register_fd == nullptr || hostFd->unregister_fd == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (wanted.begin(), wanted.end());
    wanted.erase (std::unique (wanted.begin(), wanted.end()), wanted.end());

    // With 5 and 7 registered and 7 and 9 wanted, 5 is removed here, 7 stays untouched and 9 is
    // added below.
    for (int fd : registeredFds)
        if (! std::binary_search (wanted.begin(), wanted.end(), fd))
            hostFd->unregister_fd (host, fd);

    std::vector<int> now;
    for (int fd : wanted)
    {
        const bool known = std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end();
        // A descriptor the host refuses is left out of the list, so the next sync tries it again.
        if (known || hostFd->register_fd (host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
            now.push_back (fd);
    }
    registeredFds = std::move (now);
}

void Plugin::fdCallbacksChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        syncFdsWithHost();
        return;
    }

    // The flag is set before the request, so the callback cannot run without seeing it.
    fdsDirty.store (true);
    if (host != nullptr && host->request_callback != nullptr)
        host->request_callback (host);
}

void Plugin::onTimer (clap_id id)
{
    if (id != timerId)
        return;

    // True makes the call return when the queue is empty instead of blocking the host. With 300
    // messages pending, 256 run now and 44 wait for the next tick.
    for (int i = 0; i < maxMessagesPerTick; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void Plugin::onFd (int fd, clap_posix_fd_flags_t)
{
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

namespace
{
void cbOnTimer (const clap_plugin* p, clap_id id) { Plugin::from (p)->onTimer (id); }
void cbOnFd (const clap_plugin* p, int fd, clap_posix_fd_flags_t flags) { Plugin::from (p)->onFd (fd, flags); }
} // namespace

const clap_plugin_timer_support Plugin::timerSupport { cbOnTimer };
const clap_plugin_posix_fd_support Plugin::posixFdSupport { cbOnFd };
} // namespace orbane::clap
