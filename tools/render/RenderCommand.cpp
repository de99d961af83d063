#include "RenderCommand.h"

#include "PluginProcessor.h"
#include "StateBlob.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace RenderCommand
{
namespace
{
    constexpr int defaultBlockSize = 512;
    constexpr int maximumBlockSize = 65536;
    constexpr double progressAfterSeconds = 5.0;

    // A state file is a few kilobytes; anything far larger is not one, and is not read whole.
    constexpr juce::int64 maximumStateFileSize = 1 << 20;

    struct Options
    {
        juce::File input, output, stateFile, saveStateFile;
        juce::StringArray assignments;
        int blockSize = defaultBlockSize;
        bool floatOutput = false;
        bool listParameters = false;
        bool help = false;
    };

    /** Error text of a failed step; empty on success. */
    using Error = juce::String;

    std::string toStd (const juce::String& text) { return text.toStdString(); }

    juce::File resolvePath (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    Error parseArguments (const juce::StringArray& arguments, Options& options)
    {
        juce::StringArray positional;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            auto nextValue = [&] (juce::String& value) -> bool
            {
                if (i + 1 >= arguments.size())
                    return false;

                value = arguments[++i];
                return true;
            };

            juce::String value;

            if (argument == "-h" || argument == "--help")
                options.help = true;
            else if (argument == "--list-params")
                options.listParameters = true;
            else if (argument == "--float")
                options.floatOutput = true;
            else if (argument == "--block")
            {
                if (! nextValue (value))
                    return "--block needs a number of samples";

                if (! value.containsOnly ("0123456789") || value.length() > 6 || value.getIntValue() < 1 || value.getIntValue() > maximumBlockSize)
                    return "--block must be a whole number from 1 to " + juce::String (maximumBlockSize) + ", not '" + value + "'";

                options.blockSize = value.getIntValue();
            }
            else if (argument == "--set")
            {
                if (! nextValue (value) || ! value.containsChar ('='))
                    return "--set needs ID=VALUE";

                options.assignments.add (value);
            }
            else if (argument == "--state")
            {
                if (! nextValue (value) || value.isEmpty())
                    return "--state needs a file";

                options.stateFile = resolvePath (value);
            }
            else if (argument == "--save-state")
            {
                if (! nextValue (value) || value.isEmpty())
                    return "--save-state needs a file";

                options.saveStateFile = resolvePath (value);
            }
            else if (argument.startsWith ("-") && argument.length() > 1)
                return "unknown option '" + argument + "'";
            else
                positional.add (argument);
        }

        if (options.help || options.listParameters)
            return {};

        if (positional.size() == 0 && options.saveStateFile != juce::File())
            return {};

        if (positional.size() != 2)
            return "expected INPUT and OUTPUT";

        if (positional[0].isEmpty() || positional[1].isEmpty())
            return "INPUT and OUTPUT must not be empty";

        options.input = resolvePath (positional[0]);
        options.output = resolvePath (positional[1]);
        return {};
    }

    juce::String describeRange (juce::RangedAudioParameter& parameter)
    {
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        {
            juce::StringArray items;

            for (int i = 0; i < choice->choices.size(); ++i)
                items.add (juce::String (i) + "=" + choice->choices[i]);

            return items.joinIntoString (" ");
        }

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
            return "0 .. 1";

        const auto& range = parameter.getNormalisableRange();
        return juce::String (range.start, 1) + " .. " + juce::String (range.end, 1);
    }

    juce::String describeDefault (juce::RangedAudioParameter& parameter)
    {
        const auto value = parameter.convertFrom0to1 (parameter.getDefaultValue());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
            return juce::String (juce::roundToInt (value)) + " (" + choice->choices[juce::roundToInt (value)] + ")";

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
            return value > 0.5f ? "1" : "0";

        return juce::String (value, 1);
    }

    void listParameters (VelunoraAudioProcessor& processor, std::ostream& out)
    {
        out << "ID            NAME          RANGE                        DEFAULT        UNIT\n";

        for (const auto* id : ParamIDs::all)
        {
            auto& parameter = *processor.apvts.getParameter (id);
            out << toStd (juce::String (id).paddedRight (' ', 14)
                          + parameter.getName (64).paddedRight (' ', 14)
                          + describeRange (parameter).paddedRight (' ', 29)
                          + describeDefault (parameter).paddedRight (' ', 15)
                          + parameter.getLabel())
                << "\n";
        }
    }

    bool parseStrictNumber (const juce::String& text, double& result)
    {
        const auto trimmed = text.trim();
        const auto utf8 = trimmed.toStdString();

        if (utf8.empty())
            return false;

        char* end = nullptr;
        result = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() && std::isfinite (result);
    }

    bool isWholeNumber (double number) { return ! (std::abs (number - std::round (number)) > 0.0); }

    /** The value in the parameter's own units for a --set value, or an error. */
    Error parseParameterValue (juce::RangedAudioParameter& parameter, const juce::String& text, float& value)
    {
        const auto id = parameter.getParameterID();

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        {
            const auto byName = choice->choices.indexOf (text.trim(), true);

            if (byName >= 0)
            {
                value = static_cast<float> (byName);
                return {};
            }

            double number = 0;

            if (! parseStrictNumber (text, number) || ! isWholeNumber (number) || number < 0 || number >= choice->choices.size())
                return "value '" + text + "' for " + id + " must be a choice index from 0 to " + juce::String (choice->choices.size() - 1)
                       + " or one of: " + choice->choices.joinIntoString (", ");

            value = static_cast<float> (number);
            return {};
        }

        double number = 0;

        if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
        {
            const auto lower = text.trim().toLowerCase();

            if (lower == "on" || lower == "true")
                number = 1;
            else if (lower == "off" || lower == "false")
                number = 0;
            else if (! parseStrictNumber (text, number) || ! isWholeNumber (number) || number < 0 || number > 1)
                return "value '" + text + "' for " + id + " must be 0 or 1";

            value = static_cast<float> (number);
            return {};
        }

        const auto& range = parameter.getNormalisableRange();

        if (! parseStrictNumber (text, number))
            return "value '" + text + "' for " + id + " is not a number";

        if (number < range.start || number > range.end)
            return "value " + text.trim() + " for " + id + " is outside " + juce::String (range.start, 1) + " .. " + juce::String (range.end, 1);

        value = static_cast<float> (number);
        return {};
    }

    Error applyAssignments (VelunoraAudioProcessor& processor, const juce::StringArray& assignments)
    {
        for (const auto& assignment : assignments)
        {
            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto text = assignment.fromFirstOccurrenceOf ("=", false, false);
            auto* parameter = processor.apvts.getParameter (id);

            if (parameter == nullptr)
                return "unknown parameter ID '" + id + "' (see --list-params)";

            float value = 0;

            if (auto error = parseParameterValue (*parameter, text, value); error.isNotEmpty())
                return error;

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }

        return {};
    }

    Error loadState (VelunoraAudioProcessor& processor, const juce::File& file)
    {
        if (! file.existsAsFile())
            return "state file '" + file.getFullPathName() + "' does not exist";

        if (file.getSize() > maximumStateFileSize)
            return "'" + file.getFullPathName() + "' is too large to be a saved state";

        juce::MemoryBlock data;

        if (! file.loadFileAsData (data))
            return "cannot read state file '" + file.getFullPathName() + "'";

        if (StateBlob::read (data.getData(), static_cast<int> (data.getSize())) == nullptr)
            return "'" + file.getFullPathName() + "' is not a saved Velunora state";

        processor.setStateInformation (data.getData(), static_cast<int> (data.getSize()));
        return {};
    }

    Error saveState (VelunoraAudioProcessor& processor, const juce::File& file)
    {
        juce::MemoryBlock data;
        processor.getStateInformation (data);

        juce::TemporaryFile temporary (file);

        if (! temporary.getFile().replaceWithData (data.getData(), data.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
            return "cannot write state file '" + file.getFullPathName() + "'";

        return {};
    }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;

        std::error_code error;
        return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
    }

    /** Running peak and RMS of what passes through, for the summary line. */
    struct LevelMeter
    {
        double sumOfSquares = 0.0;
        juce::int64 count = 0;
        float peak = 0.0f;

        void add (const juce::AudioBuffer<float>& buffer, int start, int length)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                const auto* samples = buffer.getReadPointer (ch, start);

                for (int i = 0; i < length; ++i)
                {
                    peak = std::max (peak, std::abs (samples[i]));
                    sumOfSquares += static_cast<double> (samples[i]) * samples[i];
                }
            }

            count += static_cast<juce::int64> (length) * buffer.getNumChannels();
        }

        static juce::String toDb (double linear)
        {
            return linear > 0.0 ? juce::String (20.0 * std::log10 (linear), 1) + " dBFS" : juce::String ("-inf dBFS");
        }

        juce::String describe() const
        {
            const auto rms = count > 0 ? std::sqrt (sumOfSquares / static_cast<double> (count)) : 0.0;
            return "peak " + toDb (peak) + ", RMS " + toDb (rms);
        }
    };

    class ProgressReport
    {
    public:
        ProgressReport (std::ostream& stream, juce::int64 total, bool enabled)
            : err (stream), totalSamples (total), active (enabled) {}

        void update (juce::int64 done)
        {
            if (! active || totalSamples <= 0)
                return;

            const auto percent = static_cast<int> ((100 * done) / totalSamples);

            if (percent != lastPercent)
            {
                lastPercent = percent;
                err << "\rrendering " << percent << "%" << std::flush;
            }
        }

        void finish()
        {
            if (active && lastPercent >= 0)
                err << "\n";
        }

    private:
        std::ostream& err;
        juce::int64 totalSamples;
        bool active;
        int lastPercent = -1;
    };

    int fail (std::ostream& err, const juce::String& message, int code = failure)
    {
        err << "velunora-render: error: " << toStd (message) << "\n";
        return code;
    }

    int render (const Options& options, VelunoraAudioProcessor& processor, std::ostream& out, std::ostream& err, const std::atomic<bool>& cancel)
    {
        if (! options.input.existsAsFile())
            return fail (err, "input file '" + options.input.getFullPathName() + "' does not exist");

        if (sameFile (options.input, options.output))
            return fail (err, "the output path is the input file; choose another output", usageError);

        if (options.output.isDirectory())
            return fail (err, "output '" + options.output.getFullPathName() + "' is a folder");

        if (! options.output.getParentDirectory().isDirectory())
            return fail (err, "the folder of output '" + options.output.getFullPathName() + "' does not exist");

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

        if (reader == nullptr)
            return fail (err, "cannot read '" + options.input.getFullPathName() + "' as audio (WAV, AIFF, FLAC or Ogg Vorbis)");

        const auto channels = static_cast<int> (reader->numChannels);
        const auto sampleRate = reader->sampleRate;
        auto length = reader->lengthInSamples;

        // A header can claim more audio than the file holds (a recording cut short, a damaged
        // file). An uncompressed file cannot hold more frames than its bytes allow, so the
        // render stops there instead of running on through silence that is not in the file.
        const auto formatName = reader->getFormatName();
        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * std::max (1u, reader->bitsPerSample / 8);

        const auto uncompressed = formatName.startsWith ("WAV") || formatName.startsWith ("AIFF");

        if (uncompressed && bytesPerFrame > 0)
            length = std::min (length, options.input.getSize() / bytesPerFrame);

        // The framework's WAV and AIFF readers accept any sample size in the header but decode
        // only these; for any other they leave the buffer as it was, which would be rendered as
        // if it were the file's audio.
        const auto bits = reader->bitsPerSample;

        if (uncompressed && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return fail (err, "'" + options.input.getFileName() + "' has " + juce::String (bits) + "-bit samples; only 8, 16, 24 and 32 bits can be read");

        if (channels < 1 || channels > 2)
            return fail (err, "'" + options.input.getFileName() + "' has " + juce::String (channels) + " channels; only mono and stereo voices are supported");

        if (! (sampleRate >= 1000.0 && sampleRate <= 768000.0) || length < 0)
            return fail (err, "'" + options.input.getFileName() + "' has an unsupported sample rate or length");

        const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);

        if (! processor.setBusesLayout (buses))
            return fail (err, "the processor refused a " + juce::String (channels) + "-channel layout");

        const auto blockSize = options.blockSize;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        const auto latency = processor.getLatencySamples();

        // Written beside the output and renamed over it only when complete, so a failed or
        // interrupted run never leaves a partial file or touches an existing one.
        juce::TemporaryFile temporary (options.output);
        std::unique_ptr<juce::AudioFormatWriter> writer;
        {
            auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

            if (stream->failedToOpen())
                return fail (err, "cannot write to '" + options.output.getFullPathName() + "': " + stream->getStatus().getErrorMessage());

            juce::WavAudioFormat wav;
            writer.reset (wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (channels), options.floatOutput ? 32 : 24, {}, 0));

            if (writer == nullptr)
                return fail (err, "cannot create a WAV writer for '" + options.output.getFullPathName() + "'");

            stream.release(); // the writer owns it now
        }

        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        LevelMeter inputLevel, outputLevel;
        ProgressReport progress (err, length, static_cast<double> (length) / sampleRate > progressAfterSeconds);

        // The input is followed by `latency` samples of silence, and the first `latency`
        // output samples are dropped, so the output has the input's length and alignment.
        const auto totalToProcess = length + latency;
        juce::int64 processed = 0, written = 0;

        while (processed < totalToProcess)
        {
            if (cancel.load())
            {
                progress.finish();
                writer.reset();
                return fail (err, "interrupted; no output written", interrupted);
            }

            const auto count = static_cast<int> (std::min<juce::int64> (blockSize, totalToProcess - processed));
            buffer.setSize (channels, count, false, false, true);
            buffer.clear();

            const auto fromInput = static_cast<int> (juce::jlimit<juce::int64> (0, count, length - processed));

            if (fromInput > 0)
            {
                if (! reader->read (&buffer, 0, fromInput, processed, true, true))
                    return fail (err, "reading '" + options.input.getFullPathName() + "' failed");

                inputLevel.add (buffer, 0, fromInput);
            }

            processor.processBlock (buffer, midi);

            const auto skip = static_cast<int> (juce::jlimit<juce::int64> (0, count, latency - processed));
            const auto toWrite = static_cast<int> (std::min<juce::int64> (count - skip, length - written));

            if (toWrite > 0)
            {
                if (! writer->writeFromAudioSampleBuffer (buffer, skip, toWrite))
                    return fail (err, "writing '" + options.output.getFullPathName() + "' failed (disk full?)");

                outputLevel.add (buffer, skip, toWrite);
                written += toWrite;
            }

            processed += count;
            progress.update (std::min (processed, length));
        }

        progress.finish();

        if (! writer->flush())
            return fail (err, "writing '" + options.output.getFullPathName() + "' failed (disk full?)");

        writer.reset();

        if (! temporary.overwriteTargetFileWithTemporary())
            return fail (err, "cannot move the rendered file to '" + options.output.getFullPathName() + "'");

        out << "input:  " << toStd (options.input.getFullPathName()) << " (" << toStd (inputLevel.describe()) << ")\n"
            << "output: " << toStd (options.output.getFullPathName()) << " (" << toStd (outputLevel.describe()) << ")\n"
            << "        " << written << " samples per channel at " << sampleRate << " Hz, " << channels
            << (channels == 1 ? " channel" : " channels") << ", latency " << latency << " samples compensated\n";
        return success;
    }
} // namespace

juce::String usage()
{
    return "usage: velunora-render [options] INPUT OUTPUT\n"
           "\n"
           "Renders a voice file (WAV, AIFF, FLAC or Ogg Vorbis; mono or stereo) through Velunora\n"
           "at the file's own sample rate and writes a WAV aligned sample for sample with the input.\n"
           "\n"
           "options:\n"
           "  --set ID=VALUE     set a parameter in its own units (0/1, choice index or text, number);\n"
           "                     repeatable, applied after --state\n"
           "  --state FILE       start from a saved state (as the standalone's \"Save current state...\")\n"
           "  --save-state FILE  write the resulting state to FILE (INPUT and OUTPUT then optional)\n"
           "  --block N          host block size in samples (default 512)\n"
           "  --float            write 32-bit float instead of 24-bit\n"
           "  --list-params      list the parameters: ID, name, range, default, unit\n"
           "  -h, --help         show this text\n";
}

int run (const std::vector<std::string>& rawArguments, std::ostream& out, std::ostream& err, const std::atomic<bool>& cancel)
{
    // The framework's strings and paths assume UTF-8; bytes that are not (a file name in
    // another encoding) would be misread, so such an argument is refused up front.
    juce::StringArray arguments;

    for (size_t i = 0; i < rawArguments.size(); ++i)
    {
        const auto& raw = rawArguments[i];

        if (raw.find ('\0') != std::string::npos || ! juce::CharPointer_UTF8::isValidString (raw.c_str(), static_cast<int> (raw.size())))
        {
            err << "velunora-render: error: argument " << (i + 1) << " is not valid UTF-8 text; rename the file or use a path in UTF-8\n";
            return usageError;
        }

        arguments.add (juce::String::fromUTF8 (raw.c_str(), static_cast<int> (raw.size())));
    }

    Options options;

    if (auto error = parseArguments (arguments, options); error.isNotEmpty())
    {
        err << "velunora-render: error: " << toStd (error) << "\n\n"
            << toStd (usage());
        return usageError;
    }

    if (options.help)
    {
        out << toStd (usage());
        return success;
    }

    VelunoraAudioProcessor processor;

    if (options.listParameters)
    {
        listParameters (processor, out);
        return success;
    }

    if (options.stateFile != juce::File())
        if (auto error = loadState (processor, options.stateFile); error.isNotEmpty())
            return fail (err, error);

    if (auto error = applyAssignments (processor, options.assignments); error.isNotEmpty())
        return fail (err, error, usageError);

    if (options.saveStateFile != juce::File())
    {
        if (options.input != juce::File() && (sameFile (options.saveStateFile, options.input) || sameFile (options.saveStateFile, options.output)))
            return fail (err, "the state file must not be the input or the output", usageError);

        if (auto error = saveState (processor, options.saveStateFile); error.isNotEmpty())
            return fail (err, error);
    }

    if (options.input == juce::File())
        return success;

    return render (options, processor, out, err, cancel);
}
} // namespace RenderCommand
