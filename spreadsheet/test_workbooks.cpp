// SPDX-License-Identifier: MIT
// The test workbooks of the payment-register layout, built through the spreadsheet application.
#include "spreadsheet/spreadsheet.h"

#include "core/text/date.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "core/util/os.h"
#include "core/util/path_text.h"

#include "core/util/fault.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <optional>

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

#ifdef _WIN32
constexpr int kNoFolder[] = {2, 3, 161};        // file, path not found; bad path name
constexpr int kNoAccess[] = {5};                // access denied
constexpr int kReadOnlyDisk[] = {19};           // write-protected medium
constexpr int kNotAFolder[] = {267};            // the directory name is invalid
constexpr int kTooLong[] = {206};               // file name or extension too long
constexpr int kNoSpace[] = {39, 112};           // disk full
#else
constexpr int kNoFolder[] = {ENOENT};
constexpr int kNoAccess[] = {EACCES, EPERM};
constexpr int kReadOnlyDisk[] = {EROFS};
constexpr int kNotAFolder[] = {ENOTDIR};
constexpr int kTooLong[] = {ENAMETOOLONG};
constexpr int kNoSpace[] = {ENOSPC, EDQUOT};
#endif

template <std::size_t N>
bool isOneOf(int code, const int (&codes)[N])
{
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// Why files cannot be written into the folder `status` tried, in the user's words.
std::string folderReason(const fs::path& folder, const core::Status& status)
{
    const int code = status.systemError();
    std::error_code ec;
    if (isOneOf(code, kNoFolder) && fs::is_directory(folder, ec))
        return "в этой папке нельзя создавать файлы";  // a system folder such as /proc
    if (isOneOf(code, kNoFolder))
        return "папка не найдена (диск отключён или папка удалена)";
    if (isOneOf(code, kNoAccess))
        return "нет прав на запись в эту папку";
    if (isOneOf(code, kReadOnlyDisk))
        return "диск доступен только для чтения";
    if (isOneOf(code, kNotAFolder))
        return "это не папка";
    if (isOneOf(code, kTooLong))
        return "слишком длинный путь";
    if (isOneOf(code, kNoSpace))
        return "на диске нет места";
    if (code != 0)
        return "запись в папку невозможна (код системы " + std::to_string(code) + ")";
    return "запись в папку невозможна";
}

// Ok when test workbooks can be written into `folder`; otherwise what the user is told is wrong.
std::optional<std::string> folderProblem(const fs::path& folder)
{
    if (!fs::path(folder).is_absolute() && !(folder.has_root_name() && folder.relative_path().empty()))
        return std::string("путь к папке не полный");
    if (core::Status probe = core::probeWritableFolder(folder); !probe)
        return folderReason(folder, probe);
    return std::nullopt;
}

}  // namespace

std::string folderMessage(const fs::path& folder, const std::string& reason)
{
    // A path over the system's limit would fill the screen: its start and end say which folder it is.
    std::string shown = core::utf8Of(folder);
    constexpr std::size_t kShown = 120;
    if (shown.size() > 3 * kShown) {
        std::size_t head = kShown, tail = shown.size() - kShown;
        while (head > 0 && (static_cast<unsigned char>(shown[head]) & 0xC0) == 0x80)
            --head;
        while (tail < shown.size() && (static_cast<unsigned char>(shown[tail]) & 0xC0) == 0x80)
            ++tail;
        shown = shown.substr(0, head) + "…" + shown.substr(tail);
    }
    return core::text::ruler() + ";;" + "Тестовые книги не записаны в папку: " + shown + " !; Причина: " +
           reason + ";;" + "Выберите другую рабочую папку.;;" + core::text::ruler() + ";;";
}

std::string deletionMessage(const fs::path& path, int code)
{
    return core::text::ruler() + ";;" + "Ошибка удаления файла: " + core::utf8Of(path) + " !; Ошибка: " +
           std::to_string(code) + ";;" + "Файл занят другим процессом в памяти !;;" + core::text::ruler() + ";;";
}

bool MYCREATENEWXLS(const fs::path& path, core::Reporter& reporter, const std::function<void()>& pump)
{
    if (!ISEXCELFOUND(reporter))
        return false;
    // A folder that is gone, read-only or no folder at all is said once, plainly, and the start goes on.
    const fs::path folder = path.parent_path();
    if (std::optional<std::string> problem = folderProblem(folder)) {
        reporter.stop("Ошибка!", core::text::semicolonsToLineBreaks(folderMessage(folder, *problem)));
        return false;
    }
    // An old workbook in plain file form stays until the new one replaces it, so that one that is already
    // right (the usual case at a start on the same day) is not written and flushed again; whether it could be
    // deleted is what counts. Anything else in its place (a folder, a link, a FIFO, a read-only file) goes now.
    std::error_code ec;
    const fs::file_status old = fs::symlink_status(path, ec);
    if (fs::exists(old)) {
        const core::Status removed =
            fs::is_regular_file(old) && !core::isReadOnlyFile(path) ? core::os::checkDeletable(path)
                                                                     : core::os::makeWayFor(path);
        if (!removed) {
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
    try {
        book.call("SaveAs", path, kWorkbookNormal);
    } catch (const core::Fault&) {
        // The folder passed the probe, yet the workbook did not fit (a full disk, a quota): the same plain
        // message, with the folder's reason where the folder can tell it now.
        application.call("Quit");
        std::optional<std::string> problem = folderProblem(folder);
        reporter.stop("Ошибка!", core::text::semicolonsToLineBreaks(
                                    folderMessage(folder, problem ? *problem : "не удалось сохранить книгу")));
        return false;
    }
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
        // A copy that cannot be written is skipped, as the originals are only samples to try. Each goes in
        // under a temporary name: whatever stands at the copy's name (a link to a file elsewhere, a FIFO) is
        // replaced, never written through or opened. A copy that is right already stays.
        const fs::path copy = folder / ("test_000" + std::to_string(n) + ".xls");
        if (!core::fileHolds(copy, *bytes))
            (void)core::writeFileAtomically(copy, *bytes, false);
    }
}

}  // namespace spreadsheet
