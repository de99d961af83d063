// velunora-lv2-bench: a small offline LV2 host that times one plug-in on a file.
//
// Why a host of our own: the command-line LV2 hosts Debian ships cannot time every plug-in the
// same way. lv2apply runs one frame per run() call and offers no host features; lv2file offers
// neither buf-size#boundedBlockLength, which the framework's LV2 wrapper requires, nor parameter
// messages, which are the only way to set the wrapper's parameters. This host offers the same
// features to every plug-in (urid map and unmap, log, options with the block lengths and the
// rate, bounded, fixed and power-of-two block lengths, a synchronous worker), reads the whole
// input into memory, runs the plug-in in fixed blocks like a DAW's audio thread (flush-to-zero and
// denormals-are-zero on), times only the run() loop, then writes the output.
//
// Usage:
//   velunora-lv2-bench [-b FRAMES] [-c CHANNELS] [-r RATE] [--no-ftz] -i IN.f32 [-o OUT.f32] URI [sym=val ...]
//   velunora-lv2-bench --copy [-b FRAMES] [-c CHANNELS] [-r RATE] -i IN.f32 [-o OUT.f32]
//
// IN and OUT are raw interleaved 32-bit floats (sox: -t f32). sym=val sets the control input
// port of that symbol; failing that, the patch:writable parameter whose URI is sym or ends in
// ":sym", "#sym" or "/sym", sent as a patch:Set message in the first block. Plug-ins with one
// audio output run one instance per input channel (extra inputs, such as a side chain, get
// silence); otherwise the audio inputs take the file's channels in order.
//
// Prints one line: cpu_s (process CPU time of the run() loop), wall_s, max_block_us (slowest block
// after the first), latency (frames, from the latency port), rtf (audio seconds / cpu_s).

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{
[[noreturn]] void fail (const std::string& message)
{
    // Every error path ends here: the message goes to stderr with the tool's prefix and the
    // process exits with status 1 at once, so nothing opened so far (files, the lilv world,
    // instances) is closed or freed first.
    std::fprintf (stderr, "velunora-lv2-bench: %s\n", message.c_str());
    std::exit (1);
}

double seconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    // Folds the two timespec fields into one count of seconds, so the differences taken in
    // timeBlocks are plain subtractions.
    return static_cast<double> (now.tv_sec) + 1.0e-9 * static_cast<double> (now.tv_nsec);
}

// ---- URID map: a growing table, URID = index + 1 ----------------------------------------------
std::vector<std::string> uriTable;

// Searches the table in a straight line, so mapping the same URI twice yields the same URID. New
// URIs are appended and get their 1-based position, which means 0 is never handed out; LV2
// reserves 0 as "no URID".
LV2_URID mapUri (LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 0; i < uriTable.size(); ++i)
        if (uriTable[i] == uri)
            return static_cast<LV2_URID> (i + 1);

    uriTable.emplace_back (uri);
    return static_cast<LV2_URID> (uriTable.size());
}

const char* unmapUri (LV2_URID_Unmap_Handle, LV2_URID urid)
{
    // Any URID that this table never issued, 0 included, unmaps to nullptr instead of indexing
    // past the table.
    return urid > 0 && urid <= uriTable.size() ? uriTable[urid - 1].c_str() : nullptr;
}

// Host-side shorthand that writes into the same table the plug-ins use, so the URIDs the host
// forges into messages and options match the ones the plug-in maps.
LV2_URID urid (const char* uri) { return mapUri (nullptr, uri); }

int logPrint (LV2_Log_Handle, LV2_URID, const char* format, va_list args)
{
    // The log type URID is ignored; errors, warnings and notes all go to stderr unchanged.
    return std::vfprintf (stderr, format, args);
}

int logPrintf (LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start (args, format);
    // Gathers the variadic arguments into a va_list so both of the log feature's entry points
    // share one printing path.
    const auto written = logPrint (handle, type, format, args);
    va_end (args);
    return written;
}

// ---- Worker: work runs at once, responses are delivered after the block ------------------------
struct Worker
{
    // Null when the plug-in offers no worker interface. In that case schedule reports an error and
    // deliver does nothing.
    const LV2_Worker_Interface* interface = nullptr;
    LV2_Handle handle = nullptr;
    // Copies of every response the plug-in's work call produced during the current block, kept
    // until deliver hands them back.
    std::vector<std::vector<unsigned char>> responses;

    static LV2_Worker_Status respond (LV2_Worker_Respond_Handle self, uint32_t size, const void* data)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);
        // The data pointer is only valid during this call, so the bytes are copied into a vector
        // of their own.
        static_cast<Worker*> (self)->responses.emplace_back (bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    static LV2_Worker_Status schedule (LV2_Worker_Schedule_Handle self, uint32_t size, const void* data)
    {
        auto* worker = static_cast<Worker*> (self);
        // The work runs synchronously, inside the plug-in's run() call. Its cost is therefore
        // counted in the block that scheduled it.
        return worker->interface != nullptr ? worker->interface->work (worker->handle, respond, worker, size, data)
                                            : LV2_WORKER_ERR_UNKNOWN;
    }

    void deliver()
    {
        if (interface == nullptr)
            return;

        // Responses go back in the order they were produced. This happens after run() returns, as
        // the worker extension requires.
        for (const auto& response : responses)
            interface->work_response (handle, static_cast<uint32_t> (response.size()), response.data());

        // Cleared before end_run, so a response produced by a later block is never delivered
        // twice.
        responses.clear();

        if (interface->end_run != nullptr)
            interface->end_run (handle);
    }
};

// ---- Ports -------------------------------------------------------------------------------------
enum class Kind
{
    // CV ports are also classed as audioIn or audioOut and get audio-sized buffers.
    audioIn,
    audioOut,
    controlIn,
    controlOut,
    atomIn,
    atomOut,
    // Used for optional ports of a type this host does not handle; these are connected to nullptr.
    unused
};

struct Port
{
    Kind kind = Kind::unused;
    std::string symbol;
    // The control value connected at instantiation: the port's default, then its minimum, then 0,
    // possibly overridden by a sym=val argument.
    float value = 0.0f;
    bool reportsLatency = false;
    // Starts at 64 KiB and is only ever raised, by the port's resize-port minimumSize.
    uint32_t atomCapacity = 65536;
};

struct Setting
{
    std::string name;
    float value = 0.0f;
};

struct PatchValue
{
    LV2_URID property = 0;
    // URID of the parameter's declared range. It selects how the value is forged (Int, Double,
    // Bool, otherwise Float).
    LV2_URID type = 0;
    float value = 0.0f;
};

struct Options
{
    // These defaults apply when -b, -c or -r are not given. Zero for the block size or channel
    // count is rejected after parsing.
    uint32_t blockSize = 512;
    uint32_t channels = 2;
    double rate = 48000.0;
    bool flushDenormals = true;
    bool copyOnly = false;
    std::string input, output, uri;
    std::vector<Setting> settings;
};

Options parse (int argc, char** argv)
{
    Options options;
    const auto usage = "usage: velunora-lv2-bench [-b FRAMES] [-c CHANNELS] [-r RATE] [--no-ftz] -i IN.f32 [-o OUT.f32] "
                       "(URI [sym=val ...] | --copy)";

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Consumes the flag's value. When the flag is the last argument, the usage text is printed
        // and the tool exits.
        const auto next = [&]() -> std::string
        {
            if (i + 1 >= argc)
                fail (usage);
            return argv[++i];
        };

        if (arg == "-b")
            options.blockSize = static_cast<uint32_t> (std::stoul (next()));
        else if (arg == "-c")
            options.channels = static_cast<uint32_t> (std::stoul (next()));
        else if (arg == "-r")
            options.rate = std::stod (next());
        else if (arg == "-i")
            options.input = next();
        else if (arg == "-o")
            options.output = next();
        else if (arg == "--no-ftz")
            options.flushDenormals = false;
        else if (arg == "--copy")
            options.copyOnly = true;
        else if (! options.uri.empty() && arg.find ('=') != std::string::npos)
            options.settings.push_back ({ arg.substr (0, arg.find ('=')), std::stof (arg.substr (arg.find ('=') + 1)) });
        else if (options.uri.empty() && arg[0] != '-')
            options.uri = arg;
        else
            fail ("bad argument '" + arg + "'\n" + usage);
    }

    // Exactly one of URI and --copy must be present. With both, uri.empty() is false and copyOnly
    // is true, which is unequal, so parsing fails. With neither, it fails the same way.
    if (options.input.empty() || options.blockSize == 0 || options.channels == 0 || (options.uri.empty() != options.copyOnly))
        fail (usage);

    return options;
}

/** The whole file, one padded row per channel (room for whole blocks). */
std::vector<std::vector<float>> readRaw (const std::string& path, uint32_t channels, uint32_t blockSize, size_t& frames)
{
    auto* file = std::fopen (path.c_str(), "rb");

    if (file == nullptr)
        fail ("cannot open " + path);

    std::vector<float> interleaved;
    float chunk[4096];
    size_t got = 0;

    // Reads in chunks of 4096 floats until fread returns 0, so the whole file ends up in memory
    // before any block runs.
    while ((got = std::fread (chunk, sizeof (float), 4096, file)) > 0)
        interleaved.insert (interleaved.end(), chunk, chunk + got);

    std::fclose (file);
    // A trailing partial frame is dropped. With 7 floats and 2 channels, frames is 3 and the last
    // float is ignored.
    frames = interleaved.size() / channels;
    // Rounds up to whole blocks. For example, 1000 frames with 512-frame blocks gives 1024, and
    // the extra 24 frames stay zero so the last block is padded with silence.
    const auto padded = (frames + blockSize - 1) / blockSize * blockSize;
    std::vector<std::vector<float>> rows (channels, std::vector<float> (padded, 0.0f));

    for (size_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            rows[c][f] = interleaved[f * channels + c];

    return rows;
}

void writeRaw (const std::string& path, const std::vector<std::vector<float>>& rows, size_t frames)
{
    auto* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        fail ("cannot write " + path);

    // Only the real frames are written, so the block padding never reaches the output file.
    std::vector<float> interleaved (frames * rows.size());

    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < rows.size(); ++c)
            interleaved[f * rows.size() + c] = rows[c][f];

    std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), file);
    std::fclose (file);
}

struct Timing
{
    // All three are in seconds. slowestBlock is wall time, converted to microseconds only when
    // printed.
    double cpu = 0.0, wall = 0.0, slowestBlock = 0.0;
};

/** Runs `block` for every block index, timing the loop; block 0 is left out of the slowest
    block because it includes the plug-in's lazy set-up. */
template <typename Block>
Timing timeBlocks (size_t numBlocks, Block&& block)
{
    Timing timing;
    // Both clocks are read once around the whole loop. The CPU clock counts every thread of the
    // process, including any the plug-in starts.
    const auto cpu0 = seconds (CLOCK_PROCESS_CPUTIME_ID);
    const auto wall0 = seconds (CLOCK_MONOTONIC);

    for (size_t b = 0; b < numBlocks; ++b)
    {
        // Each block also gets its own wall time, which feeds max_block_us.
        const auto t0 = seconds (CLOCK_MONOTONIC);
        block (b);
        const auto dt = seconds (CLOCK_MONOTONIC) - t0;

        if (b > 0)
            timing.slowestBlock = std::max (timing.slowestBlock, dt);
    }

    timing.cpu = seconds (CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    timing.wall = seconds (CLOCK_MONOTONIC) - wall0;
    return timing;
}

void report (const std::string& uri, const Options& options, size_t frames, const Timing& timing, int latency)
{
    // rtf is audio seconds divided by CPU seconds. For example, 10 s of audio processed in 0.5
    // cpu_s prints 20.0. A CPU time of 0, as with an empty input that runs no blocks, prints 0
    // instead of dividing by zero.
    const auto audioSeconds = static_cast<double> (frames) / options.rate;
    std::printf ("uri=%s block=%u frames=%zu cpu_s=%.4f wall_s=%.4f max_block_us=%.1f latency=%d rtf=%.1f\n", uri.c_str(), options.blockSize, frames, timing.cpu, timing.wall, 1.0e6 * timing.slowestBlock, latency, timing.cpu > 0.0 ? audioSeconds / timing.cpu : 0.0);
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    const auto bs = options.blockSize;
    size_t frames = 0;
    const auto input = readRaw (options.input, options.channels, bs, frames);
    // The number of blocks, rounded up. This matches the padding readRaw gave each row, so every
    // block reads a full bs frames.
    const auto numBlocks = (frames + bs - 1) / bs;
    // One block of zeros, copied into audio inputs that have no file channel.
    const std::vector<float> silence (bs, 0.0f);

#if defined(__SSE__)
    // As a DAW's audio thread does.
    if (options.flushDenormals)
        _mm_setcsr (_mm_getcsr() | 0x8040);
#endif

    // Baseline mode: times only a memcpy with the same block layout and reporting, with no LV2
    // world loaded.
    if (options.copyOnly)
    {
        auto output = input;
        const auto timing = timeBlocks (numBlocks, [&] (size_t b)
                                        {
                                            for (size_t c = 0; c < input.size(); ++c)
                                                std::memcpy (output[c].data() + b * bs, input[c].data() + b * bs, bs * sizeof (float)); });

        if (! options.output.empty())
            writeRaw (options.output, output, frames);

        report ("copy", options, frames, timing, 0);
        return 0;
    }

    auto* world = lilv_world_new();
    // Loads every bundle lilv finds, honouring LV2_PATH, which the not-found message points to.
    lilv_world_load_all (world);
    // Each node made here is freed in the list at the end of main.
    const auto node = [world] (const char* uri)
    { return lilv_new_uri (world, uri); };
    auto* pluginUri = node (options.uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);

    if (plugin == nullptr)
        fail ("plug-in <" + options.uri + "> not found (LV2_PATH?)");

    // ---- Host features, the same for every plug-in ----
    LV2_URID_Map map { nullptr, mapUri };
    LV2_URID_Unmap unmap { nullptr, unmapUri };
    LV2_Log_Log log { nullptr, logPrintf, logPrint };
    // The same value is offered as minimum, maximum and nominal block length, which together with
    // fixedBlockLength tells the plug-in that every run() gets exactly bs frames.
    auto blockLength = static_cast<int32_t> (bs);
    int32_t sequenceSize = 65536;
    auto sampleRate = static_cast<float> (options.rate);
    const auto atomInt = urid (LV2_ATOM__Int), atomFloat = urid (LV2_ATOM__Float);
    // The all-zero entry terminates the list. The value pointers refer to locals of main, which
    // stay alive until the instances are freed.
    LV2_Options_Option hostOptions[] = {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), atomInt, &blockLength },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), atomInt, &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    // Needs bs to be nonzero, which parse guarantees. For example, 512 & 511 is 0, so true; 480 &
    // 479 is 448, so false.
    const bool powerOfTwo = (bs & (bs - 1)) == 0;
    LV2_Feature mapFeature { LV2_URID__map, &map }, unmapFeature { LV2_URID__unmap, &unmap }, logFeature { LV2_LOG__log, &log },
        optionsFeature { LV2_OPTIONS__options, hostOptions }, boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr },
        fixedFeature { LV2_BUF_SIZE__fixedBlockLength, nullptr }, powerOfTwoFeature { LV2_BUF_SIZE__powerOf2BlockLength, nullptr };

    auto* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, it, required)
    {
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, it));
        // When the block size is not a power of two, the empty string stands in for the
        // power-of-two feature, so a plug-in that requires it fails the check below.
        const char* offered[] = { LV2_URID__map, LV2_URID__unmap, LV2_LOG__log, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength, LV2_BUF_SIZE__fixedBlockLength, LV2_WORKER__schedule, powerOfTwo ? LV2_BUF_SIZE__powerOf2BlockLength : "" };

        // Fails on the first required feature that is not in the offered list, before any instance
        // is created.
        if (std::none_of (std::begin (offered), std::end (offered), [&] (const char* f)
                          { return feature == f; }))
            fail ("plug-in requires <" + feature + ">, which this host does not offer");
    }
    lilv_nodes_free (required);

    // ---- Ports ----
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<Port> ports (numPorts);
    std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
    // Entries the plug-in leaves unspecified come back as NaN, which the control setup below
    // checks for.
    lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());
    auto *inputClass = node (LV2_CORE__InputPort), *audioClass = node (LV2_CORE__AudioPort), *cvClass = node (LV2_CORE__CVPort),
         *controlClass = node (LV2_CORE__ControlPort), *atomClass = node (LV2_ATOM__AtomPort),
         *optional = node (LV2_CORE__connectionOptional), *reportsLatency = node (LV2_CORE__reportsLatency),
         *latencyDesignation = node (LV2_CORE__latency), *freeWheeling = node (LV2_CORE__freeWheeling),
         *designation = node (LV2_CORE__designation), *minimumSize = node (LV2_RESIZE_PORT__minimumSize);
    uint32_t numAudioIn = 0, numAudioOut = 0;

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        const bool isInput = lilv_port_is_a (plugin, port, inputClass);
        auto& info = ports[p];
        info.symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (lilv_port_is_a (plugin, port, audioClass) || lilv_port_is_a (plugin, port, cvClass))
        {
            info.kind = isInput ? Kind::audioIn : Kind::audioOut;
            // Counts audio ports per direction. numAudioOut later decides between one instance and
            // one per channel.
            ++(isInput ? numAudioIn : numAudioOut);
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            info.kind = isInput ? Kind::controlIn : Kind::controlOut;
            // Falls back from the default to the minimum to 0.0, skipping any value that is NaN.
            info.value = ! std::isnan (defaults[p]) ? defaults[p] : (! std::isnan (minimum[p]) ? minimum[p] : 0.0f);
            auto* designated = lilv_port_get (plugin, port, designation);
            // Only output control ports can report latency, either through the reportsLatency
            // property or through the latency designation.
            info.reportsLatency = ! isInput && (lilv_port_has_property (plugin, port, reportsLatency) || (designated != nullptr && lilv_node_equals (designated, latencyDesignation)));

            // Process as in real time, not faster than it.
            if (isInput && designated != nullptr && lilv_node_equals (designated, freeWheeling))
                info.value = 0.0f;

            lilv_node_free (designated);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            info.kind = isInput ? Kind::atomIn : Kind::atomOut;

            if (auto* size = lilv_port_get (plugin, port, minimumSize))
            {
                // The capacity only ever grows. A declared minimumSize smaller than 64 KiB leaves
                // 65536 in place.
                info.atomCapacity = std::max (info.atomCapacity, static_cast<uint32_t> (lilv_node_as_int (size)));
                lilv_node_free (size);
            }
        }
        else if (! lilv_port_has_property (plugin, port, optional))
        {
            // Ports of an unknown type are only allowed when marked connectionOptional. Those stay
            // Kind::unused.
            fail ("port " + info.symbol + " has a type this host does not support");
        }
    }

    // Checked after all ports are classified, so a plug-in with, say, only CV outputs still counts
    // as having audio outputs.
    if (numAudioIn == 0 || numAudioOut == 0)
        fail ("plug-in has no audio input or no audio output");

    // ---- sym=val: a control port of that symbol, else a patch:writable parameter ----
    std::vector<PatchValue> patchValues;
    auto* writableKey = node (LV2_PATCH__writable);
    // rdfs:range of a writable property gives its value type.
    auto* rangeKey = node ("http://www.w3.org/2000/01/rdf-schema#range");
    auto* writable = lilv_world_find_nodes (world, pluginUri, writableKey, nullptr);

    for (const auto& setting : options.settings)
    {
        bool found = false;

        // Every control input with that symbol is set, not only the first one.
        for (auto& port : ports)
        {
            if (port.kind == Kind::controlIn && port.symbol == setting.name)
            {
                port.value = setting.value;
                found = true;
            }
        }

        LILV_FOREACH (nodes, it, writable)
        {
            // A matching control port, or an earlier matching parameter, ends the search, so at
            // most one patch message is queued per setting.
            if (found)
                break;

            const auto* property = lilv_nodes_get (writable, it);
            const std::string uri = lilv_node_as_uri (property);
            const auto& name = setting.name;
            // Matches the whole URI, or a suffix that follows ':', '#' or '/'. For example, "gain"
            // matches "…#gain", but "ain" does not, because the character before it is 'g'.
            const bool matches = uri == name
                                 || (uri.size() > name.size() && uri.compare (uri.size() - name.size(), name.size(), name) == 0
                                     && std::strchr (":#/", uri[uri.size() - name.size() - 1]) != nullptr);

            if (! matches)
                continue;

            auto* range = lilv_world_get (world, property, rangeKey, nullptr);
            // Without a declared range, the value is sent as a Float.
            patchValues.push_back ({ urid (uri.c_str()), range != nullptr ? urid (lilv_node_as_uri (range)) : atomFloat, setting.value });
            lilv_node_free (range);
            found = true;
        }

        if (! found)
            fail ("no control port or parameter named '" + setting.name + "'");
    }

    lilv_nodes_free (writable);

    // ---- Instances: one per input channel for plug-ins with a single output ----
    const auto numInstances = numAudioOut == 1 && options.channels > 1 ? options.channels : 1u;
    std::vector<LilvInstance*> instances (numInstances);
    std::vector<Worker> workers (numInstances);
    std::vector<LV2_Worker_Schedule> schedules (numInstances);
    // These buffers are sized once, before any port is connected. Their data pointers are handed
    // to the plug-in and must not move afterwards.
    std::vector<std::vector<float>> controls (numInstances, std::vector<float> (numPorts, 0.0f));
    std::vector<std::vector<std::vector<float>>> audio (numInstances, std::vector<std::vector<float>> (numPorts));
    std::vector<std::vector<std::vector<uint64_t>>> atoms (numInstances, std::vector<std::vector<uint64_t>> (numPorts));

    for (uint32_t k = 0; k < numInstances; ++k)
    {
        // Points at workers[k], whose vector is not resized after this, so the handle stays valid
        // for the instance's lifetime.
        schedules[k] = { &workers[k], Worker::schedule };
        LV2_Feature scheduleFeature { LV2_WORKER__schedule, &schedules[k] };
        // When the power-of-two feature is not offered, its nullptr ends the array early, which is
        // harmless because it is the last feature.
        const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &logFeature, &optionsFeature, &boundedFeature, &fixedFeature, &scheduleFeature, powerOfTwo ? &powerOfTwoFeature : nullptr, nullptr };
        instances[k] = lilv_plugin_instantiate (plugin, options.rate, features);

        if (instances[k] == nullptr)
            fail ("cannot instantiate <" + options.uri + ">");

        workers[k].handle = lilv_instance_get_handle (instances[k]);
        // If the plug-in has no worker interface this stays null, and scheduled work is answered
        // with an error.
        workers[k].interface = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instances[k], LV2_WORKER__interface));

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            switch (ports[p].kind)
            {
                case Kind::controlIn:
                case Kind::controlOut:
                    controls[k][p] = ports[p].value;
                    lilv_instance_connect_port (instances[k], p, &controls[k][p]);
                    break;
                case Kind::audioIn:
                case Kind::audioOut:
                    audio[k][p].assign (bs, 0.0f);
                    lilv_instance_connect_port (instances[k], p, audio[k][p].data());
                    break;
                case Kind::atomIn:
                case Kind::atomOut:
                    // 64-bit words: atoms are 8-byte aligned.
                    atoms[k][p].assign ((ports[p].atomCapacity + sizeof (LV2_Atom)) / 8 + 1, 0);
                    lilv_instance_connect_port (instances[k], p, atoms[k][p].data());
                    break;
                case Kind::unused:
                    // Optional ports of an unhandled type are connected to nullptr, as
                    // connectionOptional allows.
                    lilv_instance_connect_port (instances[k], p, nullptr);
                    break;
            }
        }
    }

    // Which file channel each instance's audio inputs read (-1: silence), and the output rows.
    std::vector<std::vector<int>> sources (numInstances);

    for (uint32_t k = 0; k < numInstances; ++k)
    {
        int a = 0;

        for (const auto& port : ports)
        {
            if (port.kind != Kind::audioIn)
                continue;

            // With several instances, instance k's first audio input reads file channel k and any
            // further input reads silence. With one instance, input a reads channel a while a is
            // below the channel count. For example, inputs L, R and a side chain with -c 2 leave
            // the side chain silent.
            const auto channel = numInstances > 1 ? (a == 0 ? static_cast<int> (k) : -1) : (a < static_cast<int> (options.channels) ? a : -1);

            // The warning is printed only for instance 0, so it appears once per port rather than
            // once per instance.
            if (channel < 0 && k == 0)
                std::fprintf (stderr, "velunora-lv2-bench: input port '%s' is fed silence\n", port.symbol.c_str());

            sources[k].push_back (channel);
            ++a;
        }
    }

    // With several instances numAudioOut is 1, so there is one row per channel. Row k *
    // numAudioOut + o holds instance k's o-th audio output.
    std::vector<std::vector<float>> output (numInstances * numAudioOut, std::vector<float> (numBlocks * bs, 0.0f));
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    const auto patchSet = urid (LV2_PATCH__Set), patchProperty = urid (LV2_PATCH__property), patchValue = urid (LV2_PATCH__value);
    const auto atomDouble = urid (LV2_ATOM__Double), atomBool = urid (LV2_ATOM__Bool), atomChunk = urid (LV2_ATOM__Chunk);
    int latency = 0;

    // For each instance, in order: fill the inputs, prepare the atom ports, run, deliver worker
    // responses, then collect outputs and latency. All of this lies inside the timed loop.
    const auto runBlock = [&] (size_t b)
    {
        for (uint32_t k = 0; k < numInstances; ++k)
        {
            size_t a = 0;

            for (uint32_t p = 0; p < numPorts; ++p)
            {
                const auto& port = ports[p];

                if (port.kind == Kind::audioIn)
                {
                    const auto channel = sources[k][a++];
                    // The rows are padded to whole blocks, so the offset b * bs plus bs frames
                    // stays within each row.
                    std::memcpy (audio[k][p].data(), channel >= 0 ? input[static_cast<size_t> (channel)].data() + b * bs : silence.data(), bs * sizeof (float));
                }
                else if (port.kind == Kind::atomIn)
                {
                    // An empty sequence every block; the parameters once, in the first.
                    LV2_Atom_Forge_Frame sequence;
                    // The forge is pointed at the start of this port's buffer again each block,
                    // overwriting the previous sequence.
                    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atoms[k][p].data()), port.atomCapacity);
                    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

                    // Patch messages go only into block 0, all at frame 0.
                    const auto numMessages = b == 0 ? patchValues.size() : 0;

                    for (size_t q = 0; q < numMessages; ++q)
                    {
                        const auto& parameter = patchValues[q];
                        LV2_Atom_Forge_Frame object;
                        lv2_atom_forge_frame_time (&forge, 0);
                        lv2_atom_forge_object (&forge, &object, 0, patchSet);
                        lv2_atom_forge_key (&forge, patchProperty);
                        lv2_atom_forge_urid (&forge, parameter.property);
                        lv2_atom_forge_key (&forge, patchValue);

                        // The declared range decides the encoding. An Int is truncated (2.7
                        // becomes 2), and a Bool is true only above 0.5.
                        if (parameter.type == atomInt)
                            lv2_atom_forge_int (&forge, static_cast<int32_t> (parameter.value));
                        else if (parameter.type == atomDouble)
                            lv2_atom_forge_double (&forge, parameter.value);
                        else if (parameter.type == atomBool)
                            lv2_atom_forge_bool (&forge, parameter.value > 0.5f);
                        else
                            lv2_atom_forge_float (&forge, parameter.value);

                        lv2_atom_forge_pop (&forge, &object);
                    }

                    lv2_atom_forge_pop (&forge, &sequence);
                }
                else if (port.kind == Kind::atomOut)
                {
                    auto* atom = reinterpret_cast<LV2_Atom*> (atoms[k][p].data());
                    // Before each run, the output sequence is marked as an empty Chunk whose size
                    // is the room available, since the plug-in overwrites this header when it
                    // writes.
                    atom->size = port.atomCapacity - static_cast<uint32_t> (sizeof (LV2_Atom));
                    atom->type = atomChunk;
                }
            }

            lilv_instance_run (instances[k], bs);
            // Called after run(), so work responses reach the plug-in between blocks, followed by
            // end_run.
            workers[k].deliver();
            size_t o = 0;

            for (uint32_t p = 0; p < numPorts; ++p)
            {
                if (ports[p].kind == Kind::audioOut)
                    std::memcpy (output[k * numAudioOut + o++].data() + b * bs, audio[k][p].data(), bs * sizeof (float));
                else if (ports[p].reportsLatency && k == 0)
                    latency = static_cast<int> (controls[k][p]);
            }
        }
    };

    // Activation happens outside the timed loop, as do deactivation and freeing below.
    for (auto* instance : instances)
        lilv_instance_activate (instance);

    const auto timing = timeBlocks (numBlocks, runBlock);

    for (auto* instance : instances)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    // Output is written only with -o, and only after the instances are freed, so file I/O is never
    // timed.
    if (! options.output.empty())
        writeRaw (options.output, output, frames);

    report (options.uri, options, frames, timing, latency);

    // Frees every node made through the node helper, then the world they belong to.
    for (auto* n : { pluginUri, inputClass, audioClass, cvClass, controlClass, atomClass, optional, reportsLatency, latencyDesignation, freeWheeling, designation, minimumSize, writableKey, rangeKey })
        lilv_node_free (n);

    lilv_world_free (world);
    return 0;
}
