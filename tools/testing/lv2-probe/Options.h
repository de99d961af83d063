#pragma once

// The command line and the one way this tool reports an error, kept apart so that every other
// file can fail with the same message format and exit code.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lv2probe
{
/** What the command line asks for. */
struct Options
{
    std::string bundle, uri;
    double sampleRate = 48000.0;
    int32_t blockSize = 512;
    std::vector<std::pair<std::string, float>> settings;
    bool applyPresets = false;
};

/** Reads the arguments into options; returns what is wrong with them, or nothing. */
std::string parseArguments (int argc, char* argv[], Options& options);

/** Prints "velunora-lv2-probe: error: MESSAGE" on stderr and returns the exit code, 1. */
int fail (const std::string& message);
} // namespace lv2probe
