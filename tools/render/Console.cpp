/*
 * Writes the command's output to two streams under one mutex and keeps a single live progress line
 * on the terminal. Console records whether a status line is showing on err, and report and line
 * erase that status line first, so whole lines never land after a partial one. ProgressBoard keeps
 * each file's fraction, phase and done flag under its own lock, and redraws through
 * Console::status at most every 100 ms unless a file has just finished. When err is not a
 * terminal, status and the board's updates return at once.
 */
#include "Console.h"

#include <cmath>
#include <ostream>

namespace RenderCommand
{
Console::Console (std::ostream& o, std::ostream& e, bool errIsTerminal)
    : out (o), err (e), terminal (errIsTerminal)
{
}

// The caller must already hold lock.
void Console::clearStatusLocked()
{
    if (statusShown)
    {
        // Back to the start of the line and erase it.
        err << "\r\x1b[K" << std::flush;
        statusShown = false;
    }
}

void Console::report (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);
    clearStatusLocked();
    out << toStd (text) << std::flush;
}

void Console::line (const juce::String& text)
{
    std::lock_guard<std::mutex> guard (lock);
    clearStatusLocked();
    err << "velunora-render: " << toStd (text) << "\n"
        << std::flush;
}

void Console::status (const juce::String& text)
{
    if (! terminal)
        return;

    std::lock_guard<std::mutex> guard (lock);
    // The carriage return rewinds to the start of the line, and the erase sequence after the text
    // removes characters left over from a longer earlier status.
    err << "\r" << toStd (text) << "\x1b[K" << std::flush;
    statusShown = true;
}

void Console::clearStatus()
{
    std::lock_guard<std::mutex> guard (lock);
    clearStatusLocked();
}

ProgressBoard::ProgressBoard (Console& c, const juce::StringArray& fileNames)
    : console (c)
    , names (fileNames)
    , fractions (static_cast<size_t> (fileNames.size()), 0.0)
    , phases (static_cast<size_t> (fileNames.size()))
    , done (static_cast<size_t> (fileNames.size()), false)
    , started (std::chrono::steady_clock::now())
{
}

void ProgressBoard::update (int index, const juce::String& phase, double fraction)
{
    if (! console.isTerminal())
        return;

    std::lock_guard<std::mutex> guard (lock);
    const auto i = static_cast<size_t> (index);
    // Progress is clamped to [0, 1] and never moves backwards: 0.4 followed by 0.3 stays at 0.4.
    fractions[i] = std::max (fractions[i], juce::jlimit (0.0, 1.0, fraction));
    phases[i] = phase;
    draw (false);
}

void ProgressBoard::finished (int index)
{
    if (! console.isTerminal())
        return;

    std::lock_guard<std::mutex> guard (lock);
    fractions[static_cast<size_t> (index)] = 1.0;
    done[static_cast<size_t> (index)] = true;
    draw (true);
}

// Runs with the board's lock held, then takes the console's lock inside status, always in that
// order.
void ProgressBoard::draw (bool force)
{
    const auto now = std::chrono::steady_clock::now();

    // A terminal redrawn ten times a second looks live and costs nothing.
    if (! force && now - lastDrawn < std::chrono::milliseconds (100))
        return;

    lastDrawn = now;
    double total = 0.0;
    int finishedCount = 0;
    juce::StringArray running; // every file being worked on, with its phase and part done

    // Finished files count as 1.0 in the total, so the overall share keeps rising as files end.
    for (size_t i = 0; i < fractions.size(); ++i)
    {
        total += fractions[i];

        if (done[i])
            ++finishedCount;
        else if (fractions[i] > 0.0)
            running.add (names[static_cast<int> (i)] + " " + phases[i] + " " + juce::String (juce::roundToInt (fractions[i] * 100.0)) + "%");
    }

    // The overall fraction is the mean over all files: 1.0, 0.5 and 0 give 0.5. The max guards an
    // empty name list.
    const auto fraction = total / static_cast<double> (std::max<size_t> (1, fractions.size()));
    const auto elapsed = std::chrono::duration<double> (now - started).count();

    juce::String text;

    // A single file shows its own phase; several files show a count of finished files plus every
    // running file.
    if (names.size() == 1)
        text = names[0] + ": " + (phases[0].isEmpty() ? juce::String ("starting") : phases[0]);
    else
        text = juce::String (finishedCount) + " of " + juce::String (names.size()) + " files done" + (running.isEmpty() ? juce::String() : ", " + running.joinIntoString (", ")) + ";";

    // ETA is elapsed × (1 − fraction) / fraction, rounded up: 20 s at 0.25 gives 60 s left.
    text << "  " << juce::String (juce::roundToInt (fraction * 100.0)) << (names.size() == 1 ? "%" : "% in all");

    // An estimate needs a little history to mean anything.
    if (fraction > 0.02 && elapsed > 0.5)
        text << "  ETA " << formatDuration (std::ceil (elapsed * (1.0 - fraction) / fraction));

    console.status (text);
}
} // namespace RenderCommand
