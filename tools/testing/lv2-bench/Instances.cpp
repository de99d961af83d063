/*
 * Owns the plug-in instances for one run, and the buffers each port of each instance is connected
 * to, all sized in the constructor. The constructor instantiates each instance with its own worker
 * schedule, connects its ports, and picks the file channel that feeds each audio input. restore
 * and activate then prepare the instances, and runBlock is called once per block, in order.
 * release frees the instances, while the output rows and the latency remain readable.
 */
#include "Instances.h"

#include <cstdio>
#include <cstring>

namespace lv2bench
{
Instances::Instances (const LilvPlugin* plugin, const HostFeatures& host, const PortLayout& layout, const Options& options, size_t numBlocks)
    : ports (layout.ports)
    , numPorts (static_cast<uint32_t> (layout.ports.size()))
    , numAudioOut (layout.numAudioOut)
    , blockSize (options.blockSize)
{
    // There is one instance per channel only when the plug-in has a single audio output and the
    // file has more than one channel. For example, 1 output and 2 channels give 2 instances, while
    // 2 outputs give 1.
    const auto numInstances = numAudioOut == 1 && options.channels > 1 ? options.channels : 1u;
    // All per-instance vectors are sized before any pointer into them reaches an instance.
    // Resizing them later would move memory that the plug-ins hold.
    instances.resize (numInstances);
    workers.resize (numInstances);
    schedules.resize (numInstances);
    controls.assign (numInstances, std::vector<float> (numPorts, 0.0f));
    audio.assign (numInstances, std::vector<std::vector<float>> (numPorts));
    atoms.assign (numInstances, std::vector<std::vector<uint64_t>> (numPorts));

    for (uint32_t k = 0; k < numInstances; ++k)
    {
        // The schedule handle is this instance's worker, and Worker::schedule casts it back.
        schedules[k] = { &workers[k], Worker::schedule };
        const LV2_Feature scheduleFeature { LV2_WORKER__schedule, &schedules[k] };
        const auto features = host.forInstance (scheduleFeature);
        instances[k] = lilv_plugin_instantiate (plugin, options.rate, features.data());

        if (instances[k] == nullptr)
            fail ("cannot instantiate <" + options.uri + ">");

        workers[k].handle = lilv_instance_get_handle (instances[k]);
        // The interface is null for a plug-in without a worker; schedule then reports an error and
        // deliver does nothing.
        workers[k].interface = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instances[k], LV2_WORKER__interface));
        connect (k);
    }

    chooseSources (options.channels);
    // One block of zeros, copied into any audio input that has no file channel.
    silence.assign (blockSize, 0.0f);
    // One row per audio output of each instance, each as long as all the blocks. For example, 2
    // instances with 1 output each, over 100 blocks of 512, give 2 rows of 51200 samples.
    outputRows.assign (numInstances * numAudioOut, std::vector<float> (numBlocks * blockSize, 0.0f));
}

// The same state goes to every instance, so per-channel instances start alike.
void Instances::restore (const LilvState* state)
{
    for (auto* instance : instances)
        lilv_state_restore (state, instance, nullptr, nullptr, 0, nullptr);
}

// Control ports start from the layout's value, which is the default or a command-line setting.
// Audio buffers hold one block.
void Instances::connect (uint32_t k)
{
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
                audio[k][p].assign (blockSize, 0.0f);
                lilv_instance_connect_port (instances[k], p, audio[k][p].data());
                break;
            case Kind::atomIn:
            case Kind::atomOut:
                // 64-bit words: atoms are 8-byte aligned.
                atoms[k][p].assign ((ports[p].atomCapacity + sizeof (LV2_Atom)) / 8 + 1, 0);
                lilv_instance_connect_port (instances[k], p, atoms[k][p].data());
                break;
            case Kind::unused:
                lilv_instance_connect_port (instances[k], p, nullptr);
                break;
        }
    }
}

// With several instances, each instance's first audio input takes the file channel at the
// instance's index, and its other inputs get silence. With one instance, the n-th audio input
// takes channel n while channels last. For example, three inputs on a 2-channel file get 0, 1 and
// -1.
void Instances::chooseSources (uint32_t channels)
{
    const auto numInstances = static_cast<uint32_t> (instances.size());
    sources.assign (numInstances, {});

    for (uint32_t k = 0; k < numInstances; ++k)
    {
        int a = 0;

        for (const auto& port : ports)
        {
            if (port.kind != Kind::audioIn)
                continue;

            const auto channel = numInstances > 1 ? (a == 0 ? static_cast<int> (k) : -1) : (a < static_cast<int> (channels) ? a : -1);

            // The warning is printed for the first instance only, so each port is reported once.
            if (channel < 0 && k == 0)
                std::fprintf (stderr, "velunora-lv2-bench: input port '%s' is fed silence\n", port.symbol.c_str());

            sources[k].push_back (channel);
            ++a;
        }
    }
}

void Instances::activate()
{
    for (auto* instance : instances)
        lilv_instance_activate (instance);
}

// For each instance: fill the inputs, run, deliver the worker's responses, then copy the outputs.
// An input copies samples from b × blockSize onward, so each input row must hold whole blocks.
void Instances::runBlock (size_t b, const Rows& input, AtomMessages& messages)
{
    const auto bs = blockSize;

    for (size_t k = 0; k < instances.size(); ++k)
    {
        size_t a = 0;

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto& port = ports[p];

            if (port.kind == Kind::audioIn)
            {
                const auto channel = sources[k][a++];
                std::memcpy (audio[k][p].data(), channel >= 0 ? input[static_cast<size_t> (channel)].data() + b * bs : silence.data(), bs * sizeof (float));
            }
            else if (port.kind == Kind::atomIn)
            {
                // The patch:Set messages go out only when b is 0.
                messages.writeInput (atoms[k][p].data(), port.atomCapacity, b == 0);
            }
            else if (port.kind == Kind::atomOut)
            {
                // Output atom buffers are reset to their full capacity before every run.
                messages.prepareOutput (atoms[k][p].data(), port.atomCapacity);
            }
        }

        lilv_instance_run (instances[k], bs);
        // Worker responses are handed back after the run, before the next block.
        workers[k].deliver();
        size_t o = 0;

        for (uint32_t p = 0; p < numPorts; ++p)
        {
            if (ports[p].kind == Kind::audioOut)
                std::memcpy (outputRows[k * numAudioOut + o++].data() + b * bs, audio[k][p].data(), bs * sizeof (float));
            else if (ports[p].reportsLatency && k == 0)
                reportedLatency = static_cast<int> (controls[k][p]);
        }
    }
}

// Must follow activate(). Clearing the list makes a second call do nothing.
void Instances::release()
{
    for (auto* instance : instances)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    instances.clear();
}
} // namespace lv2bench
