// SPDX-License-Identifier: MIT
// The texts that identify the build: runtime library, compiler and GUI toolkit, and the authorship notice.
#pragma once

#include <string>

namespace app {

// The one-line authorship notice (main window footer, settings file, about box).
inline constexpr const char* kAuthorshipNotice = "(c) 2024 The Tabvert developers, MIT licence";

struct BuildTexts {
    std::string runtimeLibrary;  // e.g. "GNU libstdc++ 12 (20220819)"
    std::string compiler;        // e.g. "GCC 12.2.0 (64-bit)"
    std::string toolkit;         // the GUI toolkit's version text, e.g. "Qt 6.4.2 (64-bit)"
};

// The runtime library and compiler this program was built with.
std::string runtimeLibraryText();
std::string compilerText();

// All three texts; the toolkit's comes from the GUI layer, which alone links it.
BuildTexts buildTexts(std::string toolkit);

}  // namespace app
