// The renderer's loudness report, its loudness and true-peak targets and its warm start.
#include "Parameters.h"
#include "PluginProcessor.h"
#include "ReferenceMeters.h"
#include "TestSignals.h"

#include <cstdio>

using namespace RenderTest;

namespace
{
using RenderLoudness = RenderFolder;

juce::var parseJson (const juce::String& line)
{
    juce::var result;
    EXPECT_TRUE (juce::JSON::parse (line, result).wasOk()) << line;
    return result;
}

juce::AudioBuffer<float> join (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int silenceAfter)
{
    juce::AudioBuffer<float> result (a.getNumChannels(), a.getNumSamples() + b.getNumSamples() + silenceAfter);
    result.clear();

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
    {
        result.copyFrom (ch, 0, a, ch, 0, a.getNumSamples());
        result.copyFrom (ch, a.getNumSamples(), b, ch, 0, b.getNumSamples());
    }

    return result;
}

/** The processor as a host runs it: prepared, then one long stream in 512-sample blocks. */
juce::AudioBuffer<float> runFreshInstance (juce::AudioBuffer<float> stream, const std::vector<std::pair<const char*, float>>& parameters)
{
    VelunoraAudioProcessor processor;

    for (const auto& [id, value] : parameters)
        TestSignals::setParameter (processor, id, value);

    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    TestSignals::processInBlocks (processor, stream, 512);
    return stream;
}
} // namespace

TEST_F (RenderLoudness, MeterReadsSignalsOfKnownLoudness)
{
    constexpr double rate = 48000.0;
    const auto samples = static_cast<int> (10 * rate);
    const auto amplitude = static_cast<float> (std::pow (10.0, -23.0 / 20.0));

    // A sine at a quarter of the sample rate, started 45 degrees past a zero crossing: every
    // sample sits at 0.7071 of the amplitude (-3.01 dB) while the wave between the samples
    // reaches the amplitude, here -6.02 dBFS: the inter-sample peak a true-peak meter must see.
    juce::AudioBuffer<float> quarterRate (2, samples);

    for (int i = 0; i < samples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            quarterRate.setSample (ch, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4)));

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> signal;
        juce::var integrated, samplePeak, truePeak; // void: not checked
        double tolerance;
    };

    // BS.1770 weights a 1 kHz tone by 0.69 dB and subtracts 0.691, so a stereo sine at -23 dBFS
    // per channel reads -23.0 LUFS (EBU Tech 3341, case 1); a mono file counts its one channel
    // once, 3 LU less. Silence has no gated loudness at all (null in JSON).
    const Case cases[] { { "stereo 1 kHz at -23 dBFS", TestSignals::sine (2, samples, rate, 1000.0, amplitude), -23.0, -23.0, -23.0, 0.1 },
                         { "mono 1 kHz at -23 dBFS", TestSignals::sine (1, samples, rate, 1000.0, amplitude), -26.0, -23.0, -23.0, 0.1 },
                         { "inter-sample peak", quarterRate, {}, -9.03, -6.02, 0.15 },
                         { "silence", TestSignals::silence (2, samples), juce::var(), juce::var(), juce::var(), 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = file ("in.wav");
        writeAudio (in, c.signal, rate, 32);
        const auto before = filesInFolder();

        const auto result = runRenderer ({ "--analyse", "--json", in.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.all();
        EXPECT_EQ (filesInFolder(), before) << "--analyse writes nothing";

        const auto report = parseJson (result.out);
        const auto figures = report["inputLoudness"];

        if (juce::String (c.name) == "silence")
        {
            EXPECT_TRUE (figures["integratedLufs"].isVoid());
            EXPECT_TRUE (figures["truePeakDbtp"].isVoid());
            continue;
        }

        if (! c.integrated.isVoid())
        {
            EXPECT_NEAR (static_cast<double> (figures["integratedLufs"]), static_cast<double> (c.integrated), c.tolerance);
        }

        EXPECT_NEAR (static_cast<double> (figures["samplePeakDbfs"]), static_cast<double> (c.samplePeak), 0.02);
        EXPECT_NEAR (static_cast<double> (figures["truePeakDbtp"]), static_cast<double> (c.truePeak), c.tolerance);
        EXPECT_EQ (static_cast<int> (report["frames"]), samples);
        EXPECT_TRUE (report["output"].isVoid());
    }
}

TEST_F (RenderLoudness, TargetsAreReachedOrReportedOutOfReach)
{
    struct Target
    {
        double loudness, truePeak;
    };

    struct Input
    {
        double rmsDbfs, rate;
        int channels;
    };

    const Target targets[] { { -16.0, -1.0 }, { -23.0, -2.0 }, { -14.0, -1.0 } };
    const Input inputs[] { { -30.0, 48000.0, 2 }, { -20.0, 48000.0, 2 }, { -10.0, 48000.0, 2 }, { -30.0, 44100.0, 1 }, { -20.0, 44100.0, 1 }, { -10.0, 44100.0, 1 } };
    int reached = 0, cases = 0;

    for (const auto& input : inputs)
    {
        const auto in = file ("voice.wav");
        writeWav (in, speechLike (input.channels, input.rate, 8.0, input.rmsDbfs, 7), input.rate);

        for (const auto& target : targets)
        {
            const auto name = juce::String (input.rmsDbfs, 0) + " dBFS RMS, " + juce::String (input.rate, 0) + " Hz -> " + juce::String (target.loudness, 0) + " LUFS / " + juce::String (target.truePeak, 0) + " dBTP";
            SCOPED_TRACE (name);
            const auto out = file ("master.wav");
            const auto result = runRenderer ({ "--json", "--loudness", juce::String (target.loudness), "--true-peak", juce::String (target.truePeak), in.getFullPathName(), out.getFullPathName() });
            ASSERT_TRUE (result.exitCode == 0 || result.exitCode == 3) << result.all();
            ++cases;

            // Measured here, on the file as written, with libebur128 itself, and for the hottest
            // target (where the limiter and the clip work hardest) with an ideal reconstruction
            // of the true peak as well, which is slow to compute.
            const auto written = readAudio (out);
            const auto measured = measure (written.buffer, written.sampleRate);
            const auto hottest = &target == &targets[2];
            const auto ideal = hottest ? idealTruePeakDb (written.buffer) : measured.truePeakDbtp;
            const auto report = parseJson (result.out);
            const auto outcome = report["target"];

            // The report tells the truth about the file: libebur128's loudness, and a true peak
            // that is no lower than its 4-times reading and, where it was computed, within a few
            // hundredths of a dB of the ideal one.
            const auto reportedPeak = static_cast<double> (report["outputLoudness"]["truePeakDbtp"]);
            EXPECT_NEAR (static_cast<double> (report["outputLoudness"]["integratedLufs"]), measured.integratedLufs, 0.02);
            EXPECT_GE (reportedPeak, measured.truePeakDbtp - 0.01);
            if (hottest)
            {
                EXPECT_NEAR (reportedPeak, ideal, 0.07);
            }
            EXPECT_LE (static_cast<int> (outcome["fullPasses"]), 4);

            const auto gain = static_cast<double> (outcome["outGainDb"]), ceiling = static_cast<double> (outcome["outCeilingDb"]);
            std::printf ("  %-48s %+6.2f LU  TP %6.2f dBTP  out_gain %+5.1f  out_ceiling %4.1f  %d renders, %d model passes%s\n", name.toRawUTF8(), measured.integratedLufs - target.loudness, measured.truePeakDbtp, gain, ceiling, static_cast<int> (outcome["fullPasses"]), static_cast<int> (outcome["modelPasses"]), result.exitCode == 0 ? "" : "  (out of reach)");

            if (result.exitCode == 0)
            {
                ++reached;
                EXPECT_TRUE (static_cast<bool> (outcome["reached"]));
                EXPECT_NEAR (measured.integratedLufs, target.loudness, 0.5);
                EXPECT_LE (ideal, target.truePeak);
            }
            else
            {
                // Only the controls' limits may stop a target: the gain at its +12 dB top for
                // loudness, the ceiling at its -3 dB floor for the true peak.
                EXPECT_FALSE (static_cast<bool> (outcome["reached"]));
                EXPECT_TRUE ((measured.integratedLufs < target.loudness - 0.5 && gain > 11.95) || (measured.truePeakDbtp > target.truePeak && ceiling < -2.95));
            }
        }
    }

    std::printf ("  %d of %d targets reached\n", reached, cases);
}

TEST_F (RenderLoudness, TargetsOutOfReachWriteTheClosestAndSaySo)
{
    struct Case
    {
        const char* name;
        double rmsDbfs;
        juce::StringArray options;
        const char* missedText;
        const char* controlAtLimit;
        double limit;
    };

    const Case cases[] {
        { "too quiet for +12 dB", -60.0, { "--loudness", "-14" }, "loudness -14.0 LUFS missed by", "outGainDb", 12.0 },
        { "peaks the -3 dB ceiling cannot hold", -10.0, { "--true-peak", "-6" }, "true peak -6.0 dBTP missed by", "outCeilingDb", -3.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = file ("voice.wav");
        const auto out = file ("closest.wav");
        writeWav (in, speechLike (2, 48000.0, 6.0, c.rmsDbfs, 9), 48000.0);
        out.deleteFile();

        auto arguments = c.options;
        arguments.addArray ({ "--json", in.getFullPathName(), out.getFullPathName() });
        const auto result = runRenderer (arguments);

        EXPECT_EQ (result.exitCode, 3) << result.all();
        EXPECT_TRUE (out.existsAsFile()) << "the closest render is written";

        // One line on stderr names what was missed and by how much.
        const auto lines = juce::StringArray::fromLines (result.err);
        int missLines = 0;

        for (const auto& line : lines)
            if (line.contains ("out of reach"))
            {
                ++missLines;
                EXPECT_TRUE (line.contains (c.missedText)) << line;
            }

        EXPECT_EQ (missLines, 1) << result.err;

        const auto outcome = parseJson (result.out)["target"];
        EXPECT_FALSE (static_cast<bool> (outcome["reached"]));
        EXPECT_NEAR (static_cast<double> (outcome[c.controlAtLimit]), c.limit, 0.01);
    }
}

TEST_F (RenderLoudness, WarmStartProcessesTheFirstWordsLikeTheRest)
{
    // Heavy compression, whose make-up follows the gain reduction slowly: the first words of a
    // clip rendered alone must come out as loud as the same words rendered after other speech of
    // the same speaker, within 1 dB over the first 0.3 s and the first second.
    const std::vector<std::pair<const char*, float>> heavy { { ParamIDs::compAmount, 80.0f }, { ParamIDs::compRatio, 2.0f } };
    const juce::StringArray heavyOptions { "--set", assignment (ParamIDs::compAmount, "80"), "--set", assignment (ParamIDs::compRatio, "10:1"), "--float" };
    const auto latency = []
    { VelunoraAudioProcessor p; p.prepareToPlay (48000.0, 512); return p.getLatencySamples(); }();
    constexpr double rate = 48000.0;

    struct Case
    {
        const char* name;
        double leadSeconds; // room tone before the first word
        int seed;
    };

    // A clip that opens on a pause: a warm-up that plays the opening backwards to its first
    // frame hears that pause twice, and the make-up has sagged by the time the words come.
    const Case cases[] { { "opens on a syllable", 0.0, 21 }, { "opens on 150 ms of room tone", 0.15, 23 }, { "opens on 250 ms of room tone", 0.25, 24 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto lead = static_cast<int> (c.leadSeconds * rate);
        const auto length = static_cast<int> (3.0 * rate);
        auto clipAudio = join (TestSignals::silence (2, lead), speechLike (2, rate, 3.0 - c.leadSeconds, -20.0, c.seed), 0);

        // Room tone under everything, -65 dBFS RMS.
        if (lead > 0)
            for (int ch = 0; ch < 2; ++ch)
                clipAudio.addFrom (ch, 0, TestSignals::noise (1, length, 0.001f, c.seed + 100 * ch), 0, 0, length);

        const auto clipFile = file ("pickup.wav");
        writeWav (clipFile, clipAudio, rate);
        const auto clip = readAudio (clipFile).buffer; // as the renderer reads it (24-bit)

        // The same words in a running session: other speech first, then the clip, in one stream.
        const auto before = speechLike (2, rate, 4.0, -20.0, 22);
        const auto session = runFreshInstance (join (before, clip, latency), heavy);
        const auto inSessionStart = before.getNumSamples() + latency;

        auto render = [&] (juce::StringArray options, const char* name)
        {
            options.add (clipFile.getFullPathName());
            options.add (path (name));
            const auto result = runRenderer (options);
            EXPECT_EQ (result.exitCode, 0) << result.all();
            return readAudio (file (name)).buffer;
        };

        auto warm = render (heavyOptions, "warm.wav");
        auto cold = render ([&]
                            { auto o = heavyOptions; o.add ("--no-warm-up"); return o; }(),
                            "cold.wav");
        ASSERT_EQ (warm.getNumSamples(), length) << "full length";
        ASSERT_EQ (cold.getNumSamples(), length);

        juce::AudioBuffer<float> sessionClip (2, length);

        for (int ch = 0; ch < 2; ++ch)
            sessionClip.copyFrom (ch, 0, session, ch, inSessionStart, length);

        for (const auto seconds : { 0.3, 1.0 })
        {
            const auto span = static_cast<int> (seconds * rate);
            const auto sessionLevel = rmsDb (sessionClip, 0, span);
            std::printf ("  %-30s first %.1f s: session %.2f dB, warm %+.2f dB, fresh instance %+.2f dB\n", c.name, seconds, sessionLevel, rmsDb (warm, 0, span) - sessionLevel, rmsDb (cold, 0, span) - sessionLevel);
            EXPECT_NEAR (rmsDb (warm, 0, span), sessionLevel, 1.0) << seconds << " s";

            if (seconds < 0.5)
            {
                EXPECT_GT (std::abs (rmsDb (cold, 0, span) - sessionLevel), 1.0) << "the fixture no longer shows a cold start";
            }
        }

        // What the warm-up leaves ringing into the room tone at the start is no more than a
        // running session has there from the speech before it.
        if (lead > 0)
        {
            const auto window = static_cast<int> (0.03 * rate);
            EXPECT_LT (rmsDb (warm, 0, window), rmsDb (sessionClip, 0, window) + 3.0);
        }

        // Aligned: once both have settled, the warm render and the session give the same samples
        // (up to the fade of the output's last milliseconds).
        const auto lastSecond = length - 48000;
        juce::AudioBuffer<float> difference (2, 40000);

        for (int ch = 0; ch < 2; ++ch)
        {
            difference.copyFrom (ch, 0, warm, ch, lastSecond, 40000);
            difference.addFrom (ch, 0, sessionClip, ch, lastSecond, 40000, -1.0f);
        }

        EXPECT_LT (rmsDb (difference, 0, 40000), rmsDb (sessionClip, lastSecond, 40000) - 40.0);

        // --no-warm-up is a fresh instance, sample for sample, up to the fade of the last 10 ms.
        const auto fresh = runFreshInstance (join (clip, TestSignals::silence (2, 0), latency), heavy);
        const auto kept = length - static_cast<int> (0.01 * rate);
        juce::AudioBuffer<float> freshAligned (2, kept), coldKept (2, kept);

        for (int ch = 0; ch < 2; ++ch)
        {
            freshAligned.copyFrom (ch, 0, fresh, ch, latency, kept);
            coldKept.copyFrom (ch, 0, cold, ch, 0, kept);
        }

        EXPECT_TRUE (TestSignals::bitIdentical (coldKept, freshAligned));
    }
}
