#pragma once

// sym=val settings and the messages that carry them. A setting names a control port or, failing
// that, a patch:writable parameter; the framework's LV2 wrapper has only the latter, set by
// patch:Set messages, so both kinds of plug-in are set up before the first block is timed.

#include "Options.h"
#include "Ports.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <vector>

namespace lv2bench
{
/** A parameter value to send in a patch:Set message, in the parameter's own atom type. */
struct PatchValue
{
    LV2_URID property = 0;
    LV2_URID type = 0;
    float value = 0.0f;
};

/** Sets each setting's control port (by symbol) in `ports`, or else returns it as a message for
    the patch:writable parameter whose URI is the name or ends in ":name", "#name" or "/name".
    Fails on a name that is neither. */
std::vector<PatchValue> applySettings (LilvWorld* world, const LilvNode* pluginUri, const std::vector<Setting>& settings, std::vector<Port>& ports);

/** Fills the atom ports every block: an input carries an empty sequence, with the patch:Set
    messages in the first block only; an output is handed over with its whole capacity. */
class AtomMessages
{
public:
    AtomMessages (LV2_URID_Map* map, std::vector<PatchValue> values);

    void writeInput (uint64_t* buffer, uint32_t capacity, bool firstBlock);
    void prepareOutput (uint64_t* buffer, uint32_t capacity) const;

private:
    std::vector<PatchValue> patchValues;
    LV2_Atom_Forge forge;
    LV2_URID patchSet, patchProperty, patchValue, atomInt, atomDouble, atomBool, atomChunk;
};
} // namespace lv2bench
