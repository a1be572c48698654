// SPDX-License-Identifier: MIT
// Is the spreadsheet application there, which version, where is it installed.
#include "spreadsheet/spreadsheet.h"

#include "core/text/message.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <array>
#include <charconv>
#include <cmath>

namespace spreadsheet {
namespace {

constexpr std::string_view kNoApplication = "Нет Excel на этом компьютере!";
constexpr std::string_view kBuiltinEngine = "Встроенный модуль таблиц";
constexpr std::string_view kApplicationPathKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\excel.exe\\Path";

// Labels by the integer part of the major version, 1 to 20; 1 stands for "no application".
constexpr std::array<std::string_view, 20> kVersionLabels = {
    kNoApplication, "???", "???", "???", "???", "???", "???", "???",
    "Excel 2000", "Excel XP", "Excel 2003", "Excel 2007", "???", "Excel 2010", "Excel 2013", "Excel 2014",
    "Excel NEW!", "???", "???", "???",
};

}  // namespace

// Drops the fraction and looks up the whole part minus one: 14.0 reads index 13, "Excel 2010",
// while 0.2 truncates to 0 and gets the built-in engine's label.
std::string versionLabel(double number)
{
    const double whole = std::trunc(number);
    // Written as a negated range test so that NaN, which fails both comparisons, takes this branch
    // instead of becoming an index.
    if (!(whole >= 1.0 && whole <= 20.0))
        return std::string(kBuiltinEngine);
    return std::string(kVersionLabels[static_cast<std::size_t>(whole) - 1]);
}

// Reads the number at the start of the text and ignores the rest: "16.0.1" stops at the second
// point and gives 16. Text without a leading number gives 0. The decimal separator is a point
// whatever the locale.
double versionNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // A plus sign is skipped but not stored, because from_chars does not accept one.
        if (text[i] == '-')
            number += '-';
        ++i;
    }
    bool point = false;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
            number += c;
        } else if (c == '.' && !point) {
            point = true;
            number += c;
        } else {
            break;
        }
    }
    if (!digits)
        return 0.0;
    // Together with the next step this puts a digit on both sides of a point: "16." becomes "16",
    // and "-.5" becomes "-0.5".
    if (number.back() == '.')
        number.pop_back();
    if (number.front() == '.' || number.starts_with("-.")) {
        // GCC 12 sees an overlapping copy in a one-character insert that cannot overlap (its bug 105651).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        number.insert(number.front() == '-' ? 1 : 0, "0");
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
    }
    double value = 0.0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return value;
}

// Tests by really starting the application and quitting it again. The reporter is called only on
// failure.
bool ISEXCELFOUND(core::Reporter& reporter)
{
    Object application(kExcelProgId);
    // The result name reflects the creation just above, so it must be read before any other
    // automation call.
    if (lastResultName() != "S_OK") {
        const std::string message = core::text::ruler() + ";;" +
                                    "          На этом компьютере Excel не установлен !;;" + core::text::ruler() + ";;";
        reporter.stop("Ошибка!", core::text::semicolonsToLineBreaks(message));
        return false;
    }
    application.call("Quit");
    return true;
}

// Returns the number with its label. The starting value 1.0 survives when no application can be
// created, and versionLabel maps it to the "no application" text.
VersionPair MYEXCELVERSION()
{
    double number = 1.0;
    Object application(kExcelProgId);
    if (lastResultName() == "S_OK") {
        // A second application replaces the first, which is dropped without Quit.
        application = CREATEOBJECT(kExcelProgId);
        application.put("DisplayAlerts", false);
        application.put("Visible", false);
        number = versionNumber(application.get("Version").toText());
        application.call("Quit");
    }
    return {number, versionLabel(number)};
}

// The registered path wins; without one the answer is the folder of the running program.
std::optional<std::string> MYEXCELPATH()
{
    if (std::optional<std::string> registered = platform::readRegistryString(kApplicationPathKey))
        return registered;
    return platform::withoutTrailingSeparator(platform::executablePath().parent_path());
}

}  // namespace spreadsheet
