#pragma once

// One instance of the plug-in as a bare host runs it: the features the framework's wrapper
// requires, every port connected to a buffer owned here, single blocks of silence with patch
// messages on the atom input, what each block's notify output said, and the state interface.

#include "Options.h"
#include "Urids.h"

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lv2probe
{
/** One LV2 instance with its ports connected to buffers owned here. */
class Host
{
public:
    Host (LilvWorld* worldIn, const LilvPlugin* pluginIn, UridTable& uridsIn, const Options& optionsIn);
    ~Host();

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    bool isValid() const { return instance != nullptr && ! atomIn.empty() && ! atomOut.empty(); }

    /** What one block's notify output said, as a JSON object. */
    struct Block
    {
        std::string json;
        int sets = 0;
    };

    /** Runs one block of silence with the given input messages and reports the output's. */
    Block run (const std::string& name, const std::vector<std::pair<LV2_URID, float>>& sets, bool withGet);

    LilvState* saveState();
    void restoreState (const LilvState* state);

private:
    LilvWorld* world;
    const LilvPlugin* plugin;
    UridTable& urids;
    Options options;

    int32_t minBlock = 1;
    int32_t sequenceSize;
    std::vector<LV2_Options_Option> optionList;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    LilvInstance* instance = nullptr;
    std::vector<float> controlValues;
    std::vector<std::vector<float>> audio;
    std::vector<uint64_t> atomIn, atomOut; // 64-bit words keep the atoms aligned
    size_t latencyPort = static_cast<size_t> (-1);
};
} // namespace lv2probe
