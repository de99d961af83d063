#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Turns the signals that ask a program to end (SIGTERM from a logout or a service manager,
    SIGINT from Ctrl+C, SIGHUP from a closed terminal, where the system has it) into a call on the
    message thread, so the application can quit the way its own menu does and keep what the user
    did, instead of dying on the spot.

    The handler only stores the signal's number in a lock-free atomic, which is safe in a signal
    handler; a timer on the message thread looks at it ten times a second. The handler also puts
    back the signal's default action, so the same signal sent a second time ends a program that
    fails to quit. While an instance lives it owns these signals; it gives the previous handlers
    back when it goes. */
class QuitOnSignals : private juce::Timer
{
public:
    static constexpr int checkIntervalMs = 100;

    /** Installs the handlers; onSignal runs on the message thread after one of the signals. */
    explicit QuitOnSignals (std::function<void()> onSignal);
    ~QuitOnSignals() override;

    QuitOnSignals (const QuitOnSignals&) = delete;
    QuitOnSignals& operator= (const QuitOnSignals&) = delete;

private:
    void timerCallback() override;

    std::function<void()> callback;
};
