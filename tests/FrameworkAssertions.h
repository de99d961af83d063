#pragma once

#include <juce_core/juce_core.h>

/** Every framework assertion fails the running test (see TestMain.cpp), except inside an
    ExpectedFrameworkAssertions scope naming the framework source file it comes from. There it is
    counted instead, for a test that provokes it on purpose and checks that it came. */
class ExpectedFrameworkAssertions
{
public:
    explicit ExpectedFrameworkAssertions (const char* sourceFile)
        : file (sourceFile), previous (current()) { current() = this; }
    ~ExpectedFrameworkAssertions() { current() = previous; }

    ExpectedFrameworkAssertions (const ExpectedFrameworkAssertions&) = delete;
    ExpectedFrameworkAssertions& operator= (const ExpectedFrameworkAssertions&) = delete;

    int count() const noexcept { return seen; }

    /** True when the message is an assertion an open scope expects (and counts it there). */
    static bool absorbs (const juce::String& message)
    {
        for (auto* scope = current(); scope != nullptr; scope = scope->previous)
        {
            if (message.contains (scope->file))
            {
                ++scope->seen;
                return true;
            }
        }
        return false;
    }

private:
    static ExpectedFrameworkAssertions*& current()
    {
        static thread_local ExpectedFrameworkAssertions* innermost = nullptr;
        return innermost;
    }

    juce::String file;
    ExpectedFrameworkAssertions* previous;
    int seen = 0;
};
