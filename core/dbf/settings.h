// SPDX-License-Identifier: MIT
// Process-wide settings of the table engine, fixed by start-up before the first table opens.
#pragma once

#include <string>

namespace core::dbf {

struct Settings {
    // The driver tables are created and opened with unless a call names one; only "DBFCDX" exists
    // (dBASE III tables with compound .cdx indexes).
    std::string defaultDriver = "DBFCDX";
    // Records marked as deleted are skipped by every navigation (go top/bottom, skip, key positions, key counts).
    bool hideDeleted = true;
    // Opening a table also opens the .cdx of the same base name in the same folder when it exists.
    bool autoOpenIndex = true;
};

// The settings every table reads; defaults are the ones the program runs with.
Settings& settings();

}  // namespace core::dbf
