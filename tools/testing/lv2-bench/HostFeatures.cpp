/*
 * Implements the host side that every instance shares: a process-wide URI table behind the urid
 * map and unmap, a log that prints to stderr, the option list with block length, sequence size and
 * rate, and a worker that runs work synchronously. HostFeatures builds feature structs that point
 * at its own members. checkRequired compares a plug-in's required features with the ones
 * forInstance hands out. Worker collects responses during a block until deliver passes them back.
 */
#include "HostFeatures.h"

#include "Options.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <string>

namespace lv2bench
{
namespace
{
    // A growing table, URID = index + 1.
    std::vector<std::string> uriTable;

    // Linear search, so each lookup costs time in proportion to the table size. A new URI is
    // appended and gets the new size as its URID, so the first URI mapped is 1 and 0 is never
    // handed out. The handle is ignored, so every map in the process shares this one table.
    LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
    {
        for (size_t i = 0; i < uriTable.size(); ++i)
            if (uriTable[i] == uri)
                return static_cast<LV2_URID> (i + 1);

        uriTable.emplace_back (uri);
        return static_cast<LV2_URID> (uriTable.size());
    }

    const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID id)
    {
        // URID n is element n - 1; 0 and anything past the end give null.
        return id > 0 && id <= uriTable.size() ? uriTable[id - 1].c_str() : nullptr;
    }

    // The message type is ignored: errors, warnings and notes alike go to stderr exactly as
    // formatted.
    int logPrint (LV2_Log_Handle, LV2_URID, const char* format, va_list args)
    {
        return std::vfprintf (stderr, format, args);
    }

    // Packs the variadic arguments so that printf-style and vprintf-style logging share one path.
    int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start (args, format);
        const auto written = logPrint (handle, type, format, args);
        va_end (args);
        return written;
    }
} // namespace

// Uses the same global table as the plug-ins' map calls, so URIDs obtained here match theirs.
LV2_URID urid (const char* uri) { return mapUri (nullptr, uri); }

// Copies the bytes, since the plug-in's data need only live for this call. The copies wait in
// responses until deliver().
LV2_Worker_Status Worker::respond (LV2_Worker_Respond_Handle self, uint32_t size, const void* data)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    static_cast<Worker*> (self)->responses.emplace_back (bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// The plug-in's work callback runs at once on the calling thread, inside run(). Without a worker
// interface the request fails with LV2_WORKER_ERR_UNKNOWN.
LV2_Worker_Status Worker::schedule (LV2_Worker_Schedule_Handle self, uint32_t size, const void* data)
{
    auto* worker = static_cast<Worker*> (self);
    return worker->interface != nullptr ? worker->interface->work (worker->handle, respond, worker, size, data)
                                        : LV2_WORKER_ERR_UNKNOWN;
}

// Every response is delivered before end_run. The list is then emptied, so each response is
// delivered only once.
void Worker::deliver()
{
    if (interface == nullptr)
        return;

    for (const auto& response : responses)
        interface->work_response (handle, static_cast<uint32_t> (response.size()), response.data());

    responses.clear();

    if (interface->end_run != nullptr)
        interface->end_run (handle);
}

// powerOfTwo checks whether clearing the lowest set bit leaves zero: 512 & 511 = 0, but 480 & 479
// = 448. Zero would also pass, but parse rejects a zero block size.
HostFeatures::HostFeatures (uint32_t blockSize, double rate)
    : map { nullptr, mapUri }
    , unmap { nullptr, unmapUri }
    , log { nullptr, logPrintf, logPrint }
    , blockLength (static_cast<int32_t> (blockSize))
    , sampleRate (static_cast<float> (rate))
    , powerOfTwo ((blockSize & (blockSize - 1)) == 0)
    , mapFeature { LV2_URID__map, &map }
    , unmapFeature { LV2_URID__unmap, &unmap }
    , logFeature { LV2_LOG__log, &log }
    , optionsFeature { LV2_OPTIONS__options, hostOptions.data() }
    , boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr }
    , fixedFeature { LV2_BUF_SIZE__fixedBlockLength, nullptr }
    , powerOfTwoFeature { LV2_BUF_SIZE__powerOf2BlockLength, nullptr }
{
    // The URIs are mapped in this order, the order the plug-ins have always seen.
    const auto atomInt = urid (LV2_ATOM__Int), atomFloat = urid (LV2_ATOM__Float);
    // Min, max and nominal all point at the same blockLength because every block has the same
    // length. The all-zero entry ends the list. The values point into this object, which is why it
    // cannot be copied.
    hostOptions = { {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    } };
}

// Each required feature URI must be one that forInstance offers. When the block size is not a
// power of two, the power-of-two entry is an empty string, which no URI equals.
void HostFeatures::checkRequired (const LilvPlugin* plugin) const
{
    auto* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, it, required)
    {
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, it));
        const char* offered[] = { LV2_URID__map, LV2_URID__unmap, LV2_LOG__log, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength, LV2_BUF_SIZE__fixedBlockLength, LV2_WORKER__schedule, powerOfTwo ? LV2_BUF_SIZE__powerOf2BlockLength : "" };

        if (std::none_of (std::begin (offered), std::end (offered), [&] (const char* f)
                          { return feature == f; }))
            fail ("plug-in requires <" + feature + ">, which this host does not offer");
    }
    lilv_nodes_free (required);
}

// Nine slots: eight features and a terminating null. When the power-of-two feature is withheld,
// its slot is null, so the list ends there.
std::array<const LV2_Feature*, 9> HostFeatures::forInstance (const LV2_Feature& schedule) const
{
    return { &mapFeature, &unmapFeature, &logFeature, &optionsFeature, &boundedFeature, &fixedFeature, &schedule, powerOfTwo ? &powerOfTwoFeature : nullptr, nullptr };
}
} // namespace lv2bench
