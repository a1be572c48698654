// SPDX-License-Identifier: MIT
// The test workbooks of the payment-register layout, built through the spreadsheet application.
#include "spreadsheet/spreadsheet.h"

#include "core/text/date.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "core/util/path_text.h"

#include <cmath>

namespace spreadsheet {
namespace {

namespace fs = std::filesystem;

constexpr int kFirstDataRow = 3;
constexpr int kLastDataRow = 103;
constexpr int kColumns = 7;
constexpr int kEndRow = 105;
constexpr std::int64_t kCenter = -4108;
constexpr std::int64_t kContinuous = 1;
constexpr std::int64_t kWorkbookNormal = -4143;
constexpr std::string_view kTextFormat = "@";
constexpr std::string_view kWholeFormat = "## ### ###0";
constexpr std::string_view kFractionFormat = "## ### ###0,00";

// The seven values of data row `row`.
std::vector<Variant> rowValues(int row, const core::text::Date& today)
{
    return {
        Variant(DateTime::fromDate(today)),
        Variant("901010" + std::to_string(10 + row)),
        Variant("001"),
        Variant("Улица - пример"),
        Variant("11A"),
        Variant(std::to_string(row)),
        Variant(100.0 - 1.5 * row),
    };
}

// The number format a value gets before it is put: text and dates "@", numbers by their fractional part.
std::string_view formatFor(const Variant& value)
{
    if (value.type() == VariantType::Double || value.type() == VariantType::Integer) {
        const double x = value.toDouble();
        return x - std::trunc(x) == 0.0 ? kWholeFormat : kFractionFormat;
    }
    return kTextFormat;
}

}  // namespace

std::string deletionMessage(const fs::path& path, int code)
{
    return core::text::ruler() + ";;" + "Ошибка удаления файла: " + core::utf8Of(path) + " !; Ошибка: " + std::to_string(code) +
           ";;" + "Файл занят другим процессом в памяти !;;" + core::text::ruler() + ";;";
}

bool MYCREATENEWXLS(const fs::path& path, core::Reporter& reporter, const std::function<void()>& pump)
{
    if (!ISEXCELFOUND(reporter))
        return false;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(path, ec))) {
        if (core::Status removed = core::os::makeWayFor(path); !removed) {
            reporter.stop("Error!", core::text::semicolonsToLineBreaks(deletionMessage(path, -removed.systemError())));
            return false;
        }
    }

    Object application(kExcelProgId);
    application.put("Visible", false);
    application.put("DisplayAlerts", false);
    application.object("Workbooks").call("Add");
    Object sheet = application.object("ActiveSheet");

    Object font = sheet.object("Cells").object("Font");
    font.put("Name", "Arial");
    font.put("Size", 12);

    Object title = sheet.object("Cells", 1, 1);
    title.put("Value", kTestWorkbookTitle);
    title.object("Font").put("Size", 12);
    sheet.object("Range", sheet.object("Cells", 1, 1), sheet.object("Cells", 1, kColumns)).put("MergeCells", true);
    title.put("HorizontalAlignment", kCenter);

    const core::text::Date today = core::text::today();
    for (int row = kFirstDataRow; row <= kLastDataRow; ++row) {
        const std::vector<Variant> values = rowValues(row, today);
        for (int column = 1; column <= kColumns; ++column) {
            const Variant& value = values[static_cast<std::size_t>(column - 1)];
            Object cell = sheet.object("Cells", row, column);
            cell.put("NumberFormat", formatFor(value));
            cell.put("Value", value);
            cell.object("Borders").put("LineStyle", kContinuous);
        }
        if (row < kLastDataRow && pump)
            pump();
    }
    sheet.object("Cells", kEndRow, 1).put("Value", "End table");

    Object book = application.object("ActiveWorkBook");
    book.put("Title", kTestWorkbookTitle);
    book.put("Subject", kTestWorkbookTitle);
    book.call("SaveAs", path, kWorkbookNormal);
    application.call("Quit");
    return true;
}

void MYCREATEXLS(const fs::path& folder, core::Reporter& reporter, const std::function<void()>& pump)
{
    const fs::path first = folder / kFirstTestWorkbook;
    if (!MYCREATENEWXLS(first, reporter, pump))
        return;
    core::Result<std::string> bytes = core::readWholeFile(first);
    if (!bytes)
        return;
    for (int n = 20; n >= 14; --n) {
        // A copy that cannot be written is skipped, as the originals are only samples to try.
        (void)core::writeWholeFile(folder / ("test_000" + std::to_string(n) + ".xls"), *bytes);
    }
}

}  // namespace spreadsheet
