#pragma once

// What both fuzz targets need around the code under test.
#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FuzzSupport
{
/** The one harness of a target, built on first use and never destroyed: the framework's own
    shutdown runs from static destructors at exit, and a harness torn down among them would shut
    the framework down twice. */
template <typename Harness>
Harness& harness()
{
    static auto* instance = new Harness();
    return *instance;
}

/** The framework compares empty blocks with a null memcmp; compare sizes first. */
inline bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

/** A broken promise aborts, which the fuzzer reports with the input that caused it. */
inline void requireImpl (bool condition, const char* text)
{
    if (! condition)
    {
        std::fprintf (stderr, "broken: %s\n", text);
        std::abort();
    }
}
} // namespace FuzzSupport

#define require(condition) FuzzSupport::requireImpl ((condition), #condition)
