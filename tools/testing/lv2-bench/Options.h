#pragma once

// The command line and the one way this tool stops on an error, kept apart so that every other
// file can fail with the same message format and exit code.

#include <cstdint>
#include <string>
#include <vector>

namespace lv2bench
{
/** Prints "velunora-lv2-bench: MESSAGE" on stderr and exits with 1 (usage errors included). */
[[noreturn]] void fail (const std::string& message);

/** One sym=val from the command line. */
struct Setting
{
    std::string name;
    float value = 0.0f;
};

/** What the command line asks for. */
struct Options
{
    uint32_t blockSize = 512;
    uint32_t channels = 2;
    double rate = 48000.0;
    bool flushDenormals = true;
    bool copyOnly = false;
    std::string input, output, uri, preset;
    std::vector<Setting> settings;
};

/** Reads the arguments, failing with the usage line on anything it cannot follow. */
Options parse (int argc, char** argv);
} // namespace lv2bench
