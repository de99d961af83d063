#include "FrameworkAssertions.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
/** Turns every framework assertion (logged even in optimised builds) into a test failure, but for
    the ones a test expects. */
class FailOnAssertionLogger : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("JUCE Assertion failure") && ! ExpectedFrameworkAssertions::absorbs (message))
            ADD_FAILURE() << message;
    }
};
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        // The parameter state is a timer, so the message machinery must exist; it is torn
        // down before exit so the framework's leak checks stay quiet.
        juce::ScopedJuceInitialiser_GUI framework;
        FailOnAssertionLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        result = RUN_ALL_TESTS();
        juce::Logger::setCurrentLogger (nullptr);
    }
    return result;
}
