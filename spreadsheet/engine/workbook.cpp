// SPDX-License-Identifier: MIT
// Workbook: one open or new workbook, its sheets, properties, saving and closing.
#include "spreadsheet/engine/object.h"

#include "core/sheet/csv_writer.h"
#include "core/sheet/writer/biff8_writer.h"
#include "core/text/cp1251.h"
#include "core/util/path_text.h"

#include <algorithm>

namespace spreadsheet::engine {

namespace {

using core::sheet::Workbook;

// Gives access to one book's sheets and properties, and saves and closes it. The object holds no
// state of its own beyond a shared BookState, so several objects for one book see the same names,
// counters and closed flag. Title and subject wait in that state until an XLS save copies them
// into the model. saveAs does the writing for both SaveAs and Close; Close then takes the book off
// the application's list, after which dispatch refuses further calls.
class WorkbookObject final : public EngineObject {
public:
    WorkbookObject(std::shared_ptr<AppState> app, std::shared_ptr<BookState> book)
        : EngineObject(std::move(app)), m_book(std::move(book))
    {}
    std::string typeName() const override { return "Workbook"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<WorkbookObject> kMembers[] = {
            {"title", &WorkbookObject::title, &WorkbookObject::putTitle},
            {"subject", &WorkbookObject::subject, &WorkbookObject::putSubject},
            {"saveas", &WorkbookObject::saveAsMethod, nullptr, true},
            {"close", &WorkbookObject::close, nullptr, true},
            {"name", &WorkbookObject::name},
            {"fullname", &WorkbookObject::fullName},
            // The engine's own member (the spreadsheet application has none such): what the last CSV lost.
            {"unencodablecells", &WorkbookObject::unencodableCells},
            {"formulaswithoutvalue", &WorkbookObject::formulasWithoutValue},
            {"activesheet", &WorkbookObject::activeSheet},
            {"worksheets", &WorkbookObject::worksheets, nullptr, true},
            {"sheets", &WorkbookObject::worksheets, nullptr, true},
        };
        if (Outcome book = checkBook(*m_book); !book.isOk())
            return book;
        return callMember(*this, kMembers, member, kind, args);
    }

    // Title and Subject: what was put, else the file's own.
    Outcome property(const std::optional<std::string>& field, bool title) const
    {
        // The optional separates "put as empty text" from "not put": an empty title that was put
        // still hides the model's.
        if (field)
            return Outcome::ok(Variant(*field));
        if (m_book->model)
            return Outcome::ok(Variant(title ? m_book->model->title() : m_book->model->subject()));
        return Outcome::ok(Variant(std::string()));
    }
    static Outcome putProperty(std::optional<std::string>& field, const Variant& v)
    {
        if (v.isObject())
            return Outcome::failure(kTypeMismatch);
        // Does not mark the book as modified, so putting a title leaves an opened file eligible
        // for streaming to CSV.
        field = v.toText();
        return Outcome::ok();
    }
    Outcome title(std::span<const Variant>) { return property(m_book->title, true); }
    Outcome putTitle(const Variant& v) { return putProperty(m_book->title, v); }
    Outcome subject(std::span<const Variant>) { return property(m_book->subject, false); }
    Outcome putSubject(const Variant& v) { return putProperty(m_book->subject, v); }

    Outcome saveAsMethod(std::span<const Variant> args)
    {
        // Up to twelve arguments are accepted, but only the first two, path and format, are read.
        if (args.empty() || args.size() > 12)
            return badCount();
        if (args[0].type() != VariantType::Text || args[0].toText().empty())
            return Outcome::failure(kTypeMismatch);
        std::int64_t format = kFormatWorkbookNormal;
        // An Empty second argument counts as left out and keeps the default, -4143.
        if (args.size() >= 2 && !args[1].isEmpty()) {
            if (!args[1].isNumeric())
                return Outcome::failure(kTypeMismatch);
            format = args[1].toInteger();
        }
        return saveAs(core::pathFromUtf8(args[0].toText()), format);
    }

    Outcome close(std::span<const Variant> args)
    {
        if (args.size() > 3)
            return badCount();
        if (!args.empty() && args[0].toLogical()) {
            // A new book has no path until its first successful save, so there is nowhere to write
            // it.
            if (m_book->fullName.empty())
                return fail("Книга «" + m_book->name + "» ещё не сохранялась");
            // Saving comes before closing so that a failure returns with the book still open and
            // its changes in memory.
            if (Outcome saved = saveAs(m_book->fullName, kFormatWorkbookNormal); !saved.isOk())
                return saved;
        }
        m_app->close(m_book);
        return Outcome::ok();
    }

    Outcome name(std::span<const Variant>) { return Outcome::ok(Variant(m_book->name)); }
    Outcome unencodableCells(std::span<const Variant>) { return Outcome::ok(Variant(m_book->unencodableCells)); }
    Outcome formulasWithoutValue(std::span<const Variant>)
    {
        return Outcome::ok(Variant(m_book->formulasWithoutValue));
    }
    Outcome fullName(std::span<const Variant>)
    {
        // Falls back to the bare name for a book that has no file yet.
        return Outcome::ok(Variant(m_book->fullName.empty() ? m_book->name : core::utf8Of(m_book->fullName)));
    }
    Outcome activeSheet(std::span<const Variant>) { return sheetObject(m_app, m_book, m_book->activeSheet); }

    Outcome worksheets(std::span<const Variant> args)
    {
        if (args.size() != 1)
            return badCount();
        if (args[0].type() == VariantType::Text) {
            // Names are compared without regard to case, and the first match wins.
            for (std::size_t i = 0; i < m_book->sheetCount(); ++i)
                if (core::text::equalsIgnoringCase(m_book->sheetName(i), args[0].toText()))
                    return sheetObject(m_app, m_book, i);
            return fail("Нет листа «" + args[0].toText() + "»");
        }
        const std::int64_t i = args[0].toInteger();
        // Callers count sheets from 1, so 3 means index 2. The test for less than 1 is what stops
        // 0, which would pass the comparison with the count and then become -1.
        if (i < 1 || static_cast<std::size_t>(i) > m_book->sheetCount())
            return fail("Нет листа с номером " + std::to_string(i));
        return sheetObject(m_app, m_book, static_cast<std::size_t>(i - 1));
    }

    Outcome saveAs(const std::filesystem::path& target, std::int64_t format)
    {
        std::error_code ec;
        std::filesystem::path path = std::filesystem::absolute(target, ec);
        // If the path cannot be made absolute, the save goes on with the path as given.
        if (ec)
            path = target;
        if (format == kFormatCsv) {
            core::Status status;
            core::sheet::CsvOptions options;
            // Reset before each CSV save, so the counts describe that save alone. An XLS save
            // leaves them as they were.
            m_book->unencodableCells = 0;
            options.unencodableCells = &m_book->unencodableCells;
            m_book->formulasWithoutValue = 0;
            options.formulasWithoutValue = &m_book->formulasWithoutValue;
            // While nothing has changed, the opened file is preferred even if the model is loaded
            // too. After a change the file no longer matches, and the cells must come from the
            // model.
            if (m_book->file && !m_book->modified)  // streamed from the file
                status = core::sheet::saveCsv(*m_book->file, path, m_book->activeSheet, options);
            else if (m_book->model)
                status = core::sheet::saveCsv(*m_book->model, path, m_book->activeSheet, options);
            else
                status = core::Status::invalidFormat("в книге нет листов");
            if (!status)
                return fail(savingFailure(path, status));
        } else if (format == kFormatWorkbookNormal || format == kFormatExcel8) {
            // XLS is written from the model, so even an unmodified book has to be loaded in full
            // first.
            if (core::Status status = m_book->ensureModel(); !status)
                return fail(savingFailure(path, status));
            Workbook& model = *m_book->model;
            if (m_book->title)
                model.setTitle(*m_book->title);
            if (m_book->subject)
                model.setSubject(*m_book->subject);
            // The count is checked first because 0 - 1 would wrap around in an unsigned type. With
            // three sheets, a stored index of 5 is written as 2.
            if (model.sheetCount() > 0)
                model.setActiveSheetIndex(std::min(m_book->activeSheet, model.sheetCount() - 1));
            if (core::Status status = core::sheet::writer::writeXlsFile(model, path); !status)
                return fail(savingFailure(path, status));
        } else {
            return fail("Формат файла " + std::to_string(format) +
                        " не поддерживается: сохраняются 6 (CSV) и -4143 (XLS)");
        }
        // Reached only after a successful write, so a failed save leaves the book's earlier path
        // and name. The `modified` flag is not cleared: `file` is still the one opened at the
        // start, and later CSV saves must go on using the model.
        m_book->fullName = path;
        m_book->name = core::utf8Of(path.filename());
        return Outcome::ok();
    }

    static std::string savingFailure(const std::filesystem::path& path, const core::Status& status)
    {
        const std::string file = core::utf8Of(path);
        std::string reason = "Не удалось сохранить книгу в файл " + file;
        // The reason is added only if the status has one, which avoids a message ending in a bare
        // colon.
        if (!status.message().empty())
            reason += ": " + status.message();
        return reason;
    }

    std::shared_ptr<BookState> m_book;
};

}  // namespace

Outcome bookObject(const std::shared_ptr<AppState>& app, const std::shared_ptr<BookState>& book)
{
    // No book is a valid answer, not a failure: the caller receives an empty object.
    if (!book)
        return Outcome::ok(Variant(Object()));
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<WorkbookObject>(app, book))));
}

}  // namespace spreadsheet::engine
