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
//   velunora-lv2-bench [-b FRAMES] [-c CHANNELS] [-r RATE] [--no-ftz] [-p PRESET] -i IN.f32 [-o OUT.f32] URI [sym=val ...]
//   velunora-lv2-bench --copy [-b FRAMES] [-c CHANNELS] [-r RATE] -i IN.f32 [-o OUT.f32]
//
// IN and OUT are raw interleaved 32-bit floats (sox: -t f32). sym=val sets the control input
// port of that symbol; failing that, the patch:writable parameter whose URI is sym or ends in
// ":sym", "#sym" or "/sym", sent as a patch:Set message in the first block. Plug-ins with one
// audio output run one instance per input channel (extra inputs, such as a side chain, get
// silence); otherwise the audio inputs take the file's channels in order. -p restores the preset
// of that URI (a pset:Preset the bundles declare) into every instance before the first block.
//
// Prints one line: cpu_s (process CPU time of the run() loop), wall_s, max_block_us (slowest block
// after the first), latency (frames, from the latency port), rtf (audio seconds / cpu_s).

#include "HostFeatures.h"
#include "Instances.h"
#include "Options.h"
#include "PortSettings.h"
#include "Ports.h"
#include "RawAudio.h"
#include "Timing.h"

#include <lilv/lilv.h>

#include <cstring>
#include <utility>

namespace
{
using namespace lv2bench;

/** The floor of the comparison: the same loop copying the input, with no plug-in at all. */
int benchCopy (const Options& options, const Rows& input, size_t frames, size_t numBlocks)
{
    const auto bs = options.blockSize;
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

int benchPlugin (const Options& options, const Rows& input, size_t frames, size_t numBlocks)
{
    auto* world = lilv_world_new();
    lilv_world_load_all (world);
    auto* pluginUri = lilv_new_uri (world, options.uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);

    if (plugin == nullptr)
        fail ("plug-in <" + options.uri + "> not found (LV2_PATH?)");

    HostFeatures host (options.blockSize, options.rate);
    host.checkRequired (plugin);
    auto layout = readPorts (world, plugin);
    auto patchValues = applySettings (world, pluginUri, options.settings, layout.ports);
    Instances instances (plugin, host, layout, options, numBlocks);
    AtomMessages messages (host.uridMap(), std::move (patchValues));

    if (! options.preset.empty())
    {
        auto* presetUri = lilv_new_uri (world, options.preset.c_str());
        lilv_world_load_resource (world, presetUri);
        auto* state = lilv_state_new_from_world (world, host.uridMap(), presetUri);
        lilv_node_free (presetUri);

        if (state == nullptr)
            fail ("no preset <" + options.preset + "> with a state (LV2_PATH?)");

        instances.restore (state);
        lilv_state_free (state);
    }

    instances.activate();
    const auto timing = timeBlocks (numBlocks, [&] (size_t b)
                                    { instances.runBlock (b, input, messages); });
    instances.release();

    if (! options.output.empty())
        writeRaw (options.output, instances.output(), frames);

    report (options.uri, options, frames, timing, instances.latency());
    lilv_node_free (pluginUri);
    lilv_world_free (world);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    size_t frames = 0;
    const auto input = readRaw (options.input, options.channels, options.blockSize, frames);
    const auto numBlocks = (frames + options.blockSize - 1) / options.blockSize;

    if (options.flushDenormals)
        flushDenormalsToZero();

    return options.copyOnly ? benchCopy (options, input, frames, numBlocks) : benchPlugin (options, input, frames, numBlocks);
}
