// SPDX-License-Identifier: MIT
// Screen and font metrics of the running display: font size, large fonts, text widths, the screen-mode check,
// and the three display-context functions they rest on.
#pragma once

#include "metrics/metrics.h"

#include <functional>
#include <optional>
#include <string>

namespace metrics {

// A display context handle; 0 means none.
using DeviceContext = long long;

// A context for the display: `driver` "DISPLAY" (case ignored) with an empty `device` gives the primary screen,
// a `device` naming a screen gives that screen. 0 for any other driver, an unknown device, or no screen.
// `output` is not used, as with the system call.
DeviceContext CREATEDC(const std::string& driver, const std::string& device, const std::string& output);
// The context's horizontal logical resolution in device pixels per inch (120 on a display scaled to 125%);
// 0 for a context that does not exist.
int GETDEVCAPS(DeviceContext dc);
// Releases the context; false when it does not exist.
bool DELETEDC(DeviceContext dc);

// True when the primary display's horizontal logical resolution is exactly 120 pixels per inch.
bool LARGEFONTS();

// The window font's point size for the primary screen's height in device pixels (asks LARGEFONTS only where
// the table needs it).
int MODESIZEFONT();

// The width in pixels of `text` (a text, a count of letters A, or nothing for "AA") in `face` at `size` points,
// regular weight; no face or size gives the toolkit's default face and its size (at least 9 points). A face that
// is not installed is measured as the one the system substitutes.
int GETTXTWIDTH(const TextArgument& text = {}, std::optional<double> size = {},
                const std::optional<std::string>& face = {});

// The screen-mode class of the primary screen's width in device pixels (1 to 5). On a screen lower than 600 pixels it
// shows the refusal in a stop box and shuts the program down in the orderly way (release handlers, then exit code 0)
// and does not return.
int MODESCREEN();

// Replaces the orderly shutdown of MODESCREEN (tests); nullptr restores it. With a replacement MODESCREEN
// returns 0 after calling it.
void setShutdownFunction(std::function<void()> shutdown);

}  // namespace metrics
