// SPDX-License-Identifier: MIT
#include "convert/progress_display.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace convert {
namespace {

// Shows line progress on a bar and a status label, both addressed by name through WindowControls.
// readBase() has to run before the label is first changed, because the text it finds becomes the
// prefix of later statuses. start() then sets the range and the pump clock, reached() draws only
// once the interval has passed, and finish() writes the end state.
constexpr std::string_view kBar = "Bar_2";
constexpr std::string_view kStatus = "Status2";
constexpr std::string_view kValue = "Value";
constexpr std::string_view kStatusGap = "          ";

std::int64_t asNumber(std::size_t n)
{
    return n > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(n);
}

}  // namespace

ProgressDisplay::ProgressDisplay(WindowControls* window, std::chrono::milliseconds interval)
    : m_window(window), m_interval(interval)
{
}

void ProgressDisplay::readBase()
{
    if (!m_window)
        return;
    PropertyValue value = m_window->property(kStatus, kValue);
    if (const std::string* text = std::get_if<std::string>(&value))
        m_base = *text;
}

std::string ProgressDisplay::statusAt(std::size_t line) const
{
    const double percent = (100.0 / static_cast<double>(m_lineCount)) * static_cast<double>(line);
    return m_base + std::string(kStatusGap) + std::to_string(static_cast<long long>(std::trunc(percent))) + "%";
}

std::string ProgressDisplay::finalStatus() const { return m_base + std::string(kStatusGap) + "100%"; }

void ProgressDisplay::start(std::size_t startLine, std::size_t lineCount)
{
    m_startLine = startLine;
    m_lineCount = lineCount;
    m_statusLine = 0;
    if (!m_window)
        return;
    m_window->setProperty(kBar, "RangeMin", asNumber(startLine));
    m_window->setProperty(kBar, "RangeMax", asNumber(lineCount));
    m_window->setProperty(kBar, kValue, asNumber(startLine));
    m_window->pump();
    m_lastPump = std::chrono::steady_clock::now();
}

// Uses m_window unchecked, so callers test it for null first.
void ProgressDisplay::show(std::size_t line)
{
    m_window->setProperty(kBar, kValue, asNumber(line));
    const std::size_t fifth = line - line % 5;
    if (fifth >= m_startLine && fifth != m_statusLine && fifth != 0) {
        m_statusLine = fifth;
        m_window->setProperty(kStatus, kValue, statusAt(fifth));
    }
}

void ProgressDisplay::reached(std::size_t line)
{
    if (!m_window)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastPump < m_interval)
        return;
    show(line);
    m_window->pump();
    // Read again after the pump, so that time spent handling messages does not count towards the
    // next interval.
    m_lastPump = std::chrono::steady_clock::now();
}

void ProgressDisplay::finish()
{
    if (!m_window)
        return;
    show(m_lineCount);
    m_window->setProperty(kStatus, kValue, finalStatus());
    m_window->pump();
}

}  // namespace convert
