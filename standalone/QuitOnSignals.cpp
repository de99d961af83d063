#include "QuitOnSignals.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <utility>

namespace
{
// The only state a handler touches: lock-free atomics are safe there, locks and allocation not.
std::atomic<int> pendingSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "a signal handler may only use lock-free atomics");

// Windows has no SIGHUP; a closed console does not reach a windowed application there anyway.
constexpr int handledSignals[] = {
    SIGTERM,
    SIGINT,
#ifdef SIGHUP
    SIGHUP,
#endif
};

using Handler = void (*) (int);
Handler previousHandlers[std::size (handledSignals)] {};
bool installed = false;

extern "C"
{
    static void storeQuitSignal (int signalNumber)
    {
        pendingSignal.store (signalNumber);

        // Resetting the handler of the signal being handled is allowed here; a repeat of the
        // signal then ends the program even if quitting hangs.
        std::signal (signalNumber, SIG_DFL);
    }
}
} // namespace

QuitOnSignals::QuitOnSignals (std::function<void()> onSignal)
    : callback (std::move (onSignal))
{
    // The handlers are process-wide, so a second instance would take them from the first.
    jassert (! installed);
    installed = true;
    pendingSignal.store (0);

    for (size_t i = 0; i < std::size (handledSignals); ++i)
        previousHandlers[i] = std::signal (handledSignals[i], storeQuitSignal);

    startTimer (checkIntervalMs);
}

QuitOnSignals::~QuitOnSignals()
{
    stopTimer();

    for (size_t i = 0; i < std::size (handledSignals); ++i)
        if (previousHandlers[i] != SIG_ERR)
            std::signal (handledSignals[i], previousHandlers[i]);

    installed = false;
}

void QuitOnSignals::timerCallback()
{
    if (pendingSignal.exchange (0) != 0 && callback != nullptr)
        callback();
}
