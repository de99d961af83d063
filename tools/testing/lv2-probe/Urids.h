#pragma once

// The host's URIDs: one table behind urid:map and urid:unmap, shared by the instances and by the
// state that is saved from one and restored into the other, so that a URID means the same URI in
// both.

#include <lv2/urid/urid.h>

#include <string>
#include <vector>

namespace lv2probe
{
/** urid:map and urid:unmap over one table; the index plus one is the URID. */
class UridTable
{
public:
    UridTable();

    LV2_URID idFor (const char* uri);
    const char* uriFor (LV2_URID urid) const;

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::vector<std::string> uris;
};
} // namespace lv2probe
