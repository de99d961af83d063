#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> cancelRequested { false };

extern "C" void requestCancel (int) { cancelRequested.store (true); }
} // namespace

int main (int argc, char* argv[])
{
    std::signal (SIGINT, requestCancel);
    std::signal (SIGTERM, requestCancel);
#ifdef SIGHUP // a closed terminal; Windows has no such signal
    std::signal (SIGHUP, requestCancel);
#endif

    const std::vector<std::string> arguments (argv + 1, argv + argc);

    // The processor's parameter state needs the framework's message machinery.
    juce::ScopedJuceInitialiser_GUI framework;
    return RenderCommand::run (arguments, std::cout, std::cerr, cancelRequested, isatty (STDERR_FILENO) == 1);
}
