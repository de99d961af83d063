#pragma once

#include "InputFile.h"

#include <atomic>

class VelunoraAudioProcessor;

namespace RenderCommand
{
class PassListener;

/** The length of the speech a warm-up plays: the processor hears this much of the opening. */
constexpr double warmUpSeconds = 2.0;

/** Plays the file's opening to a prepared processor before the render, so that the render's first
    words meet a processor that has been running on this voice: its output gain has finished its
    fade-in, and the compressor's envelope and slow make-up, the input conditioner's analysis and
    the limiter have settled on it. The output goes to the listener's warmUpProcessed and is not
    part of the file.

    What it plays, in order:
    1. Two seconds of speech from the opening, backwards, ending on the first word's onset (the
       first frame within 40 dB of the opening's loudest): the words heard last before the
       render are the file's first, as they would be after other words of the same speaker.
       Not from the file's first frame: a pause before the first word would be heard twice, once
       backwards and once in the render, and the compressor's make-up, which follows the gain
       reduction over 0.2 s, would sag through both (3 dB too quiet at heavy settings).
    2. When the file opens on a pause, the last 10 ms of that speech fade out and then the pause
       itself plays backwards, at most its last 50 ms, ending on frame 0: the render then starts
       from where the warm-up left off, without a step, and the ring of the speech has 50 ms
       to die down before the file begins.
    3. When the file opens on digital silence longer than the latency, silence follows until
       the processor's output has died away below -96 dBFS (at most a second), so the file's
       silence stays silent. Its first words then meet the processor as after a short pause.
    A file shorter than the warm-up is played back and forth. `seconds` is what was played. */
Error warmUp (VelunoraAudioProcessor& processor, InputAudio& input, int blockSize, int latency, PassListener& listener, const std::atomic<bool>& cancel, double& seconds);
} // namespace RenderCommand
