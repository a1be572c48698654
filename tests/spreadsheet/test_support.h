// SPDX-License-Identifier: MIT
// Helpers of the spreadsheet tests: unique temporary folders and running the independent readers.
#pragma once

#include "support/checkers.h"
#include "support/temp_folder.h"

#include <string>
#include <vector>

namespace spreadsheet_test {

using test_support::haveXlrd;
using test_support::kDebianPython;
using test_support::runCapture;
using test_support::TempFolder;
using test_support::xlrdDump;

}  // namespace spreadsheet_test

#include "core/util/reporter.h"

namespace spreadsheet_test {

// A reporter that records the boxes instead of showing them.
struct RecordingReporter : core::Reporter {
    struct Box {
        std::string kind;
        std::string title;
        std::string text;
    };
    std::vector<Box> boxes;
    void stop(std::string_view title, std::string_view text) override
    {
        boxes.push_back({"stop", std::string(title), std::string(text)});
    }
    void info(std::string_view title, std::string_view text) override
    {
        boxes.push_back({"info", std::string(title), std::string(text)});
    }
};

}  // namespace spreadsheet_test
