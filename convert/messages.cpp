// SPDX-License-Identifier: MIT
#include "convert/messages.h"

#include "core/text/cp1251.h"
#include "core/text/message.h"
#include "core/util/file_io.h"

#include <algorithm>

namespace convert {
namespace {

// Builds the texts a user reads about a conversion, as plain strings with no state kept between
// calls. The short messages join their pieces with concat and pass the result to framed, which
// sets it between two rulers. The check texts start from a filled RegisterCheck instead:
// checkWarnings, findingsInBrief and checkReport render the same findings at three lengths, the
// first and last sharing controlTotalLine for total lines. These three add their own separators
// and rulers, so their results must not go through framed again.
std::string framed(std::string_view body)
{
    const std::string ruler = core::text::ruler();
    std::string text;
    // Two rulers, the body and two ";;" pairs of 2 bytes each, hence the 4: the appends below need
    // no further allocation.
    text.reserve(2 * ruler.size() + body.size() + 4);
    text += ruler;
    text += ";;";
    text += body;
    text += ruler;
    text += ";;";
    return text;
}

// Takes views so that literals and arguments mix without temporary strings. The bytes are copied,
// so the views need to live only until the call returns.
std::string concat(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

}  // namespace

std::string wrongFormatMessage(std::string_view workbookName)
{
    return framed(concat({"Файл:  ", workbookName, "  - НЕПРАВИЛЬНОГО ФОРМАТА !;;",
                          "Нужен файл следующего формата:;;",
                          "1-колонка = дата;",
                          "2-колонка = л/счёт;",
                          "3-колонка = код улицы;",
                          "4-колонка = наименование улицы;",
                          "5-колонка = номер дома;",
                          "6-колонка = номер квартиры;",
                          "7-колонка = сумма оплаты;;"}));
}

// The parameters countText and totalText hide the functions of the same names here: the caller
// formats the numbers beforehand.
std::string resultMessage(std::string_view csvName, std::string_view countText, std::string_view totalText)
{
    return framed(concat({"Результат конвертирования файла:  ", csvName, "  !;;",
                          "Количество записей = ", countText, ";;",
                          "Сумма по 7-му столбцу = ", totalText, ";;",
                          "Для проверки посмотрите результирующий файл !;;"}));
}

std::string openRefusedMessage(std::string_view workbookName, std::string_view reason)
{
    return framed(concat({"Не удалось открыть файл:  ", workbookName, "  !;;", reason, ";;"}));
}

std::string saveRefusedMessage(std::string_view workbookName, std::string_view csvName, std::string_view reason)
{
    return framed(concat({"Не удалось сохранить файл:  ", workbookName, "  как  ", csvName, "  !;;", reason, ";;"}));
}

std::string rewriteFailedMessage(std::string_view csvPath, std::string_view reason)
{
    return framed(concat({"Ошибка записи файла: ", csvPath, " !;;", reason, ";;",
                          "Результат не записан, файл с этим именем не изменён !;;"}));
}

std::string failureReason(const core::Status& status)
{
    // A nonzero system number wins even when the status carries a message of its own.
    if (status.systemError() != 0)
        return "Причина: " + core::systemErrorText(status.systemError());
    return "Причина: " + status.message();
}

namespace {

// Inserted texts keep the message's lines: a ";" in them would break one.
std::string shown(std::string_view cp1251)
{
    // Decoding comes first. Bytes of a multi-byte UTF-8 character are all 0x80 or above, so the
    // byte loop below changes only real semicolons.
    std::string text = core::text::cp1251ToUtf8(cp1251);
    for (char& c : text)
        if (c == ';')
            c = ',';
    return text;
}

// `count` is the full number of findings, while `lines` may hold fewer because noteLine stops
// storing at kListed. The singular word therefore depends on `count`, not on the list's size.
std::string lineList(const std::vector<RegisterCheck::Line>& lines, std::size_t count, std::size_t most)
{
    std::string text = count == 1 ? "строка " : "строки ";
    for (std::size_t i = 0; i < lines.size() && i < most; ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(lines[i].line);
    }
    // The remainder covers both the lines past `most` and those never stored: 40 found, 20 stored
    // and `most` 5 print five numbers and "и ещё 35". The test before the subtraction keeps the
    // unsigned difference from wrapping.
    const std::size_t listed = std::min(lines.size(), most);
    if (count > listed)
        text += " и ещё " + std::to_string(count - listed);
    return text;
}

// The wording follows what Judge did with the line. Within the data, a confirmed total was dropped
// from the records and a differing one kept. A total above the data went with the titles, so
// nothing is said about the records.
std::string controlTotalLine(const RegisterCheck::ControlTotal& t)
{
    std::string text = "итоговая строка " + std::to_string(t.line) + (t.aboveData ? " (над данными)" : "") + ": " +
                       totalText(t.amount);
    if (t.confirmed)
        return text + " - совпадает с суммой записей" + (t.aboveData ? "" : ", в записи не включена");
    // The difference is signed: a stated 1500 against records of 1400 gives 100, and a stated 1400
    // against 1500 gives -100.
    return text + " - не совпадает: по записям " + totalText(t.sum) + ", разница " + totalText(t.amount - t.sum) +
           (t.aboveData ? "" : ", оставлена в записях");
}

}  // namespace

std::string checkWarnings(const RegisterCheck& check)
{
    // Must come before the heading is added, since the heading, the closing hint and the ruler are
    // otherwise written unconditionally.
    if (check.clean())
        return {};
    // Limits the line numbers per kind, not the kinds: eight short lines show five numbers and "и
    // ещё 3".
    constexpr std::size_t kInBox = 5;
    std::string text = "ВНИМАНИЕ! Проверка реестра:;";
    if (check.shortLineCount > 0)
        text += "- отброшено строк короче 7 колонок: " + std::to_string(check.shortLineCount) + " (" +
                lineList(check.shortLines, check.shortLineCount, kInBox) + ");";
    if (check.badAmountCount > 0)
        text += "- пустая или нечисловая сумма (считается 0): " + std::to_string(check.badAmountCount) + " (" +
                lineList(check.badAmounts, check.badAmountCount, kInBox) + ");";
    if (check.undatedRecordCount > 0)
        text += "- записи без даты в 1-й колонке: " + std::to_string(check.undatedRecordCount) + " (" +
                lineList(check.undatedRecords, check.undatedRecordCount, kInBox) + ");";
    if (check.emptyRecordCount > 0)
        text += "- пустые строки среди записей: " + std::to_string(check.emptyRecordCount) + " (" +
                lineList(check.emptyRecords, check.emptyRecordCount, kInBox) + ");";
    // Not limited by kInBox, and confirmed totals are listed too. Those above the data come first,
    // because Judge::finish inserts them at the front.
    for (const RegisterCheck::ControlTotal& t : check.controlTotals)
        text += "- " + controlTotalLine(t) + ";";
    if (check.unencodableCells > 0)
        text +=
            "- ячейки с символами вне кодировки 1251 (записаны как \"?\"): " + std::to_string(check.unencodableCells) +
            ";";
    if (check.formulasWithoutValue > 0)
        text +=
            "- формулы без сохранённого значения (записаны пустыми): " + std::to_string(check.formulasWithoutValue) +
            ";";
    text += "Подробно: протокол конвертирования в меню таблицы.;;";
    text += core::text::ruler();
    text += ";;";
    return text;
}

std::string findingsInBrief(const RegisterCheck& check)
{
    std::string text;
    // Skips zero counts and puts the comma before an item only when text is already there, so
    // skipped kinds leave no stray commas: 2 short lines and 1 undated record give "коротких строк
    // 2, записей без даты 1".
    auto add = [&](const char* what, std::size_t count) {
        if (count == 0)
            return;
        if (!text.empty())
            text += ", ";
        text += std::string(what) + " " + std::to_string(count);
    };
    add("коротких строк", check.shortLineCount);
    add("пустых или нечисловых сумм", check.badAmountCount);
    add("записей без даты", check.undatedRecordCount);
    add("пустых строк", check.emptyRecordCount);
    // Each total is either confirmed or not, so the subtraction below cannot go under zero: three
    // totals with two confirmed yield 2 and 1.
    std::size_t confirmed = 0;
    for (const RegisterCheck::ControlTotal& t : check.controlTotals)
        confirmed += t.confirmed ? 1 : 0;
    add("итогов подтверждено", confirmed);
    add("итогов не совпало", check.controlTotals.size() - confirmed);
    add("символов вне 1251", check.unencodableCells);
    add("формул без значения", check.formulasWithoutValue);
    return text;
}

// Unlike checkWarnings, the four listings print their heading even for a zero count, and every
// stored line is shown rather than the first five.
std::string checkReport(const CheckReportInput& input)
{
    const RegisterCheck& check = input.check;
    const std::string ruler = core::text::ruler(core::text::kReportRulerRepeat);
    std::string text = ruler + ";;";
    text += "Протокол конвертирования файла:  " + input.workbookName + "  !;";
    text += "Результат файл: " + input.csvName + ";;";
    text += "Количество записей = " + countText(input.count) + ";";
    text += "Сумма по 7-му столбцу = " + totalText(input.total) + ";;";
    // The header count is 0 for an undated register, so that case gets its own sentence instead of
    // a count.
    if (!input.dated)
        text += "Ни одна строка не начинается с даты: обработан весь файл.;";
    else
        text += "Строк заголовка отброшено: " + std::to_string(check.titleLines) + ";";
    // `withText` is false for the kinds Judge notes with no text, which would otherwise show empty
    // quotes. Bad amounts carry the amount field and undated records the first field, each cut to
    // 200 bytes by noteLine.
    auto listing = [&](const char* title, const std::vector<RegisterCheck::Line>& lines, std::size_t count,
                       bool withText) {
        text += std::string(title) + std::to_string(count) + ";";
        for (const RegisterCheck::Line& line : lines)
            text +=
                "    строка " + std::to_string(line.line) + (withText ? ": \"" + shown(line.text) + "\"" : "") + ";";
        if (count > lines.size())
            text += "    ... и ещё " + std::to_string(count - lines.size()) + ";";
    };
    listing("Отброшено строк короче 7 колонок: ", check.shortLines, check.shortLineCount, false);
    listing("Пустые или нечисловые суммы (считаются 0): ", check.badAmounts, check.badAmountCount, true);
    listing("Записи без даты в 1-й колонке: ", check.undatedRecords, check.undatedRecordCount, true);
    listing("Пустые строки среди записей: ", check.emptyRecords, check.emptyRecordCount, false);
    if (check.controlTotals.empty())
        text += "Итоговых строк не найдено.;";
    for (const RegisterCheck::ControlTotal& t : check.controlTotals) {
        text += "Найдена " + controlTotalLine(t) + ";";
    }
    // Known only when the application tells: no line when it does not.
    if (check.unencodableCells > 0)
        text += "Ячейки с символами вне кодировки 1251: " + std::to_string(check.unencodableCells) + ";";
    if (check.formulasWithoutValue > 0)
        text += "Формулы без сохранённого значения: " + std::to_string(check.formulasWithoutValue) + ";";
    // The line before already ended with its own ";", so this one leaves an empty line before the
    // verdict.
    text += ";";
    // The same clean() test decides whether checkWarnings returns anything, so the report and the
    // warning block agree.
    text += check.clean() ? "Замечаний нет.;;" : "Есть замечания: проверьте реестр.;;";
    text += ruler + ";;";
    return text;
}

}  // namespace convert
