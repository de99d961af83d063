#pragma once

// Framework settings the product's sound depends on. Every framework header reads this file
// first (JUCE_APP_CONFIG_HEADER, set on the shared code in CMakeLists.txt), so the framework's
// sources compiled into our targets and our own code see the same settings.

// The framework clears filter states smaller than 1e-8 after each block on Intel processors and
// leaves them alone on every other processor. A state that small is 160 dB below full scale, but
// the stages after it (DC blockers, low shelves) carry the difference into the voice at up to
// -66 dBFS, so a 64-bit Arm build would not render the samples an x86-64 build renders. The
// framework lets a project state the rule itself: this is its own Intel rule, for every
// processor, so every platform renders the same samples.
#define JUCE_SNAP_TO_ZERO(n)             \
    if (! (n < -1.0e-8f || n > 1.0e-8f)) \
        n = 0;
