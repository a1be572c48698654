// SPDX-License-Identifier: MIT
// The payment register inside an exported CSV: which lines it keeps, how it counts and totals them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace convert {

// Lines with at least this many ";"-separated fields belong to the register; the last of them is the amount.
inline constexpr std::size_t kRegisterFields = 7;
inline constexpr std::string_view kCountPicture = "999 999 999";
inline constexpr std::string_view kTotalPicture = "999 999 999.99";

// True when `field` reads as a valid day, month, year (in that order; separators and widths free; the
// first non-digit after the year ends the reading). Two-digit years fall into the hundred years from `epoch`.
bool isRegisterDate(std::string_view field, int epoch);

// The amount rule: "," counts as "."; leading blanks, tabs, CR and LF skipped; an optional sign; digits with
// at most one point; the first other character ends the number. No digits give 0. Correctly rounded.
double amountOf(std::string_view field);

// The count and the total as the result message shows them: laid into kCountPicture / kTotalPicture, trimmed.
std::string countText(std::size_t count);
std::string totalText(double total);

// Where the register starts. Lines are split at CR LF, except inside a quoted field (the CSV writer quotes a
// field that holds ";", '"' or a line break); N counts the empty line after a final CR LF, and an empty
// content is one empty line.
struct RegisterLayout {
    std::size_t lineCount = 1;     // N
    std::size_t headerCount = 0;   // H: lines before the first one whose field 1 is a date
    std::size_t firstDatedOffset = 0;  // byte offset of line H + 1 (the content's size when there is none)
    bool dated = false;                // some line has a date in field 1
    int epoch = 1950;                  // the two-digit year window the date test used
    std::size_t lastQuote = 0;         // offset of the content's last '"' (0 when none): no quoted field runs past it
    // Title lines of seven fields or more that read as a total line ("Итого"...): line number and amount.
    struct TitleTotal {
        std::size_t line = 0;
        double amount = 0.0;
    };
    std::vector<TitleTotal> titleTotals;

    bool isDated() const { return dated; }
    // S: the first dated line, or line 1 when no line is dated (the whole content is processed then).
    std::size_t startLine() const { return isDated() ? headerCount + 1 : 1; }
    std::size_t startOffset() const { return isDated() ? firstDatedOffset : 0; }
};

// `countLines` false leaves lineCount at 1: for judgeRegisterInParts, whose parts count their own lines.
RegisterLayout scanRegister(std::string_view content, int epoch, bool countLines = true);

// What the check of a register found, gathered while its lines are kept (no second read). Line numbers are
// those of the exported CSV, from 1, a quoted line break not counting; texts stay in code page 1251.
struct RegisterCheck {
    static constexpr std::size_t kListed = 20;  // line numbers and texts kept of each kind

    struct Line {
        std::size_t line = 0;
        std::string text;  // the field concerned, code page 1251 (empty for short lines)
    };
    // A line read as a total ("Итого", "Всего", "Total"..., in its first non-empty field): its amount and the
    // sum of the records above it (since the previous total line).
    struct ControlTotal {
        std::size_t line = 0;
        double amount = 0.0;
        double sum = 0.0;
        bool confirmed = false;  // equal to the kopeck: left out of the register
        bool aboveData = false;  // a title line before the first dated one, compared with the whole register
    };

    std::size_t titleLines = 0;    // dropped before the first dated line
    std::vector<Line> shortLines;  // dropped after it for having fewer than seven fields
    std::size_t shortLineCount = 0;
    std::vector<Line> badAmounts;  // records whose amount is empty or not a number
    std::size_t badAmountCount = 0;
    std::vector<Line> undatedRecords;  // records whose field 1 is no date
    std::size_t undatedRecordCount = 0;
    std::vector<Line> emptyRecords;  // records of empty fields only (an empty row of the sheet)
    std::size_t emptyRecordCount = 0;
    std::vector<ControlTotal> controlTotals;
    // Known from the export, not from the CSV (0 when the application does not tell).
    std::size_t unencodableCells = 0;      // cells with characters code page 1251 lacks ("?" in the CSV)
    std::size_t formulasWithoutValue = 0;  // formulas that had no stored value (exported empty)

    // Nothing a user must look at. Title lines alone are what every register has.
    bool clean() const
    {
        return shortLineCount == 0 && badAmountCount == 0 && undatedRecordCount == 0 && emptyRecordCount == 0 &&
               controlTotals.empty() && unencodableCells == 0 && formulasWithoutValue == 0;
    }
};

struct RegisterTotals {
    std::size_t count = 0;  // retained lines
    double total = 0.0;     // sum of their amounts, in line order
    // The retained lines are content[outputOffset, outputOffset + outputSize) after compactRegister.
    std::size_t outputOffset = 0;
    std::size_t outputSize = 0;
    RegisterCheck check;

    std::string_view output(const std::string& content) const
    {
        return std::string_view(content).substr(outputOffset, outputSize);
    }
};

// Lines between two calls of the progress callback of compactRegister.
inline constexpr std::size_t kProgressStride = 256;

// Keeps the register lines of `content` from the start line of `layout` on: every line with at least
// kRegisterFields fields (a quoted ";" does not separate), unchanged and followed by CR LF; the others are
// dropped, and so is a total line whose amount equals the sum of the records above it. The retained lines are
// gathered in place inside `content` (which grows by two bytes at most) and named by the result's output
// range; no copy of the content is made. The check report is gathered on the way. `progress`, when set, is
// called every kProgressStride lines with the number of the line about to be processed.
// Requires: `layout` is scanRegister's for this content.
RegisterTotals compactRegister(std::string& content, const RegisterLayout& layout,
                               const std::function<void(std::size_t line)>& progress = {});

// compactRegister's judgement made on several threads at once, each over a part of the lines, without moving
// them: the kept lines are named by `runs` ([begin, end) offsets in the content, in order; the last kept line
// lacks its CR LF when `needsBreak`). Count, total (added in line order), check and line numbers are those of
// compactRegister. nullopt when the parts cannot be judged apart: a total line past the first part (its sum
// runs over the parts before), or a cut that fell inside a quoted field; compactRegister is then the way.
struct RegisterParts {
    RegisterTotals totals;  // no output range: see runs
    std::size_t lineCount = 1;  // N, as scanRegister counts it
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    bool needsBreak = false;
};
std::optional<RegisterParts> judgeRegisterInParts(std::string_view content, const RegisterLayout& layout,
                                                  unsigned parts);
// The layout of a large content without reading past its first dated line (its lineCount is left at 1): what
// judgeRegisterInWindows needs. Not dated also when no dated line starts within the first `limit` bytes, so
// that a content without one is not read whole here.
RegisterLayout scanRegisterStart(std::string_view content, int epoch, std::size_t limit = SIZE_MAX);

// compactRegister's judgement of a large content made a window of about `window` bytes at a time, each window in
// parts on `parts` threads, so that only a window or two of it is read at any time. Each window's kept lines go
// to `keep` ([begin, end) offsets, in order; the last kept line lacks its CR LF when the result's `needsBreak`)
// while the next window is judged: nothing keep writes may reach past them. `behind(offset)`: no byte before
// `offset` is read again. A window the parts cannot judge apart (see judgeRegisterInParts) is judged again in
// one pass; count, total, check, line numbers and kept lines are always those of compactRegister.
using RegisterRuns = std::vector<std::pair<std::size_t, std::size_t>>;
struct RegisterWindows {
    RegisterTotals totals;  // no output range
    std::size_t lineCount = 1;
    bool needsBreak = false;
    bool ok = true;  // false: `keep` failed (it is not called again)
};
RegisterWindows judgeRegisterInWindows(std::string_view content, const RegisterLayout& layout, unsigned parts,
                                       std::size_t window, const std::function<bool(const RegisterRuns&)>& keep,
                                       const std::function<void(std::size_t offset)>& behind = {});
// The kept lines of `parts` gathered at the start of `content` (a single run stays where it is), with the CR LF
// the last one lacks (`content` grows by two bytes at most): the register's bytes.
std::string_view gatherRegister(std::string& content, const RegisterParts& parts);

// scanRegister and compactRegister in one go, without progress: what a conversion without a window does.
struct RegisterRun {
    RegisterLayout layout;
    RegisterTotals totals;
    std::string_view output;  // the retained lines, inside the content
};
RegisterRun processRegister(std::string& content, int epoch);

// The register kept from a file in place, read in chunks of about `chunk` bytes, so that its memory is the
// chunk's and not the file's: a first pass counts the lines and finds the first dated one (the layout, given
// to `started` for the progress range), a second judges the lines from there as compactRegister does and
// writes the kept ones from offset 0 on as it goes, never past what it has read. The file is then to be
// truncated to `outputSize`. `read` returns the bytes read at an offset (0 at the end, nullopt on failure);
// `write` false on failure (the file is then partly rewritten: it must be an export of our own).
struct RegisterFileIo {
    std::function<std::optional<std::size_t>(std::uint64_t offset, char* into, std::size_t size)> read;
    std::function<bool(std::uint64_t offset, std::string_view bytes)> write;
};
struct StreamedRegister {
    RegisterLayout layout;
    RegisterTotals totals;  // count, total, check; no output range
    std::uint64_t outputSize = 0;
    bool ok = true;  // false: a read or a write failed
};
inline constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
StreamedRegister streamRegister(const RegisterFileIo& io, int epoch, std::size_t chunk = kStreamChunk,
                                const std::function<void(const RegisterLayout&)>& started = {},
                                const std::function<void(std::size_t line)>& progress = {});

// The register kept while its CSV is being written, a part of the text at a time, so that the export is written
// once: parts are judged ahead on the threads that make them (judgeAhead), then taken in the file's order
// (take), which combines them: the first dated line is the first part's that has one, the lines before it are
// dropped, counts, line numbers and the check follow on, the total is added in line order. A part whose first
// lines come before its own first dated line, or whose total line sums records of the parts before, is judged
// again at its turn with what came before. Kept lines, count, total, check and line numbers are those of
// compactRegister over the whole text. Parts are whole lines, each ending with CR LF (as the CSV writer makes
// them); a part holding a quote it does not close itself cannot be judged alone, and the stream then declines.
struct RegisterAhead;
struct RegisterAheadDeleter {
    void operator()(RegisterAhead* ahead) const;
};
using RegisterAheadPtr = std::unique_ptr<RegisterAhead, RegisterAheadDeleter>;

class RegisterStream {
public:
    explicit RegisterStream(int epoch);
    ~RegisterStream();
    RegisterStream(const RegisterStream&) = delete;
    RegisterStream& operator=(const RegisterStream&) = delete;

    // Any thread, several parts at once: `ahead` (made when empty) extended over the lines of `text` it has not
    // judged yet; the bytes it judged before are unchanged.
    void judgeAhead(RegisterAheadPtr& ahead, std::string_view text) const;
    // In the file's order: `text` comes next; `ahead` judged some of exactly this text, or is null. Appends to
    // `keep` the bytes written in its place (within `text`, or held here until the next call). False: the text
    // cannot be judged so, and nothing more is taken (the caller writes the export as it is, again).
    bool take(std::string_view text, RegisterAhead* ahead, std::vector<std::string_view>& keep);
    // Forgets all that was taken: the text starts again.
    void restart();
    // The end of the text; what is still to be written goes to `tail`. True: what was kept is the register, and
    // layout() and totals() tell its figures. False: it is not (no line is dated, or the stream declined); the
    // bytes written with `tail` are then the export as it came, to be judged as a whole.
    bool finish(std::vector<std::string_view>& tail);
    // After finish() true: whether the register stays the same when every line taken is brought to `width`
    // fields (empty fields added at the end, or surplus empty ones removed), as a writer that learns the sheet's
    // width only at its end does to the kept lines.
    bool refits(std::size_t width) const;
    // After finish() true: the line count N, the title lines H and the title totals; the register's figures.
    const RegisterLayout& layout() const { return m_layout; }
    const RegisterTotals& totals() const { return m_totals; }

private:
    struct State;
    int m_epoch;
    std::unique_ptr<State> m_state;
    RegisterLayout m_layout;
    RegisterTotals m_totals;
};

// The field texts of one CSV line as the writer wrote them: quotes removed, doubled quotes made single.
// For reports and tests; the register itself is read without building them.
std::vector<std::string> splitCsvLine(std::string_view line);

}  // namespace convert
