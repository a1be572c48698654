// SPDX-License-Identifier: MIT
// The conversion window's progress during post-processing: bar "Bar_2" and status label "Status2".
#pragma once

#include "convert/window_controls.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace convert {

// Shows the run over lines S..N. Messages are pumped at most once per `interval`, never per line, so a large
// register runs at memory speed while the window stays live; the bar and the status still end where a pump
// after every line would leave them: the bar at N, the status at the last fifth line's percentage, then "100%".
class ProgressDisplay {
public:
    ProgressDisplay(WindowControls* window, std::chrono::milliseconds interval);

    // Reads the base status text, "Value" of "Status2".
    void readBase();
    // Sets "RangeMin" to `startLine` and "RangeMax" to `lineCount` of "Bar_2", the bar to the first line, and pumps.
    void start(std::size_t startLine, std::size_t lineCount);
    // The run is about to process `line`: when a pump is due, shows it (and the status of the last fifth line).
    void reached(std::size_t line);
    // Every line processed: the final bar and status, and one more pump.
    void finish();

    // The base status, 10 blanks and the percentage of `line` out of N, counted from line 1.
    std::string statusAt(std::size_t line) const;
    std::string finalStatus() const;

private:
    void show(std::size_t line);

    WindowControls* m_window;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_lastPump{};
    std::string m_base;
    std::size_t m_startLine = 1;
    std::size_t m_lineCount = 1;
    std::size_t m_statusLine = 0;  // the fifth line whose status is shown; 0 before any
};

}  // namespace convert
