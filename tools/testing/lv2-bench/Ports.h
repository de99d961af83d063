#pragma once

// What the host makes of a plug-in's ports: which it feeds and reads, what each control starts
// at, and how large an atom buffer each needs. Read once, before any instance is made.

#include <lilv/lilv.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lv2bench
{
enum class Kind
{
    audioIn,
    audioOut,
    controlIn,
    controlOut,
    atomIn,
    atomOut,
    unused
};

struct Port
{
    Kind kind = Kind::unused;
    std::string symbol;
    float value = 0.0f;
    bool reportsLatency = false;
    uint32_t atomCapacity = 65536;
};

struct PortLayout
{
    std::vector<Port> ports;
    uint32_t numAudioIn = 0, numAudioOut = 0;
};

/** The plug-in's ports in index order (CV ports count as audio); fails on a port type this host
    cannot connect and on a plug-in without audio in or out. */
PortLayout readPorts (LilvWorld* world, const LilvPlugin* plugin);
} // namespace lv2bench
