// SPDX-License-Identifier: MIT
// Recorders and temporary folders shared by the conversion tests.
#pragma once

#include "convert/window_controls.h"
#include "core/util/reporter.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace convert::testing {

struct RecordedBox {
    bool stop = false;
    std::string title;
    std::string text;
};

class RecordingReporter : public core::Reporter {
public:
    void stop(std::string_view title, std::string_view text) override
    {
        boxes.push_back({true, std::string(title), std::string(text)});
    }
    void info(std::string_view title, std::string_view text) override
    {
        boxes.push_back({false, std::string(title), std::string(text)});
    }
    std::vector<RecordedBox> boxes;
};

// Records every property access as "get Control.Property", "set Control.Property=value" and "pump".
class RecordingControls : public WindowControls {
public:
    PropertyValue property(std::string_view control, std::string_view name) override
    {
        calls.push_back("get " + std::string(control) + "." + std::string(name));
        // The match is exact, case included; any other control or property reads as an empty
        // string.
        if (control == "Status2" && name == "Value")
            return status2;
        return std::string();
    }
    void setProperty(std::string_view control, std::string_view name, const PropertyValue& value) override
    {
        // A value that is not a string is taken as a 64-bit integer; std::get throws for another
        // alternative.
        std::string text = std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                                     : std::to_string(std::get<std::int64_t>(value));
        calls.push_back("set " + std::string(control) + "." + std::string(name) + "=" + text);
    }
    void pump() override { calls.push_back("pump"); }

    std::vector<std::string> callsStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match at the start alone, which makes rfind a
        // prefix test.
        for (const std::string& call : calls)
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call);
        return out;
    }

    std::string status2 = "Результат файл: report.csv";
    std::vector<std::string> calls;
};

using test_support::TempFolder;

}  // namespace convert::testing
