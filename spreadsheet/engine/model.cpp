// SPDX-License-Identifier: MIT
// The built-in engine's state and the helpers its objects share.
#include "spreadsheet/engine/object.h"

#include <map>
#include <mutex>
#include <new>

namespace spreadsheet::engine {

namespace {

using core::sheet::Sheet;
using core::sheet::Style;
using core::sheet::Workbook;

// Keeps the list of live applications by window handle, and gives the objects their common way to
// reach cells and styles. A member call enters through EngineObject::invoke, which lowers the name
// and turns exceptions into failures; the object then usually reaches its cells through sheetOf,
// directly or inside restyle and commonStyleValue. A book opened from a file has its cells loaded
// at that point. This mutex guards both the handle map and the next handle, since applications may
// be created, found and destroyed on different threads.
std::mutex g_windowsMutex;
// Weak pointers, so that being listed here does not keep an application alive; ~AppState removes
// the entry.
std::map<std::int64_t, std::weak_ptr<AppState>> g_windows;
std::int64_t g_nextWindow = 0x00010010;

}  // namespace

// Once the model exists it is the source of names, as its sheets may differ from the file's.
// Without a model there must be a file. An index out of range makes at() throw, which invoke
// reports as a failure.
std::string BookState::sheetName(std::size_t index) const
{
    if (model)
        return model->sheets().at(index).name();
    return file->sheets().at(index).name;
}

core::Status BookState::ensureModel()
{
    if (model)
        return core::Status::ok();
    core::Result<Workbook> loaded = file->load();
    if (!loaded)
        return loaded.status();
    // Set only after a successful load, so a failed one leaves the model empty and the next call
    // tries again.
    model = std::move(loaded).value();
    if (activeSheet < model->sheetCount())
        model->setActiveSheetIndex(activeSheet);
    return core::Status::ok();
}

AppState::~AppState()
{
    std::lock_guard lock(g_windowsMutex);
    g_windows.erase(hwnd);
}

void AppState::activate(std::shared_ptr<BookState> book)
{
    books.push_back(book);
    active = std::move(book);
}

void AppState::close(const std::shared_ptr<BookState>& book)
{
    // Other objects may still share this state; the flag is what makes checkBook and sheetOf
    // refuse them.
    book->closed = true;
    std::erase(books, book);
    if (active == book)
        active = books.empty() ? nullptr : books.back();
}

std::shared_ptr<AppState> newApplication()
{
    // Created before the lock is taken: if the map insertion throws, the lock is released first,
    // and ~AppState can then take the same mutex without deadlock.
    auto app = std::make_shared<AppState>();
    std::lock_guard lock(g_windowsMutex);
    app->hwnd = g_nextWindow;
    g_nextWindow += 0x10;
    g_windows[app->hwnd] = app;
    return app;
}

std::shared_ptr<AppState> applicationOfWindow(std::int64_t hwnd)
{
    std::lock_guard lock(g_windowsMutex);
    auto it = g_windows.find(hwnd);
    // lock() gives null for an application whose last owner is gone but whose destructor has not
    // yet erased the entry.
    return it == g_windows.end() ? nullptr : it->second.lock();
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 text outside ASCII
    // stay intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Outcome fail(std::string reason) { return Outcome::failure(kException, std::move(reason)); }
Outcome badCount() { return Outcome::failure(kBadParamCount); }

Outcome fromStatus(const core::Status& status)
{
    if (status)
        return Outcome::ok();
    return fail(status.message());
}

Outcome checkBook(const BookState& book)
{
    if (book.closed)
        return fail("Книга «" + book.name + "» закрыта");
    return Outcome::ok();
}

core::Result<Sheet*> sheetOf(RangeRef& ref)
{
    if (ref.book->closed)
        return core::Status::invalidFormat("Книга «" + ref.book->name + "» закрыта");
    // Must come before the index check, which dereferences the model.
    if (core::Status status = ref.book->ensureModel(); !status)
        return status;
    if (ref.sheet >= ref.book->model->sheetCount())
        return core::Status::invalidFormat("Лист не существует");
    return &ref.book->model->sheets()[ref.sheet];
}

core::Status restyle(RangeRef& ref, const std::function<void(Style&, const EdgeMask&)>& change,
                     const std::function<EdgeMask(std::uint32_t, std::uint32_t)>& edgesAt)
{
    core::Result<Sheet*> sheetResult = sheetOf(ref);
    if (!sheetResult)
        return sheetResult.status();
    Sheet& sheet = **sheetResult;
    Workbook& book = *ref.book->model;
    // Remembers the new style index for each pair of old style and edges, so a thousand cells of
    // one style cost one change and one internStyle. This relies on `change` giving the same
    // result for the same style and edges.
    std::map<std::pair<std::uint32_t, EdgeMask>, std::uint32_t> memo;
    auto restyled = [&](std::uint32_t style, const EdgeMask& edges) {
        auto key = std::make_pair(style, edges);
        if (auto it = memo.find(key); it != memo.end())
            return it->second;
        Style s = book.style(style);
        change(s, edges);
        const std::uint32_t index = book.internStyle(s);
        memo.emplace(key, index);
        return index;
    };
    const EdgeMask every{true, true, true, true};
    if (ref.all) {
        sheet.setDefaultStyle(restyled(sheet.defaultStyle(), every), false);
        // Positions are collected first so that setStyle does not run while the rows are being
        // walked.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> present;
        for (const core::sheet::Row& row : sheet.rows())
            for (const core::sheet::Cell& cell : row.cells)
                present.emplace_back(row.index, cell.column);
        for (auto [r, c] : present)
            sheet.setStyle(r, c, restyled(sheet.style(r, c), every));
    } else {
        // Checked before any cell is touched: 65536 rows by 256 columns make 16777216 cells, over
        // the limit of 10000000.
        if (ref.cellCount() > kMaxCellsPerPut)
            return core::Status::limitExceeded("Слишком большой диапазон ячеек");
        for (std::uint32_t r = ref.area.firstRow; r <= ref.area.lastRow; ++r)
            for (std::uint32_t c = ref.area.firstColumn; c <= ref.area.lastColumn; ++c)
                sheet.setStyle(r, c, restyled(sheet.style(r, c), edgesAt ? edgesAt(r, c) : every));
    }
    // From here on a CSV save writes the model instead of streaming the opened file.
    ref.book->modified = true;
    return core::Status::ok();
}

Outcome commonStyleValue(RangeRef& ref, const std::function<Variant(const Style&)>& read)
{
    core::Result<Sheet*> sheetResult = sheetOf(ref);
    if (!sheetResult)
        return fail(sheetResult.status().message());
    const Sheet& sheet = **sheetResult;
    const Workbook& book = *ref.book->model;
    if (ref.all)
        return Outcome::ok(read(book.style(sheet.defaultStyle())));
    if (ref.cellCount() > kMaxCellsPerPut)
        return fail("Слишком большой диапазон ячеек");
    std::optional<Variant> common;
    for (std::uint32_t r = ref.area.firstRow; r <= ref.area.lastRow; ++r) {
        for (std::uint32_t c = ref.area.firstColumn; c <= ref.area.lastColumn; ++c) {
            Variant v = read(book.style(sheet.style(r, c)));
            if (!common)
                common = v;
            else if (!(*common == v))
                return Outcome::ok();
        }
    }
    return Outcome::ok(common.value_or(Variant()));
}

Outcome EngineObject::invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args)
{
    if (m_app->quit)
        return Outcome::failure(kDisconnected, "Приложение уже завершило работу");
    try {
        return dispatch(lower(member), kind, args);
    } catch (const std::bad_alloc&) {
        return Outcome::failure(kOutOfMemory, "Не хватает памяти");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace spreadsheet::engine
