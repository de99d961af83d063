#pragma once

#include "RenderSupport.h"

#include <memory>
#include <vector>

namespace RenderCommand
{
/** A file of the renderer's own that it writes and reads back, with no name: in the temporary
    folder (TMPDIR), unlinked while open, so it is gone when it is closed or the process dies,
    however it dies. (Where the system cannot unlink an open file, Windows, it has a name in the
    temporary folder and is removed when closed.) */
class ScratchFile
{
public:
    ScratchFile();
    ~ScratchFile();

    Error create();
    Error append (const void* data, size_t bytes);

    /** Makes what was appended readable. */
    Error finishWriting();

    /** Reads `bytes` from `offset`; false on a short read. */
    bool read (juce::int64 offset, void* data, size_t bytes) const;

    juce::int64 size() const { return length; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::vector<char> pending; // appends are written in large pieces
    juce::int64 length = 0;
};

/** A file being written beside its destination that appears under the destination's name only
    when complete (commit), replacing whatever was there in one step.

    On Linux it is written without any name (O_TMPFILE) and linked into place on commit, so a
    render killed on the spot leaves nothing at all. Where the file system cannot do that, it is
    written under a hidden name that carries the writer's process id, ".NAME.velunora-PID.partial";
    create() first removes such files of the same destination whose writer no longer runs. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& destination);
    ~PendingFile(); // removes the file unless committed

    Error create();

    /** A seekable stream that writes into the file; it does not own the file. */
    std::unique_ptr<juce::OutputStream> createOutputStream();

    /** A stream that reads the file as written so far. */
    std::unique_ptr<juce::InputStream> createInputStream();

    /** Overwrites bytes in place (a header fixed after the writer closed). */
    bool overwrite (juce::int64 offset, const void* data, size_t bytes);

    /** Gives the file the destination's name. */
    Error commit();

    /** The hidden name of an unfinished output of `destination` written by process `pid`. */
    static juce::File leftoverName (const juce::File& destination, int pid);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    juce::File destination;
};
} // namespace RenderCommand
