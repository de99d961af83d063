#pragma once

// The plug-in instances and the buffers their ports are connected to. A plug-in with one audio
// output runs one instance per input channel, the way a host runs a mono effect on a stereo
// track; otherwise one instance takes the file's channels on its audio inputs in order. All
// buffers are made here, before the timed loop, so a block only copies samples in and out.

#include "HostFeatures.h"
#include "Options.h"
#include "PortSettings.h"
#include "Ports.h"
#include "RawAudio.h"

#include <lilv/lilv.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lv2bench
{
class Instances
{
public:
    /** Instantiates and connects every instance; fails if the plug-in cannot be instantiated. */
    Instances (const LilvPlugin* plugin, const HostFeatures& host, const PortLayout& layout, const Options& options, size_t numBlocks);
    Instances (const Instances&) = delete;
    Instances& operator= (const Instances&) = delete;

    /** Restores a state (a preset's) into every instance, as a host applies a preset before it
        starts processing. */
    void restore (const LilvState* state);

    void activate();

    /** Feeds block b of the input to every instance, runs it, and keeps its output and latency. */
    void runBlock (size_t b, const Rows& input, AtomMessages& messages);

    /** Deactivates and frees the instances (the output and the latency stay). Not left to a
        destructor: an instance that was never activated must not be deactivated. */
    void release();

    /** The output rows: each instance's audio outputs in turn, padded to whole blocks. */
    const Rows& output() const { return outputRows; }

    /** The latency the first instance last reported, in frames (0 without a latency port). */
    int latency() const { return reportedLatency; }

private:
    const std::vector<Port>& ports;
    const uint32_t numPorts, numAudioOut, blockSize;
    std::vector<LilvInstance*> instances;
    std::vector<Worker> workers;
    std::vector<LV2_Worker_Schedule> schedules;
    std::vector<std::vector<float>> controls;
    std::vector<std::vector<std::vector<float>>> audio;
    std::vector<std::vector<std::vector<uint64_t>>> atoms;
    std::vector<std::vector<int>> sources; // per instance, the file channel of each audio input (-1: silence)
    std::vector<float> silence;
    Rows outputRows;
    int reportedLatency = 0;

    void connect (uint32_t k);
    void chooseSources (uint32_t channels);
};
} // namespace lv2bench
