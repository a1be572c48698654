// SPDX-License-Identifier: MIT
// The built-in engine's automation objects. Each one lists its members in a table (name, getter or method,
// setter), which is also the record of the object model the engine supports.
#pragma once

#include "spreadsheet/engine/model.h"

#include <span>

namespace spreadsheet::engine {

// One member of an object. A property has a getter called without arguments and, unless read-only, a setter;
// a method is called with its arguments and cannot be put.
template<class T>
struct Member {
    std::string_view name;  // lower case: callers' names are matched case-insensitively
    Outcome (T::*get)(std::span<const Variant> args) = nullptr;
    Outcome (T::*put)(const Variant& value) = nullptr;
    bool method = false;
};

template<class T, std::size_t N>
Outcome callMember(T& object, const Member<T> (&members)[N], std::string_view name, InvokeKind kind,
                   std::span<const Variant> args)
{
    for (const Member<T>& m : members) {
        if (m.name != name)
            continue;
        if (kind == InvokeKind::Put) {
            if (m.method || !m.put)
                return Outcome::failure(kMemberNotFound);
            if (args.size() != 1)
                return badCount();
            return (object.*m.put)(args[0]);
        }
        if (!m.method && !args.empty())
            return badCount();
        return (object.*m.get)(args);
    }
    return Outcome::failure(kUnknownName);
}

class EngineObject : public Dispatch {
public:
    Outcome invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args) final;

protected:
    explicit EngineObject(std::shared_ptr<AppState> app) : m_app(std::move(app)) {}
    // `member` is in lower case.
    virtual Outcome dispatch(const std::string& member, InvokeKind kind, std::span<const Variant> args) = 0;

    std::shared_ptr<AppState> m_app;
};

// The objects, each as the variant a member answers with.
Outcome fontObject(const std::shared_ptr<AppState>& app, const RangeRef& ref);
// `edge` 0 stands for the whole Borders collection.
Outcome bordersObject(const std::shared_ptr<AppState>& app, const RangeRef& ref, std::int64_t edge);
Outcome bordersItem(const std::shared_ptr<AppState>& app, const RangeRef& ref, const Variant& index);
Outcome rangeObject(const std::shared_ptr<AppState>& app, const RangeRef& ref);
// The cells of a Range object; null for any other value.
const RangeRef* rangeOf(const Variant& value);
// Nothing (an empty object) when the book or sheet does not exist.
Outcome sheetObject(const std::shared_ptr<AppState>& app, const std::shared_ptr<BookState>& book, std::size_t index);
Outcome bookObject(const std::shared_ptr<AppState>& app, const std::shared_ptr<BookState>& book);
Outcome workbooksObject(const std::shared_ptr<AppState>& app);
std::shared_ptr<Dispatch> applicationObject(const std::shared_ptr<AppState>& app);

}  // namespace spreadsheet::engine
