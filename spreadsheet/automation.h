// SPDX-License-Identifier: MIT
// Late-bound automation: variants, objects whose members are called by name, and creation by ProgID.
#pragma once

#include "core/text/date.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The callers of this interface (detection, conversion, test workbooks) never see which server answers:
// on systems without the spreadsheet application the built-in engine serves "Excel.Application"; on
// Windows with it installed, the COM client over IDispatch (com_client.h) does.

namespace spreadsheet {

// A COM result code (HRESULT). Names come from resultCodeName().
using HResult = std::int32_t;

inline constexpr HResult kOk = 0;                                          // S_OK
inline constexpr HResult kFail = static_cast<HResult>(0x80004005);          // E_FAIL
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001);  // E_NOTIMPL
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003);       // E_POINTER: a call on an empty object
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000E);   // E_OUTOFMEMORY
inline constexpr HResult kInvalidArgument = static_cast<HResult>(0x80070057);  // E_INVALIDARG
inline constexpr HResult kMemberNotFound =
    static_cast<HResult>(0x80020003);  // DISP_E_MEMBERNOTFOUND: wrong kind of access
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005);  // DISP_E_TYPEMISMATCH
inline constexpr HResult kUnknownName = static_cast<HResult>(0x80020006);   // DISP_E_UNKNOWNNAME: no such member
inline constexpr HResult kException =
    static_cast<HResult>(0x80020009);  // DISP_E_EXCEPTION: the server failed, see the description
inline constexpr HResult kOverflow = static_cast<HResult>(0x8002000A);     // DISP_E_OVERFLOW
inline constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000E);  // DISP_E_BADPARAMCOUNT
inline constexpr HResult kParamNotOptional = static_cast<HResult>(0x8002000F);  // DISP_E_PARAMNOTOPTIONAL
inline constexpr HResult kClassString = static_cast<HResult>(0x800401F3);   // CO_E_CLASSSTRING: ProgID not registered
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154);  // REGDB_E_CLASSNOTREG
inline constexpr HResult kServerExecFailure = static_cast<HResult>(0x80080005);   // CO_E_SERVER_EXEC_FAILURE
inline constexpr HResult kDisconnected =
    static_cast<HResult>(0x80010108);  // RPC_E_DISCONNECTED: the application has quit

// "S_OK", "DISP_E_EXCEPTION", ... for the codes above; other codes as "0x8000FFFF".
std::string resultCodeName(HResult code);

class Dispatch;
class Object;

// An automation date (VT_DATE): days since 1899-12-30, the fraction being the time of day.
struct DateTime {
    double serial = 0.0;

    static DateTime fromDate(const core::text::Date& date);
    // The calendar date of the serial (its whole days).
    core::text::Date date() const;
    bool operator==(const DateTime&) const = default;
};

enum class VariantType { Empty, Logical, Integer, Double, Text, Date, Object };

// A value passed to or returned from a member. Text is UTF-8.
class Variant {
public:
    Variant() = default;
    Variant(bool value) : m_value(value) {}  // NOLINT(google-explicit-constructor): values read as literals
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    Variant(T value) : m_value(static_cast<std::int64_t>(value)) {}  // NOLINT
    Variant(double value) : m_value(value) {}  // NOLINT
    Variant(std::string value) : m_value(std::move(value)) {}  // NOLINT
    Variant(std::string_view value) : m_value(std::string(value)) {}  // NOLINT
    Variant(const char* value) : m_value(std::string(value)) {}  // NOLINT
    Variant(const std::filesystem::path& path);  // NOLINT: the path as UTF-8 text
    Variant(DateTime value) : m_value(value) {}  // NOLINT
    Variant(const Object& object);  // NOLINT
    Variant(std::shared_ptr<Dispatch> object);  // NOLINT

    VariantType type() const { return static_cast<VariantType>(m_value.index()); }
    bool isEmpty() const { return type() == VariantType::Empty; }
    bool isObject() const { return type() == VariantType::Object; }
    bool isNumeric() const;  // Integer, Double, Logical or Date

    // Conversions as automation coerces values: logical true is -1 as a number; text reads as a number
    // when it is one ("." as the decimal mark), otherwise 0; an object or Empty gives 0, false or "".
    bool toLogical() const;
    std::int64_t toInteger() const;  // doubles rounded to nearest
    double toDouble() const;
    std::string toText() const;  // numbers in their shortest exact form, dates "dd.mm.yyyy", logicals "True"/"False"
    DateTime toDate() const;
    // The object, or an empty Object for any other type.
    Object toObject() const;

    bool operator==(const Variant& other) const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, DateTime, std::shared_ptr<Dispatch>> m_value;
};

// How a member is reached: a property get (also "call a method, then read the property" for late-bound
// reads with arguments such as Cells(1, 1)), a property put, or a method call.
enum class InvokeKind { Get, Put, Call };

// What a member call gives back: a value, or a failing code with the server's reason.
struct Outcome {
    HResult code = kOk;
    Variant value;
    std::string description;  // UTF-8; for kException the server's reason (it names the file where one is concerned)

    static Outcome ok(Variant value = {}) { Outcome o; o.value = std::move(value); return o; }
    static Outcome failure(HResult code, std::string description = {})
    {
        Outcome o;
        o.code = code;
        o.description = std::move(description);
        return o;
    }
    bool isOk() const { return code == kOk; }
};

// The server side of an object: the built-in engine's objects, or a COM client's wrapper of an IDispatch.
class Dispatch {
public:
    virtual ~Dispatch() = default;

    // The object's class as error texts name it ("Application", "Workbooks", "Range").
    virtual std::string typeName() const = 0;

    // Calls `member`, matched without regard to case. For Put the new value is the last argument, after any
    // index arguments. Failures are outcomes, never exceptions: kUnknownName for no such member,
    // kBadParamCount, kTypeMismatch, kMemberNotFound (e.g. a put on a read-only property), kException with
    // the reason for a failure of the operation itself.
    virtual Outcome invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args) = 0;
};

// A reference to an automation object (shared ownership; copies refer to the same object). An object result
// of a member is a new reference to the object the server gives. An empty Object holds nothing.
class Object {
public:
    Object() = default;
    explicit Object(std::shared_ptr<Dispatch> dispatch) : m_dispatch(std::move(dispatch)) {}
    // Creates the object registered for `progId` (the object constructor). Never throws: on failure the object
    // is empty; either way the code is this object's resultCode() and the thread's lastResult().
    explicit Object(std::string_view progId);

    bool isNull() const { return m_dispatch == nullptr; }
    explicit operator bool() const { return !isNull(); }
    // The result code of the creation that made this object (kOk for objects returned by members).
    HResult resultCode() const { return m_resultCode; }
    const std::shared_ptr<Dispatch>& dispatch() const { return m_dispatch; }

    // Member access. Each throws core::Fault when the call fails: where() is "Type:Member" ("Workbooks:Open"),
    // what() holds the code's name and the server's reason, systemError() the code.
    template <class... Args>
    Variant get(std::string_view member, Args&&... args) const
    {
        return invoke(member, InvokeKind::Get, {Variant(std::forward<Args>(args))...});
    }
    template <class... Args>
    Variant call(std::string_view member, Args&&... args) const
    {
        return invoke(member, InvokeKind::Call, {Variant(std::forward<Args>(args))...});
    }
    // get() whose result must be an object (kTypeMismatch otherwise; an empty object result is returned empty).
    template <class... Args>
    Object object(std::string_view member, Args&&... args) const
    {
        return asObject(member, get(member, std::forward<Args>(args)...));
    }
    void put(std::string_view member, Variant value) const;

    Variant invoke(std::string_view member, InvokeKind kind, std::vector<Variant> args) const;

    bool operator==(const Object& other) const { return m_dispatch == other.m_dispatch; }

private:
    Object asObject(std::string_view member, const Variant& value) const;

    std::shared_ptr<Dispatch> m_dispatch;
    HResult m_resultCode = kOk;
};

// The create-object function: the same as the object constructor.
Object CREATEOBJECT(std::string_view progId);

// The code of this thread's last object creation, and its name ("S_OK" after a successful one).
HResult lastResult();
std::string lastResultName();

// Servers by ProgID (matched without regard to case). A factory returns the new object, or nullptr after
// setting `code` to the failure. "Excel.Application" is the system's spreadsheet application where one is
// registered with COM (Windows), otherwise the built-in engine, unless replaced; ProgIDs registered here
// with no factory go to the system's own servers (COM on Windows; none elsewhere).
using ServerFactory = std::function<std::shared_ptr<Dispatch>(HResult& code)>;

// Registers `factory` for `progId`, replacing an earlier one; an empty factory makes the ProgID unknown
// (creation fails with kClassString).
void registerServer(std::string_view progId, ServerFactory factory);

// Replaces the server of `progId` for its lifetime and puts the previous one back (tests: a fake application,
// or none at all with an empty factory).
class ScopedServer {
public:
    ScopedServer(std::string progId, ServerFactory factory);
    ~ScopedServer();
    ScopedServer(const ScopedServer&) = delete;
    ScopedServer& operator=(const ScopedServer&) = delete;

private:
    std::string m_progId;
    ServerFactory m_previous;
};

// The ProgID of the spreadsheet application.
inline constexpr std::string_view kExcelProgId = "Excel.Application";

}  // namespace spreadsheet
