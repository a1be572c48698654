// SPDX-License-Identifier: MIT
// tabvert-convert [--register] WORKBOOK [CSV]: exports the active sheet as CSV through the spreadsheet
// application, beside the workbook unless CSV is given; --register then keeps the payment register and prints
// its count and total. Exit codes: 0 done, 1 failure (the reason on standard error), 2 (--register) no line of
// the CSV starts with a date.
#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/workbook_export.h"
#include "core/text/date.h"
#include "core/util/fault.h"
#include "spreadsheet/spreadsheet.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFailed = 1;
constexpr int kWrongFormat = 2;

int fail(const std::string& reason)
{
    std::fprintf(stderr, "tabvert-convert: %s\n", reason.c_str());
    return kFailed;
}

int usage()
{
    std::fprintf(stderr, "usage: tabvert-convert [--register] WORKBOOK [CSV]\n");
    return kFailed;
}

int run(const std::vector<std::string>& arguments)
{
    bool registerMode = false;
    std::vector<fs::path> files;
    for (const std::string& argument : arguments) {
        if (argument == "--register" && files.empty() && !registerMode)
            registerMode = true;
        else if (argument == "--help" || argument == "-h")
            return usage();
        else
            files.emplace_back(argument);
    }
    if (files.empty() || files.size() > 2)
        return usage();
    const fs::path workbook = fs::absolute(files[0]);
    const fs::path csv = files.size() == 2 ? fs::absolute(files[1])
                                           : workbook.parent_path() / convert::csvNameFor(workbook.filename().string());

    std::error_code ec;
    if (fs::equivalent(workbook, csv, ec) || workbook == csv)
        return fail("the CSV would replace the workbook itself: " + convert::displayPath(csv));

    // The application the program would use; without it there is nothing to export with.
    if (spreadsheet::Object(spreadsheet::kExcelProgId).isNull())
        return fail("the spreadsheet application is not available (" + spreadsheet::lastResultName() + ")");

    const convert::ExportOutcome outcome = convert::exportWorkbook(workbook, csv);
    switch (outcome.kind) {
    case convert::ExportOutcome::Kind::Saved:
        break;
    case convert::ExportOutcome::Kind::NotDeleted:
        return fail("cannot delete the existing " + convert::displayPath(outcome.csvPath) + " (error " +
                    std::to_string(outcome.deletionCode) + ")");
    case convert::ExportOutcome::Kind::OpenRefused:
    case convert::ExportOutcome::Kind::SaveRefused:
        return fail(outcome.reason + " (" + outcome.where + ")");
    }
    if (!registerMode)
        return 0;

    const convert::RegisterFileRun processed = convert::rewriteRegisterFile(csv, core::text::currentYear() - 50);
    if (!processed.written)
        return fail(processed.written.message());
    std::printf("Количество записей = %s\nСумма по 7-му столбцу = %s\n",
                convert::countText(processed.totals.count).c_str(), convert::totalText(processed.totals.total).c_str());
    if (!processed.layout.isDated()) {
        std::fprintf(stderr, "tabvert-convert: %s - no line starts with a date; the whole file was processed\n",
                     workbook.filename().string().c_str());
        return kWrongFormat;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return run(arguments);
    } catch (const core::Fault& fault) {
        return fail(std::string(fault.what()) + (fault.where().empty() ? "" : " (" + fault.where() + ")"));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
