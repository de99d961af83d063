#pragma once

// The host features, the same for every plug-in so that their timings compare: urid map and
// unmap, log, options with the block lengths and the rate, bounded, fixed and power-of-two block
// lengths, and a synchronous worker.

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <array>
#include <cstdint>
#include <vector>

namespace lv2bench
{
/** The URID of a URI in the host's one table (mapping it on first use). */
LV2_URID urid (const char* uri);

/** The worker of one instance: work runs at once, inside schedule(); the responses are
    delivered after the block, as a host's worker thread would hand them back. */
struct Worker
{
    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;
    std::vector<std::vector<unsigned char>> responses;

    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle self, uint32_t size, const void* data);
    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle self, uint32_t size, const void* data);

    /** Hands the block's responses to the plug-in, then ends its run. */
    void deliver();
};

/** The features offered to every instance but the worker's, which is per instance. The features
    point into this object, so it stays where it was made. */
class HostFeatures
{
public:
    HostFeatures (uint32_t blockSize, double rate);
    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    /** Fails if the plug-in requires a feature this host does not offer. */
    void checkRequired (const LilvPlugin* plugin) const;

    /** The null-terminated list for lilv_plugin_instantiate, with this instance's worker. */
    std::array<const LV2_Feature*, 9> forInstance (const LV2_Feature& schedule) const;

    LV2_URID_Map* uridMap() { return &map; }

private:
    LV2_URID_Map map;
    LV2_URID_Unmap unmap;
    LV2_Log_Log log;
    int32_t blockLength;
    int32_t sequenceSize = 65536;
    float sampleRate;
    std::array<LV2_Options_Option, 6> hostOptions;
    bool powerOfTwo;
    LV2_Feature mapFeature, unmapFeature, logFeature, optionsFeature, boundedFeature, fixedFeature, powerOfTwoFeature;
};
} // namespace lv2bench
