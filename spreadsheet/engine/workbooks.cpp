// SPDX-License-Identifier: MIT
// Workbooks: the application's open workbooks; opening a file and adding a new book.
#include "spreadsheet/engine/object.h"

#include "core/util/path_text.h"

namespace spreadsheet::engine {

namespace {

// Serves member calls on the set of open books. callMember looks the member up in a static table
// and runs the matching handler, and the handlers work on the AppState shared with the other
// objects, so this object keeps no list of its own. open and add both fill a fresh BookState
// completely before handing it to activate, then return it wrapped by bookObject. An added book
// starts with a model in memory, while an opened one starts with only its file.
class WorkbooksObject final : public EngineObject {
public:
    explicit WorkbooksObject(std::shared_ptr<AppState> app) : EngineObject(std::move(app)) {}
    std::string typeName() const override { return "Workbooks"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<WorkbooksObject> kMembers[] = {
            {"open", &WorkbooksObject::openMethod, nullptr, true},
            {"add", &WorkbooksObject::add, nullptr, true},
            {"count", &WorkbooksObject::count},
            {"item", &WorkbooksObject::item, nullptr, true},
        };
        return callMember(*this, kMembers, member, kind, args);
    }

    Outcome openMethod(std::span<const Variant> args)
    {
        // Up to 15 arguments are accepted, but only the first, the path, is read.
        if (args.empty() || args.size() > 15)
            return badCount();
        if (args[0].type() != VariantType::Text)
            return Outcome::failure(kTypeMismatch);
        return open(core::pathFromUtf8(args[0].toText()));
    }

    Outcome add(std::span<const Variant> args)
    {
        if (args.size() > 1)
            return badCount();
        // An Empty argument counts as an omitted one, so it still gives a plain new book.
        if (!args.empty() && !args[0].isEmpty())
            return fail("Шаблоны новых книг не поддерживаются");
        auto book = std::make_shared<BookState>();
        // The number comes from a running counter, not from books.size(), so opening files does
        // not shift it: from 0, the first added book is "Книга1".
        book->name = "Книга" + std::to_string(++m_app->newBooks);
        book->model.emplace();
        book->model->addSheet("Лист1");
        m_app->activate(book);
        return bookObject(m_app, book);
    }

    Outcome count(std::span<const Variant>)
    {
        return Outcome::ok(Variant(static_cast<std::int64_t>(m_app->books.size())));
    }

    Outcome item(std::span<const Variant> args)
    {
        if (args.size() != 1)
            return badCount();
        const std::int64_t i = args[0].toInteger();
        // Numbers start at 1: with three books, 3 reads books[2]. Rejecting 0 here keeps i - 1
        // from wrapping below zero.
        if (i < 1 || static_cast<std::size_t>(i) > m_app->books.size())
            return fail("Нет книги с номером " + std::to_string(i));
        return bookObject(m_app, m_app->books[static_cast<std::size_t>(i - 1)]);
    }

    Outcome open(const std::filesystem::path& given)
    {
        std::error_code ec;
        // fullName must stay valid if the working directory changes later, so the path is made
        // absolute first; if that fails, the given path is used.
        std::filesystem::path path = std::filesystem::absolute(given, ec);
        if (ec)
            path = given;
        core::Result<std::unique_ptr<core::sheet::WorkbookFile>> file = core::sheet::openWorkbookFile(path);
        if (!file) {
            std::string reason = file.status().message();
            const std::string name = core::utf8Of(path.filename());
            // The full path is appended only when the reason does not already mention the file
            // name.
            if (reason.find(name) == std::string::npos)
                reason += " (" + core::utf8Of(path) + ")";
            return fail(reason);
        }
        auto book = std::make_shared<BookState>();
        book->file = std::move(file).value();
        book->fullName = path;
        book->name = core::utf8Of(path.filename());
        // The book starts on the sheet the file itself records as active.
        book->activeSheet = book->file->activeSheet();
        m_app->activate(book);
        return bookObject(m_app, book);
    }
};

}  // namespace

Outcome workbooksObject(const std::shared_ptr<AppState>& app)
{
    return Outcome::ok(Variant(std::shared_ptr<Dispatch>(std::make_shared<WorkbooksObject>(app))));
}

}  // namespace spreadsheet::engine
