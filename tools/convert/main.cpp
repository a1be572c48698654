// SPDX-License-Identifier: MIT
// tabvert-convert: exports workbooks to CSV through the spreadsheet application, and with --register keeps
// the payment register of each and prints its count and total. The manual page (man/tabvert-convert.1) and
// the README give the options and the exit codes.
#include "catalogue/scan.h"
#include "convert/convert.h"
#include "convert/messages.h"
#include "convert/payment_register.h"
#include "convert/workbook_export.h"
#include "core/text/cp1251.h"
#include "core/text/date.h"
#include "core/text/message.h"
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "core/util/path_text.h"
#include "platform/arguments.h"
#include "spreadsheet/spreadsheet.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef TABVERT_VERSION
#define TABVERT_VERSION "0"
#endif

namespace fs = std::filesystem;

namespace {

// Exit codes that run() returns. A failed file outranks a wrong format: run() sets kFailed
// whatever came before it, but kWrongFormat only while the code is still kDone.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kWrongFormat = 2;
constexpr int kUsage = 64;  // EX_USAGE

constexpr const char* kUsageText = "usage: tabvert-convert [OPTION]... WORKBOOK [CSV|-]\n"
                                   "       tabvert-convert [OPTION]... WORKBOOK|FOLDER...\n"
                                   "       tabvert-convert --register [--report] [OPTION]... WORKBOOK...|FOLDER\n";

constexpr const char* kHelpText =
    "Exports the active sheet of a workbook (.xls, .xlsx) as CSV beside it, or into CSV when given\n"
    "(\"-\" writes to standard output). Several workbooks, or the workbooks of a folder, are each\n"
    "exported beside themselves, one status line each, carrying on past failures.\n"
    "\n"
    "Options:\n"
    "  --register          keep the payment register: drop the title lines, keep lines of seven\n"
    "                      fields or more, leave a confirmed total line out; print count and total\n"
    "  --report            with --register: print the check report of each workbook\n"
    "  --sheet NAME|N      export the sheet named NAME, or the N-th sheet (from 1), not the active one\n"
    "  --encoding ENC      cp1251 (default), utf-8 or utf-8-bom\n"
    "  --separator CHAR    field separator (default \";\"); fields holding it are quoted\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "  --                  end of options: every argument after it is a file\n"
    "\n"
    "Exit status: 0 every file converted; 1 some file failed; 2 (--register) some workbook had no\n"
    "line starting with a date (it was processed whole); 64 wrong usage.\n";

// Utf8Bom differs from Utf8 only in the three bytes that recoded() puts in front of the text.
enum class Encoding { Cp1251, Utf8, Utf8Bom };

struct Options {
    bool registerMode = false;
    bool report = false;
    // Empty means the active sheet. A name and a number are both kept as typed and handed to
    // convert::exportWorkbook(), so this program does not decide whether "2" is a position or a
    // name.
    std::optional<std::string> sheet;
    Encoding encoding = Encoding::Cp1251;
    char separator = ';';
    // Kept in the order given and still as text; run() turns each into a path with pathFromUtf8(),
    // so the strings have to be UTF-8.
    std::vector<std::string> operands;
};

// Returns kUsage after printing, so that parse() and run() can report a problem and leave in one
// statement.
int usageError(const std::string& problem)
{
    std::fprintf(stderr, "tabvert-convert: %s\n%s", problem.c_str(), kUsageText);
    std::fprintf(stderr, "Try 'tabvert-convert --help' for more information.\n");
    return kUsage;
}

void fail(const std::string& reason) { std::fprintf(stderr, "tabvert-convert: %s\n", reason.c_str()); }

// Parses the arguments; a usage error's exit code, or nullopt to go on (help and version exit 0 through
// `exitNow`).
std::optional<int> parse(const std::vector<std::string>& arguments, Options& options)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" is an operand because it stands for standard output. After "--" even
        // "--report" is one, and an empty argument is kept as an operand too.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            options.operands.push_back(argument);
            continue;
        }
        // Takes the value from "--sheet=Name" or from the argument after "--sheet". The second
        // form advances i, so the loop does not read the value again, and it takes the next
        // argument whatever it looks like: "--sheet --report" asks for a sheet called "--report".
        // The result is nullopt when the option stands last without a value.
        auto valueOf = [&](std::string_view name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (argument.rfind(prefix, 0) == 0)
                return argument.substr(prefix.size());
            if (argument == name && i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        // Has to accept the same two spellings as valueOf(). The "=" in the prefix keeps a longer
        // word such as "--sheets" from passing as "--sheet".
        auto isOption = [&](std::string_view name) {
            return argument == name || argument.rfind(std::string(name) + "=", 0) == 0;
        };
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-h" || argument == "--help") {
            // Help ends the parsing at once with 0, so arguments after it are not checked, while a
            // bad one before it has already ended the run with 64.
            std::fputs(kUsageText, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelpText, stdout);
            return kDone;
        } else if (argument == "--version") {
            std::printf("tabvert-convert %s\n", TABVERT_VERSION);
            return kDone;
        } else if (argument == "--register") {
            options.registerMode = true;
        } else if (argument == "--report") {
            options.report = true;
        } else if (isOption("--sheet")) {
            const auto value = valueOf("--sheet");
            // "--sheet=" yields an empty value, which is refused like a missing one.
            if (!value || value->empty())
                return usageError("--sheet needs a sheet name or number");
            options.sheet = *value;
        } else if (isOption("--encoding")) {
            const auto value = valueOf("--encoding");
            // The spellings are matched exactly: "UTF-8" in capitals ends in the usage error, as
            // does a missing value.
            if (value && *value == "cp1251")
                options.encoding = Encoding::Cp1251;
            else if (value && (*value == "utf-8" || *value == "utf8"))
                options.encoding = Encoding::Utf8;
            else if (value && (*value == "utf-8-bom" || *value == "utf8-bom"))
                options.encoding = Encoding::Utf8Bom;
            else
                return usageError("--encoding takes cp1251, utf-8 or utf-8-bom");
        } else if (isOption("--separator")) {
            const auto value = valueOf("--separator");
            const std::string text = value.value_or("");
            // A tab may be typed as a backslash and a "t" or as the word "tab"; either becomes one
            // character before the length is tested.
            const std::string actual = text == "\\t" || text == "tab" ? std::string("\t") : text;
            // The size counts bytes, so a character outside ASCII is refused: "№" takes three
            // bytes in UTF-8. A missing value arrives as an empty string and fails the same test.
            if (actual.size() != 1 || actual[0] == '"' || actual[0] == '\r' || actual[0] == '\n')
                return usageError("--separator takes one character other than a quote or a line break");
            options.separator = actual[0];
        } else {
            return usageError("unknown option " + argument);
        }
    }
    // Tested after the loop, so that --report may stand before --register.
    if (options.report && !options.registerMode)
        return usageError("--report goes with --register");
    if (options.operands.empty())
        return usageError("no workbook given");
    return std::nullopt;
}

bool isWorkbookName(const fs::path& path)
{
    // Judges the name alone, without looking at the disk. Lower-casing lets "Book.XLSX" count as a
    // workbook; ".xlsm" does not.
    const std::string extension = core::text::utf8Lower(core::utf8Of(path.extension()));
    return extension == ".xls" || extension == ".xlsx";
}

// The CSV bytes in the asked form: the export is code page 1251 with ";" between fields.
std::string recoded(std::string_view csv, const Options& options)
{
    // The export already has this form, so its bytes are copied without being split and quoted
    // again.
    if (options.encoding == Encoding::Cp1251 && options.separator == ';')
        return std::string(csv);
    std::string out;
    // An estimate: 8000 bytes reserve 8000 + 1000 + 3 = 9003, the 3 being the byte order mark.
    // Cyrillic letters take two bytes in UTF-8, so a file full of text can outgrow it, and the
    // string then reallocates.
    out.reserve(csv.size() + csv.size() / 8 + 3);
    if (options.encoding == Encoding::Utf8Bom)
        out += "\xEF\xBB\xBF";
    // Line by line as the writer wrote them (a quoted break stays inside its field); each field is quoted
    // again where the new separator, a quote or a break needs it.
    std::size_t pos = 0;
    while (pos < csv.size()) {
        std::size_t end = pos;
        bool quoted = false;
        while (end < csv.size()) {
            // Each quote flips the state, so a doubled quote inside a field flips it twice: over
            // "a""b" it goes on, off, on, off. A CR LF ends the line only while the state is off;
            // a lone CR or LF does not end it.
            if (csv[end] == '"')
                quoted = !quoted;
            else if (!quoted && csv[end] == '\r' && end + 1 < csv.size() && csv[end + 1] == '\n')
                break;
            ++end;
        }
        const std::vector<std::string> fields = convert::splitCsvLine(csv.substr(pos, end - pos));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0)
                out += options.separator;
            const std::string text =
                options.encoding == Encoding::Cp1251 ? fields[i] : core::text::cp1251ToUtf8(fields[i]);
            // Quoting is decided afresh for the new separator. With a comma, the field a,b becomes
            // "a,b", while a;b goes out bare although the old separator is in it. A field 5"
            // becomes "5""", its quote doubled inside the outer pair.
            if (text.find_first_of(std::string{options.separator, '"', '\r', '\n'}) == std::string::npos) {
                out += text;
                continue;
            }
            out += '"';
            for (char c : text) {
                if (c == '"')
                    out += '"';
                out += c;
            }
            out += '"';
        }
        // A last line that had no break at its end gets none here either.
        if (end < csv.size())
            out += "\r\n";
        // Steps over the CR LF that stopped the scan. After a last line without one, pos lands
        // beyond csv.size(), which ends the loop before substr() could see it.
        pos = end + 2;
    }
    return out;
}

// One workbook's export, as the window does it (the CSV's name only ever receives a finished file).
struct FileRun {
    bool ok = false;
    std::string failure;
    // Filled in register mode only. Otherwise it stays as constructed, so run() tests registerMode
    // before it reads the count, the total or the dated flag.
    convert::ConversionOutcome outcome;
};

// Drops the messages of the conversion steps; the user learns the result from the FileRun that
// run() prints.
struct NullReporter : core::Reporter {
    void stop(std::string_view, std::string_view) override {}
    void info(std::string_view, std::string_view) override {}
};

// Writes the finished CSV at `csv` in the asked form, or to standard output (the file then removed).
bool deliver(const fs::path& csv, bool toStdout, const Options& options, std::string& failure)
{
    // The file under its final name already has this form, so there is nothing to rewrite;
    // standard output still needs its bytes read.
    const bool plain = options.encoding == Encoding::Cp1251 && options.separator == ';';
    if (plain && !toStdout)
        return true;
    core::Result<std::string> read = core::readWholeFile(csv);
    if (!read) {
        failure = read.status().message();
        return false;
    }
    const std::string bytes = recoded(read.value(), options);
    if (toStdout) {
#ifdef _WIN32
        // The CSV's bytes as they are: a text-mode stream would turn each LF into CR LF.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        // The content is in memory by now, so the temporary file can go before the write and does
        // not stay behind when standard output fails. A failed removal does not fail the export.
        std::error_code ignored;
        fs::remove(csv, ignored);
        // The flush belongs to the test: fwrite() may merely fill the buffer, and a full disk or a
        // closed pipe can show up only when the buffer is emptied.
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
            failure = "не удалось записать в стандартный вывод";
            return false;
        }
        return true;
    }
    const core::Status written = core::writeFileAtomically(csv, bytes);
    if (!written)
        failure = convert::failureReason(written);
    return written.isOk();
}

FileRun convertOne(const fs::path& workbook, const fs::path& csv, const Options& options, bool toStdout)
{
    FileRun run;
    std::error_code ec;
    // equivalent() recognises the same file under another spelling or through a link. It cannot
    // match a CSV that does not exist yet; `ec` takes that error instead of an exception, and the
    // plain comparison remains.
    if (fs::equivalent(workbook, csv, ec) || workbook == csv) {
        run.failure = "CSV заменил бы саму книгу: " + convert::displayPath(csv);
        return run;
    }
    NullReporter reporter;
    convert::ConversionServices services;
    services.reporter = &reporter;
    services.quiet = true;
    // The current year less 50, which is 1975 in 2025. The same value goes to exportWorkbook()
    // inside `keep` and to finishConversion() inside `services`.
    services.dateEpoch = core::text::currentYear() - 50;

    std::optional<convert::RegisterExport> keep;
    if (options.registerMode)
        keep = convert::RegisterExport{services.dateEpoch, services.sync};
    convert::ExportOutcome exported = convert::exportWorkbook(workbook, csv, options.sheet, keep);
    // Any outcome but Saved returns here, before something is committed under the CSV's name.
    switch (exported.kind) {
    case convert::ExportOutcome::Kind::Saved:
        break;
    case convert::ExportOutcome::Kind::NotDeleted:
        run.failure = "файл " + convert::displayPath(exported.csvPath) + " нельзя заменить (ошибка " +
                      std::to_string(exported.deletionCode) + ")";
        return run;
    case convert::ExportOutcome::Kind::OpenRefused:
    case convert::ExportOutcome::Kind::SaveRefused: run.failure = exported.reason; return run;
    }
    if (options.registerMode) {
        // Register mode finishes through finishConversion(), which also yields the count and
        // total; a plain export is just committed. One of the two has to succeed before deliver(),
        // which reads the CSV under its final name.
        run.outcome = convert::finishConversion(exported, workbook, csv, services);
        if (!run.outcome.result) {
            run.failure = run.outcome.failure;
            return run;
        }
    } else if (const core::Status committed = convert::commitExport(exported, csv); !committed) {
        run.failure = convert::failureReason(committed);
        return run;
    }
    run.ok = deliver(csv, toStdout, options, run.failure);
    return run;
}

std::string nameOf(const fs::path& path) { return convert::displayPath(path.filename()); }

void printReport(const fs::path& workbook, const std::string& csvName, const FileRun& run)
{
    convert::CheckReportInput input;
    input.workbookName = nameOf(workbook);
    input.csvName = csvName;
    input.count = run.outcome.count;
    input.total = run.outcome.total;
    input.dated = run.outcome.dated;
    input.check = run.outcome.check;
    std::string text = core::text::semicolonsToLineBreaks(convert::checkReport(input));
    std::string plain;
    // Dropping each CR turns CR LF into LF, the break that standard output expects in text mode.
    for (char c : text)
        if (c != '\r')
            plain += c;
    std::fputs(plain.c_str(), stdout);
}

int run(const std::vector<std::string>& arguments)
{
    Options options;
    if (const std::optional<int> exit = parse(arguments, options))
        return *exit;

    // WORKBOOK CSV: the second operand names the CSV when it is "-" or not a workbook nor a folder.
    std::optional<fs::path> target;
    std::vector<std::string> operands = options.operands;
    // "a.xls b.xls" stays two workbooks, while "a.xls out.csv" becomes a workbook and its target,
    // also when out.csv does not exist yet, since is_directory() is then false. A folder in first
    // place keeps both operands as input.
    if (operands.size() == 2 && !fs::is_directory(core::pathFromUtf8(operands[0]))) {
        const fs::path second = core::pathFromUtf8(operands[1]);
        if (operands[1] == "-" || (!isWorkbookName(second) && !fs::is_directory(second))) {
            target = second;
            operands.pop_back();
        }
    }

    // The workbooks, each with the CSV beside it; a folder gives its workbooks as the catalogue finds them.
    std::vector<fs::path> workbooks;
    bool anyFolder = false;
    for (const std::string& operand : operands) {
        // A "-" still in the list stands alone, comes first, follows a folder or is one of three
        // or more operands, so it cannot be the target of one workbook.
        if (operand == "-")
            return usageError("\"-\" stands for the CSV, after a workbook");
        // Made absolute so that a bare name such as "a.xls" has a parent folder for the CSV to go
        // into.
        const fs::path path = fs::absolute(core::pathFromUtf8(operand));
        if (fs::is_directory(path)) {
            anyFolder = true;
            const catalogue::detail::FolderScan scan = catalogue::detail::scanFolder(path);
            for (const catalogue::detail::ScannedWorkbook& found : scan.rows)
                workbooks.push_back(path / core::pathFromUtf8(found.name));
        } else {
            workbooks.push_back(path);
        }
    }

    // The application the program would use; without it there is nothing to export with.
    if (spreadsheet::Object(spreadsheet::kExcelProgId).isNull()) {
        // Tested once before the loop, so a missing application gives one message instead of one
        // for each workbook.
        fail("приложение для чтения книг недоступно (" + spreadsheet::lastResultName() + ")");
        return kFailed;
    }

    // A folder counts as several files even when it holds one workbook, and then gets status lines
    // and the closing total. An empty folder skips the loop and leaves the exit code at 0.
    const bool single = workbooks.size() == 1 && !anyFolder;
    int exitCode = kDone;
    std::size_t files = 0;
    std::size_t records = 0;
    double sum = 0.0;
    for (const fs::path& workbook : workbooks) {
        const bool toStdout = target && target->string() == "-";
        // A target exists only beside a single workbook, so two files cannot share it. With "-"
        // the path beside the workbook is still worked out, but it merely lends its name to the
        // temporary file and the report.
        const fs::path csv = target && !toStdout
                                 ? fs::absolute(*target)
                                 : workbook.parent_path() / core::pathFromUtf8(convert::csvNameFor(nameOf(workbook)));
        FileRun result;
        try {
            // Standard output takes the CSV from a temporary file outside the workbook's folder.
            const fs::path file = toStdout ? core::temporarySibling(fs::temp_directory_path() / csv.filename()) : csv;
            result = convertOne(workbook, file, options, toStdout);
        } catch (const core::Fault& fault) {
            // A core::Fault becomes the failure of this workbook and the loop goes on; an
            // exception of another type leaves run() and ends the whole batch in main().
            result.failure = std::string(fault.what());
        }
        if (!result.ok) {
            exitCode = kFailed;
            // A lone workbook's failure goes to standard error; in a batch it is one status line
            // among the others on standard output.
            if (single)
                fail(nameOf(workbook) + ": " + result.failure);
            else
                std::printf("%s: ошибка: %s\n", nameOf(workbook).c_str(), result.failure.c_str());
            continue;
        }
        if (options.registerMode && !result.outcome.dated && exitCode == kDone)
            exitCode = kWrongFormat;
        if (!options.registerMode) {
            if (!single)
                std::printf("%s: записан %s\n", nameOf(workbook).c_str(), nameOf(csv).c_str());
            continue;
        }
        // Failed files have left the loop body by now, so the three sums cover converted workbooks
        // only.
        ++files;
        records += result.outcome.count;
        sum += result.outcome.total;
        // With the CSV on standard output the counts go to standard error.
        std::FILE* out = toStdout ? stderr : stdout;
        const std::string count = convert::countText(result.outcome.count);
        const std::string total = convert::totalText(result.outcome.total);
        if (single) {
            std::fprintf(out, "Количество записей = %s\nСумма по 7-му столбцу = %s\n", count.c_str(), total.c_str());
            if (!result.outcome.dated)
                std::fprintf(stderr, "tabvert-convert: %s - ни одна строка не начинается с даты; обработан весь файл\n",
                             nameOf(workbook).c_str());
        } else {
            std::fprintf(out, "%s: Количество записей = %s; Сумма = %s%s\n", nameOf(workbook).c_str(), count.c_str(),
                         total.c_str(), result.outcome.dated ? "" : "; нет строк с датой, обработан весь файл");
        }
        if (options.report)
            printReport(workbook, nameOf(csv), result);
    }
    if (options.registerMode && !single)
        std::printf("Всего: файлов = %zu; Количество записей = %s; Сумма = %s\n", files,
                    convert::countText(records).c_str(), convert::totalText(sum).c_str());
    return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    // Catches what escapes run(), such as a filesystem error from is_directory(), so the process
    // ends with a message and kFailed.
    try {
        const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
        return run(arguments);
    } catch (const core::Fault& fault) {
        fail(std::string(fault.what()) + (fault.where().empty() ? "" : " (" + fault.where() + ")"));
        return kFailed;
    } catch (const std::exception& error) {
        fail(error.what());
        return kFailed;
    }
}
