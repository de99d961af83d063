/*
 * Backs urid:map and urid:unmap with one list of URIs. Each callback's handle is this object, so a
 * table must stay where it was built. An unknown URI is appended and takes the next ID.
 */
#include "Urids.h"

namespace lv2probe
{
UridTable::UridTable()
{
    map.handle = this;
    map.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridTable*> (handle)->idFor (uri); };
    unmap.handle = this;
    unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    { return static_cast<UridTable*> (handle)->uriFor (urid); };
}

LV2_URID UridTable::idFor (const char* uri)
{
    for (size_t i = 0; i < uris.size(); ++i)
        if (uris[i] == uri)
            return static_cast<LV2_URID> (i + 1);

    uris.emplace_back (uri);
    return static_cast<LV2_URID> (uris.size());
}

// URID 0, and any past the end of the list, unmap to nullptr.
const char* UridTable::uriFor (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }
} // namespace lv2probe
