#pragma once

#include "RenderSupport.h"

#include <chrono>
#include <iosfwd>
#include <mutex>
#include <vector>

namespace RenderCommand
{
/** Where the command's words go. Reports go to out; progress, warnings and errors to err. On a
    terminal, err also carries one live progress line that is rewritten in place; elsewhere (a
    log, a pipe) only whole lines are written, never a carriage return. Safe from any thread. */
class Console
{
public:
    Console (std::ostream& out, std::ostream& err, bool errIsTerminal);

    bool isTerminal() const { return terminal; }

    /** Report text for stdout, written whole. */
    void report (const juce::String& text);

    /** One line on stderr, prefixed with the program's name. */
    void line (const juce::String& text);

    /** Replaces the live line (terminal only). */
    void status (const juce::String& text);

    /** Removes the live line, before the command ends. */
    void clearStatus();

private:
    void clearStatusLocked();

    std::ostream& out;
    std::ostream& err;
    bool terminal;
    bool statusShown = false;
    std::mutex lock;
};

/** Tracks the progress of every file of a run and shows it: one live line with the part done
    and an estimate of the time left on a terminal, nothing in between otherwise. */
class ProgressBoard
{
public:
    ProgressBoard (Console& console, const juce::StringArray& names);

    void update (int index, const juce::String& phase, double fraction);
    void finished (int index);

private:
    void draw (bool force);

    Console& console;
    juce::StringArray names;
    std::vector<double> fractions;
    std::vector<juce::String> phases;
    std::vector<bool> done;
    std::chrono::steady_clock::time_point started, lastDrawn;
    std::mutex lock;
};
} // namespace RenderCommand
