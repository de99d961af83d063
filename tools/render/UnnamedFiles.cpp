/*
 * Provides two kinds of file: scratch storage that disappears when closed, and render output that
 * appears under its destination's name only on commit. On POSIX both hold one raw descriptor,
 * opened without a name where possible (O_TMPFILE, or mkstemp then unlink), and every read and
 * write goes through pread/pwrite at an explicit offset, so the streams and the direct calls never
 * share a file position. On Windows they use a juce::TemporaryFile or a hidden named file instead.
 * create() must come before any other call; a ScratchFile is read only after finishWriting(); a
 * PendingFile is written through its streams, optionally patched with overwrite(), then committed.
 */
#include "UnnamedFiles.h"

#include <cstring>

#if JUCE_WINDOWS
    #include <process.h>
#else
    #include <cerrno>
    #include <csignal>
    #include <fcntl.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

namespace RenderCommand
{
namespace
{
    // The threshold, 1 MiB, at which the buffers of ScratchFile and DescriptorOutputStream are
    // flushed, so that small writes reach the file in large pieces.
    constexpr size_t writeChunk = 1 << 20;

    int ownProcessId()
    {
#if JUCE_WINDOWS
        return static_cast<int> (_getpid());
#else
        return static_cast<int> (getpid());
#endif
    }

    /** False while the process runs (or its state cannot be known). */
    bool processIsGone (int pid)
    {
#if JUCE_WINDOWS
        juce::ignoreUnused (pid);
        return true; // a running writer's file cannot be deleted there anyway
#else
        // Signal 0 only tests for the process, and only ESRCH counts as gone; EPERM (the process
        // exists under another user) keeps its file.
        return kill (static_cast<pid_t> (pid), 0) != 0 && errno == ESRCH;
#endif
    }

    /** Removes the hidden files of unfinished renders of `destination` whose writer is gone. */
    void removeLeftovers (const juce::File& destination)
    {
        // For a destination "take.wav" the prefix is ".take.wav.velunora-", which matches
        // ".take.wav.velunora-1234.partial".
        const auto prefix = "." + destination.getFileName() + ".velunora-";

        for (const auto& file : destination.getParentDirectory().findChildFiles (juce::File::findFiles, false, prefix + "*.partial"))
        {
            const auto pid = file.getFileName().fromFirstOccurrenceOf (prefix, false, false).upToLastOccurrenceOf (".partial", false, false);

            // This process's own id is skipped here because create() clears and reuses that name
            // itself.
            if (pid.isNotEmpty() && pid.containsOnly ("0123456789") && pid.getIntValue() != ownProcessId() && processIsGone (pid.getIntValue()))
                file.deleteFile();
        }
    }

#if ! JUCE_WINDOWS
    // Loops because pwrite may write fewer bytes than asked; EINTR retries, and any other failure
    // returns the strerror text as the error.
    Error writeAll (int fd, juce::int64 offset, const char* data, size_t bytes)
    {
        while (bytes > 0)
        {
            const auto done = pwrite (fd, data, bytes, static_cast<off_t> (offset));

            if (done < 0 && errno == EINTR)
                continue;

            if (done <= 0)
                return juce::String (juce::String (std::strerror (errno)));

            data += done;
            bytes -= static_cast<size_t> (done);
            offset += done;
        }

        return {};
    }

    // A pread returning 0 (end of file) also gives false, so any short read counts as a failure.
    bool readAll (int fd, juce::int64 offset, char* data, size_t bytes)
    {
        while (bytes > 0)
        {
            const auto done = pread (fd, data, bytes, static_cast<off_t> (offset));

            if (done < 0 && errno == EINTR)
                continue;

            if (done <= 0)
                return false;

            data += done;
            bytes -= static_cast<size_t> (done);
            offset += done;
        }

        return true;
    }

    /** A file opened with no name in `folder`: O_TMPFILE where the kernel and the file system
        have it, else a unique name that is unlinked at once. -1 when neither works. */
    int openUnnamed (const juce::File& folder, bool mayUseName)
    {
        const auto path = folder.getFullPathName().toStdString();
    #ifdef O_TMPFILE
        if (const auto fd = open (path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); fd >= 0)
            return fd;
    #endif
        // PendingFile passes false, because it falls back to its own hidden name rather than a
        // scratch name.
        if (! mayUseName)
            return -1;

        auto name = path + "/.velunora-scratch-XXXXXX";
        const auto fd = mkstemp (name.data());

        // Once unlinked, the descriptor is the file's only reference, so closing it or the process
        // ending frees the space.
        if (fd >= 0)
            unlink (name.c_str());

        return fd;
    }

    /** Writes at a position of its own with pwrite, in large pieces; seekable, as the audio
        format writers need to go back for their headers. The descriptor stays its owner's. */
    class DescriptorOutputStream : public juce::OutputStream
    {
    public:
        explicit DescriptorOutputStream (int descriptor)
            : fd (descriptor) {}
        ~DescriptorOutputStream() override { flush(); }

        void flush() override
        {
            // After the first failure nothing more is written, but the position below still
            // advances, so getPosition keeps counting and write() keeps returning false.
            if (! buffer.empty() && status.isEmpty())
                status = writeAll (fd, bufferStart, buffer.data(), buffer.size());

            bufferStart += static_cast<juce::int64> (buffer.size());
            buffer.clear();
        }

        bool setPosition (juce::int64 newPosition) override
        {
            // Buffered bytes belong at bufferStart, so they must go out before the position moves.
            // Example: after writing 10 bytes from 0, setPosition (4) writes bytes 0 to 9, and the
            // next write lands at 4.
            flush();
            bufferStart = newPosition;
            return status.isEmpty();
        }

        juce::int64 getPosition() override { return bufferStart + static_cast<juce::int64> (buffer.size()); }

        bool write (const void* data, size_t bytes) override
        {
            const auto* bytesIn = static_cast<const char*> (data);
            buffer.insert (buffer.end(), bytesIn, bytesIn + bytes);

            if (buffer.size() >= writeChunk)
                flush();

            return status.isEmpty();
        }

    private:
        int fd;
        juce::int64 bufferStart = 0;
        std::vector<char> buffer;
        Error status;
    };

    class DescriptorInputStream : public juce::InputStream
    {
    public:
        explicit DescriptorInputStream (int descriptor)
            : fd (descriptor)
        {
            struct stat info
            {
            };

            // The length is fixed here from fstat: bytes written after the stream is made are not
            // seen, and a failed fstat makes the stream empty.
            length = fstat (fd, &info) == 0 ? static_cast<juce::int64> (info.st_size) : 0;
        }

        juce::int64 getTotalLength() override { return length; }
        bool isExhausted() override { return position >= length; }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jlimit<juce::int64> (0, length, newPosition);
            return true;
        }

        int read (void* destination, int maxBytes) override
        {
            // Clamped to what remains. Example: with a length of 100, position 90 and maxBytes 64,
            // it reads 10.
            const auto bytes = static_cast<int> (std::min<juce::int64> (maxBytes, length - position));

            // A failed read returns 0 and leaves the position where it was.
            if (bytes <= 0 || ! readAll (fd, position, static_cast<char*> (destination), static_cast<size_t> (bytes)))
                return 0;

            position += bytes;
            return bytes;
        }

    private:
        int fd;
        juce::int64 length = 0, position = 0;
    };
#endif
} // namespace

//==============================================================================
#if JUCE_WINDOWS
struct ScratchFile::Impl
{
    // The temporary file is deleted when Impl is destroyed.
    juce::TemporaryFile file { juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("velunora-scratch") };
    std::unique_ptr<juce::FileOutputStream> out;
    // Mutable so that the const read() can open the input stream on first use.
    mutable std::unique_ptr<juce::FileInputStream> in;
};
#else
struct ScratchFile::Impl
{
    int fd = -1;
    ~Impl()
    {
        // Closing the only descriptor of an unlinked file releases it.
        if (fd >= 0)
            close (fd);
    }
};
#endif

ScratchFile::ScratchFile()
    : impl (std::make_unique<Impl>())
{
}

ScratchFile::~ScratchFile() = default;

Error ScratchFile::create()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
#if JUCE_WINDOWS
    impl->out = std::make_unique<juce::FileOutputStream> (impl->file.getFile());

    if (impl->out->failedToOpen())
        return "cannot write a temporary file in '" + folder.getFullPathName() + "'";
#else
    impl->fd = openUnnamed (folder, true);

    if (impl->fd < 0)
        return "cannot write a temporary file in '" + folder.getFullPathName() + "' (set TMPDIR to a writable folder): " + juce::String (std::strerror (errno));
#endif
    return {};
}

Error ScratchFile::append (const void* data, size_t bytes)
{
    const auto* bytesIn = static_cast<const char*> (data);
    pending.insert (pending.end(), bytesIn, bytesIn + bytes);
    // Errors surface only from the append that triggers a flush, or from finishWriting.
    return pending.size() >= writeChunk ? finishWriting() : Error();
}

Error ScratchFile::finishWriting()
{
    const auto failed = Error ("writing a temporary file in '" + juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() + "' failed (disk full?)");
#if JUCE_WINDOWS
    if (! impl->out->write (pending.data(), pending.size()))
        return failed;

    impl->out->flush();
#else
    // Writes at `length`, the end of what is on disk so far. On failure, `length` and `pending`
    // are left as they were.
    if (writeAll (impl->fd, length, pending.data(), pending.size()).isNotEmpty())
        return failed;
#endif
    length += static_cast<juce::int64> (pending.size());
    pending.clear();
    return {};
}

bool ScratchFile::read (juce::int64 offset, void* data, size_t bytes) const
{
#if JUCE_WINDOWS
    if (impl->in == nullptr)
        impl->in = std::make_unique<juce::FileInputStream> (impl->file.getFile());

    // Lazily opens one input stream and seeks it to `offset` for each read.
    return impl->in->setPosition (offset) && impl->in->read (data, static_cast<int> (bytes)) == static_cast<int> (bytes);
#else
    return readAll (impl->fd, offset, static_cast<char*> (data), bytes);
#endif
}

//==============================================================================
struct PendingFile::Impl
{
    // Stays juce::File() until create() runs, which the destructor checks.
    juce::File hidden; // the file's name, unless it has none
    bool named = true, committed = false;
#if ! JUCE_WINDOWS
    int fd = -1;
#endif
};

PendingFile::PendingFile (const juce::File& file)
    : impl (std::make_unique<Impl>()), destination (file)
{
}

PendingFile::~PendingFile()
{
#if ! JUCE_WINDOWS
    if (impl->fd >= 0)
        close (impl->fd);
#endif

    // An unnamed file needs no deleting: closing its descriptor above is enough.
    if (! impl->committed && impl->named && impl->hidden != juce::File())
        impl->hidden.deleteFile();
}

juce::File PendingFile::leftoverName (const juce::File& file, int pid)
{
    return file.getSiblingFile ("." + file.getFileName() + ".velunora-" + juce::String (pid) + ".partial");
}

Error PendingFile::create()
{
    removeLeftovers (destination);
    // Computed even when O_TMPFILE works, because commit() links the unnamed file under this name
    // first.
    impl->hidden = leftoverName (destination, ownProcessId());
    const auto cannotWrite = "cannot write to '" + destination.getFullPathName() + "'";

#if JUCE_WINDOWS
    if (! impl->hidden.replaceWithData ("", 0))
        return cannotWrite;
#else
    impl->fd = openUnnamed (destination.getParentDirectory(), false);
    // Named only when no unnamed file could be opened in the destination's folder.
    impl->named = impl->fd < 0;

    if (impl->named)
    {
        // A file of this name is a leftover of an earlier process that had this process's id.
        unlink (impl->hidden.getFullPathName().toRawUTF8());
        // O_EXCL makes the open fail if the name reappeared between the unlink and this call.
        impl->fd = open (impl->hidden.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    }

    if (impl->fd < 0)
        return cannotWrite + ": " + juce::String (std::strerror (errno));
#endif
    return {};
}

std::unique_ptr<juce::OutputStream> PendingFile::createOutputStream()
{
#if JUCE_WINDOWS
    auto stream = std::make_unique<juce::FileOutputStream> (impl->hidden);
    // A juce::FileOutputStream opened on an existing file starts at its end, so it is moved to the
    // start.
    stream->setPosition (0);
    return stream;
#else
    return std::make_unique<DescriptorOutputStream> (impl->fd);
#endif
}

std::unique_ptr<juce::InputStream> PendingFile::createInputStream()
{
#if JUCE_WINDOWS
    return impl->hidden.createInputStream();
#else
    // This stream sees the file's length as it stands at this call.
    return std::make_unique<DescriptorInputStream> (impl->fd);
#endif
}

bool PendingFile::overwrite (juce::int64 offset, const void* data, size_t bytes)
{
#if JUCE_WINDOWS
    juce::FileOutputStream stream (impl->hidden);
    return stream.openedOk() && stream.setPosition (offset) && stream.write (data, bytes);
#else
    return writeAll (impl->fd, offset, static_cast<const char*> (data), bytes).isEmpty();
#endif
}

Error PendingFile::commit()
{
    const auto cannotMove = "cannot move the rendered file to '" + destination.getFullPathName() + "'";

#if JUCE_WINDOWS
    if (! impl->hidden.moveFileTo (destination))
        return cannotMove;
#else
    // A file without a name gets the hidden one first: a link cannot replace an existing file,
    // a rename can, in one step.
    if (! impl->named)
    {
        // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the open, nameless file a
        // name; this needs /proc.
        const auto self = "/proc/self/fd/" + std::to_string (impl->fd);
        // linkat fails if the name exists, so any file already there is removed first.
        unlink (impl->hidden.getFullPathName().toRawUTF8());

        if (linkat (AT_FDCWD, self.c_str(), AT_FDCWD, impl->hidden.getFullPathName().toRawUTF8(), AT_SYMLINK_FOLLOW) != 0)
            return cannotMove + ": " + juce::String (std::strerror (errno));

        // From here the file has a name, so the destructor deletes it if the rename below fails.
        impl->named = true;
    }

    // rename within the same folder replaces any existing destination in one step.
    if (rename (impl->hidden.getFullPathName().toRawUTF8(), destination.getFullPathName().toRawUTF8()) != 0)
        return cannotMove + ": " + juce::String (std::strerror (errno));
#endif
    // Set only after success, so the destructor keeps the destination and deletes only an
    // uncommitted file.
    impl->committed = true;
    return {};
}
} // namespace RenderCommand
