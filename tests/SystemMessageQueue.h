#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own message pump on Linux (what its dispatch loop calls), declared here so a
// test can deliver asynchronous messages without starting a modal loop. JUCE 8 moved it into
// its detail namespace.
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using detail::dispatchNextMessageOnSystemQueue;
#else
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#endif
} // namespace juce
