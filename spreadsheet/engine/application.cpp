// SPDX-License-Identifier: MIT
// Application: the engine's top object, its flags, its workbooks and quitting.
#include "spreadsheet/engine/object.h"

#include "spreadsheet/builtin_engine.h"

namespace spreadsheet::engine {

namespace {

// Answers for one application by reading and changing the AppState it shares with the objects it
// hands out. The table in dispatch pairs each member name with a getter and, for the two flags, a
// setter. The object keeps no state of its own, so several wrappers over one AppState behave as
// the same application.
class ApplicationObject final : public EngineObject {
public:
    explicit ApplicationObject(std::shared_ptr<AppState> app) : EngineObject(std::move(app)) {}
    std::string typeName() const override { return "Application"; }

private:
    Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) override
    {
        // The members this object answers to.
        static constexpr Member<ApplicationObject> kMembers[] = {
            {"visible", &ApplicationObject::visible, &ApplicationObject::putVisible},
            {"displayalerts", &ApplicationObject::displayAlerts, &ApplicationObject::putDisplayAlerts},
            {"version", &ApplicationObject::version},
            {"name", &ApplicationObject::name},
            {"hwnd", &ApplicationObject::hwnd},
            {"workbooks", &ApplicationObject::workbooks},
            {"activeworkbook", &ApplicationObject::activeWorkbook},
            {"activesheet", &ApplicationObject::activeSheet},
            {"quit", &ApplicationObject::quit, nullptr, true},
        };
        return callMember(*this, kMembers, member, kind, args);
    }

    // Writes straight into the shared state through the reference. An object is refused before the
    // conversion, so the flag keeps its old value on failure.
    static Outcome putFlag(bool& flag, const Variant& v)
    {
        if (v.isObject())
            return Outcome::failure(kTypeMismatch);
        flag = v.toLogical();
        return Outcome::ok();
    }
    Outcome visible(std::span<const Variant>) { return Outcome::ok(Variant(m_app->visible)); }
    Outcome putVisible(const Variant& v) { return putFlag(m_app->visible, v); }
    Outcome displayAlerts(std::span<const Variant>) { return Outcome::ok(Variant(m_app->displayAlerts)); }
    Outcome putDisplayAlerts(const Variant& v) { return putFlag(m_app->displayAlerts, v); }

    Outcome version(std::span<const Variant>) { return Outcome::ok(Variant(kEngineVersion)); }
    Outcome name(std::span<const Variant>) { return Outcome::ok(Variant("Встроенный модуль таблиц")); }
    Outcome hwnd(std::span<const Variant>) { return Outcome::ok(Variant(m_app->hwnd)); }
    Outcome workbooks(std::span<const Variant>) { return workbooksObject(m_app); }
    Outcome activeWorkbook(std::span<const Variant>) { return bookObject(m_app, m_app->active); }
    Outcome activeSheet(std::span<const Variant>)
    {
        // With no active workbook the sheet index falls back to 0, which avoids reading through a
        // null pointer.
        return sheetObject(m_app, m_app->active, m_app->active ? m_app->active->activeSheet : 0);
    }

    // Takes no arguments, and a call with some changes nothing.
    Outcome quit(std::span<const Variant> args)
    {
        if (!args.empty())
            return badCount();
        // Unsaved work is dropped; every object of this application is disconnected from now on.
        for (const auto& book : m_app->books)
            book->closed = true;
        // The books have to be marked closed before the list is emptied: other objects may still
        // hold them and can learn of the end only from that mark. After this workbookOfWindow
        // finds `quit` set and answers nullopt.
        m_app->books.clear();
        m_app->active.reset();
        m_app->quit = true;
        return Outcome::ok();
    }
};

}  // namespace

// Makes a new wrapper per call; the state lives on for as long as any holder keeps the shared
// pointer.
std::shared_ptr<Dispatch> applicationObject(const std::shared_ptr<AppState>& app)
{
    return std::make_shared<ApplicationObject>(app);
}

}  // namespace spreadsheet::engine
