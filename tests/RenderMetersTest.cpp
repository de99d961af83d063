// The renderer's meters against meters made independently of them: the true peak it promises
// against an ideal reconstruction and ffmpeg's EBU R128 meter, its loudness range against
// ffmpeg's; and its own true-peak interpolator against the plain form beside it.
#include "ReferenceMeters.h"
#include "TestSignals.h"
#include "TruePeak.h"

#include <cstdio>

using namespace RenderTest;

namespace
{
using RenderMeters = RenderFolder;

juce::var parseJson (const juce::String& line)
{
    juce::var result;
    EXPECT_TRUE (juce::JSON::parse (line, result).wasOk()) << line;
    return result;
}

std::vector<float> channelOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    return { buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples() };
}

/** The meter's reading of a buffer fed in chunks of the given size. */
double meterPeak (const juce::AudioBuffer<float>& buffer, int chunk)
{
    RenderCommand::TruePeakMeter meter (buffer.getNumChannels());
    std::vector<float> frames;

    for (int start = 0; start < buffer.getNumSamples(); start += chunk)
    {
        const auto count = std::min (chunk, buffer.getNumSamples() - start);
        frames.resize (static_cast<size_t> (count * buffer.getNumChannels()));

        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                frames[static_cast<size_t> (i * buffer.getNumChannels() + ch)] = buffer.getSample (ch, start + i);

        meter.addInterleaved (frames.data(), count);
    }

    return meter.truePeak();
}
} // namespace

TEST (TruePeakMeter, FindsWhatEveryPhaseOfEveryIntervalFinds)
{
    // The quarter-point search with refinement must find the largest of all 32 phases of every
    // interval (the plain form), whatever the chunks the signal arrives in.
    constexpr double rate = 48000.0;
    auto step = TestSignals::silence (1, 2000);

    for (int i = 0; i < 2000; ++i)
        step.setSample (0, i, i < 1000 ? 0.0f : 0.9f); // a file that ends on a step

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> signal;
    };

    // Silence, then one faint sample: what a meter skips in silence must not hide it.
    auto faintClick = TestSignals::silence (1, 3000);
    faintClick.setSample (0, 2000, 1.0e-3f);

    const Case cases[] { { "noise", TestSignals::noise (1, 30000, 0.5f, 4) },
                         { "silence", TestSignals::silence (1, 3000) },
                         { "silence, then a faint click", faintClick },
                         { "clipped square voice", hotClippedTake (1, rate, 1.0, 5, true, 6.0, 0.8) },
                         { "clipped voice with sibilants", hotClippedTake (1, rate, 1.0, 6, false, 12.0, 1.5) },
                         { "step", step },
                         { "sine at 0.48 of the rate", TestSignals::sine (1, 20000, rate, 23000.0, 0.7f) },
                         { "sine at 0.495 of the rate", TestSignals::sine (1, 20000, rate, 23760.0, 0.7f) },
                         { "clipped voice at 44.1 kHz", hotClippedTake (1, 44100.0, 0.7, 7, false, 9.0, 1.0) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto plain = RenderCommand::TruePeakMeter::exhaustivePeak (channelOf (c.signal, 0));

        for (const auto chunk : { 1, 37, 512, 100000 })
            EXPECT_NEAR (meterPeak (c.signal, chunk), plain, plain * 2.0e-6) << chunk;
    }
}

TEST (TruePeakMeter, ReadsKnownInterSamplePeaks)
{
    // A sine at a quarter of the rate, 45 degrees off its crests: every sample sits at 0.7071 of
    // the amplitude, the crests fall between the samples (faded in and out, so its ends add no
    // overshoot of their own).
    constexpr int length = 48000, fade = 4800;
    juce::AudioBuffer<float> quarterRate (1, length);

    for (int i = 0; i < length; ++i)
    {
        const auto envelope = std::min (1.0, std::min (i, length - 1 - i) / static_cast<double> (fade));
        quarterRate.setSample (0, i, static_cast<float> (0.5 * envelope * std::sin (juce::MathConstants<double>::halfPi * i + juce::MathConstants<double>::pi / 4)));
    }

    // A step from silence: its band-limited waveform overshoots by 14.1 % (the sum of the sinc's
    // lobes), on both sides of the step.
    auto step = TestSignals::silence (1, 4000);

    for (int i = 2000; i < 4000; ++i)
        step.setSample (0, i, 0.5f);

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>& signal;
        double truePeak;
    };

    const Case cases[] { { "quarter-rate sine", quarterRate, 0.5 }, { "step", step, 0.5 * 1.14114 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (meterPeak (c.signal, 4096), c.truePeak, 0.001);
        EXPECT_NEAR (idealTruePeakDb (c.signal), 20.0 * std::log10 (c.truePeak), 0.01) << "the reference meter itself";
    }
}

TEST_F (RenderMeters, TruePeakTargetHoldsOnEveryMeter)
{
    // Hot, clipped, bright takes rendered to a loudness and a true-peak target: wherever the
    // renderer says the target is reached, neither an ideal reconstruction (16 times oversampled)
    // nor ffmpeg's meter may read above it.
    struct Take
    {
        const char* name;
        bool squareVoice;
        double overDb, sibilance;
        int seed;
    };

    struct Target
    {
        double loudness, truePeak;
    };

    const Take takes[] { { "square buzz, 6 dB over", true, 6.0, 0.8, 31 }, { "voice and sibilants, 12 dB over", false, 12.0, 1.5, 32 } };
    const Target targets[] { { -12.0, -1.0 }, { -11.0, -0.5 }, { -10.0, -0.1 } };
    const auto withFfmpeg = ! findProgram ("ffmpeg").empty();
    int reached = 0;

    if (! withFfmpeg)
        std::printf ("  ffmpeg is not installed: the ideal reconstruction alone is checked\n");

    for (const auto& take : takes)
    {
        const auto in = file ("take.wav");
        writeWav (in, hotClippedTake (2, 48000.0, 8.0, take.seed, take.squareVoice, take.overDb, take.sibilance), 48000.0);

        for (const auto& target : targets)
        {
            const auto name = juce::String (take.name) + " -> " + juce::String (target.loudness, 1) + " LUFS / " + juce::String (target.truePeak, 1) + " dBTP";
            SCOPED_TRACE (name);
            const auto out = file ("master.wav");
            const auto result = runRenderer ({ "--json", "--loudness", juce::String (target.loudness), "--true-peak", juce::String (target.truePeak), in.getFullPathName(), out.getFullPathName() });
            ASSERT_TRUE (result.exitCode == 0 || result.exitCode == 3) << result.all();

            const auto written = readAudio (out).buffer;
            const auto ideal = idealTruePeakDb (written);
            const auto ffmpeg = ffmpegReading (out);
            const auto reported = static_cast<double> (parseJson (result.out)["outputLoudness"]["truePeakDbtp"]);
            std::printf ("  %-58s exit %d  reported %6.2f  ideal x16 %6.2f  ffmpeg %6s dBTP\n", name.toRawUTF8(), result.exitCode, reported, ideal, ffmpeg.has_value() ? juce::String (ffmpeg->truePeakDbtp, 2).toRawUTF8() : "-");

            if (result.exitCode != 0)
                continue;

            ++reached;
            EXPECT_LE (ideal, target.truePeak);

            if (ffmpeg.has_value())
            {
                EXPECT_LE (ffmpeg->truePeakDbtp, target.truePeak);
                EXPECT_NEAR (ffmpeg->integratedLufs, target.loudness, 0.5);
            }
        }
    }

    // The material must really be reachable, or the test would check nothing.
    EXPECT_GE (reached, 3);
}

TEST_F (RenderMeters, LoudnessRangeAgreesWithTheReferenceMeter)
{
    // Clips of 20 to 60 s whose level moves between passages, so the short-term loudness has a
    // range to measure. A meter that steps its 3 s windows once a second reads them up to 0.7 LU
    // low; stepped every 100 ms as the reference meter does, the two agree within 0.2 LU.
    if (findProgram ("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg (Debian's ffmpeg, installed by scripts/setup.sh) is the reference";

    struct Clip
    {
        double seconds;
        int seed;
    };

    const Clip clips[] { { 20.0, 41 }, { 27.0, 42 }, { 40.0, 43 }, { 60.0, 44 } };

    for (const auto& clip : clips)
    {
        SCOPED_TRACE (clip.seconds);
        constexpr double rate = 48000.0;
        auto audio = speechLike (2, rate, clip.seconds, -20.0, clip.seed);
        juce::Random random (clip.seed);

        // Passages of 2 to 7 s, each a few dB up or down.
        for (int start = 0; start < audio.getNumSamples();)
        {
            const auto length = static_cast<int> ((2.0 + 5.0 * random.nextDouble()) * rate);
            const auto count = std::min (length, audio.getNumSamples() - start);
            audio.applyGain (start, count, static_cast<float> (std::pow (10.0, (random.nextDouble() * 12.0 - 6.0) / 20.0)));
            start += count;
        }

        const auto in = file ("clip.wav");
        writeWav (in, audio, rate);
        const auto result = runRenderer ({ "--analyse", "--json", in.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.all();

        const auto ours = static_cast<double> (parseJson (result.out)["inputLoudness"]["loudnessRangeLu"]);
        const auto reference = ffmpegReading (in);
        ASSERT_TRUE (reference.has_value());
        std::printf ("  %4.0f s: range %.2f LU, ffmpeg %.2f LU\n", clip.seconds, ours, reference->loudnessRangeLu);
        EXPECT_NEAR (ours, reference->loudnessRangeLu, 0.2);
    }
}
