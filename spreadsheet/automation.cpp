// SPDX-License-Identifier: MIT
// Variants, member calls that turn failing outcomes into faults, and the ProgID registry.
#include "spreadsheet/automation.h"

#include "core/util/fault.h"
#include "core/util/path_text.h"
#include "spreadsheet/builtin_engine.h"
#include "spreadsheet/com_client.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

namespace spreadsheet {
namespace {

// Changes A to Z and nothing else, whatever the locale, so the bytes of multi-byte UTF-8
// characters pass through intact.
std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Factories by lower-case ProgID. Every access after construction must hold the mutex and pass the
// name through asciiLower(), or an entry would be missed.
struct ServerRegistry {
    std::mutex mutex;
    std::map<std::string, ServerFactory> servers;

    // The spreadsheet application registered with the system where there is one (Windows with it
    // installed); otherwise the built-in engine serves, as it does on every other system.
    ServerRegistry()
    {
        // The built-in factory is obtained once, when the registry is built, and kept in the
        // closure for later creations.
        servers[asciiLower(kExcelProgId)] = [builtin = builtinApplicationFactory()](HResult& code) {
            if (std::shared_ptr<Dispatch> application = com::create(kExcelProgId, code))
                return application;
            if (code != kClassString && code != kClassNotRegistered)
                return std::shared_ptr<Dispatch>();  // installed, but it did not start: that is the answer
            return builtin(code);
        };
    }
};

// A ProgID made unknown on purpose: creation fails as for one no server has.
ServerFactory unknownServer()
{
    // A real factory rather than an empty one: it keeps an entry in the map, so the lookup in
    // Object's constructor stops here instead of going on to the system's servers.
    return [](HResult& code) -> std::shared_ptr<Dispatch> {
        code = kClassString;
        return nullptr;
    };
}

// Built on first use, so registration from another file's static initialiser works, and the
// language makes that first use thread-safe.
ServerRegistry& registry()
{
    static ServerRegistry instance;
    return instance;
}

// Written by the creating constructor of Object and by nothing else here; failing member calls
// leave it alone. It is kOk in a thread that has created nothing.
thread_local HResult t_lastResult = kOk;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int year, int month, int day)
{
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. The adjustment makes the division round down for
    // negative years too.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    // Day of the March-based year, from 0. For 1899-12-30 this is 275 + 29 = 304; with era 4 and
    // year 299 of it, the day of the era is 109511 and the result 584388 + 109511 - 719468 =
    // -25569.
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil(), using the same eras and March-based years.
core::text::Date civilFromDays(std::int64_t z)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. Day 109511 of an era gives (109511 - 75 + 2
    // - 0) / 365 = 299.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March as 0. Day 304 gives 1522 / 153 = 9, which is December; 10 and 11 are
    // January and February, for which the year is moved on by one again below.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

// 1899-12-30, day 0 of automation dates, counted from 1970-01-01.
constexpr std::int64_t kAutomationEpoch = -25569;

// Gives the fewest digits that read back as the same double, with "." in any locale. Values that
// are not finite get fixed spellings first.
std::string shortestNumber(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-Inf" : "Inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

}  // namespace

std::string resultCodeName(HResult code)
{
    switch (code) {
    case kOk: return "S_OK";
    case kFail: return "E_FAIL";
    case kNotImplemented: return "E_NOTIMPL";
    case kPointer: return "E_POINTER";
    case kOutOfMemory: return "E_OUTOFMEMORY";
    case kInvalidArgument: return "E_INVALIDARG";
    case kMemberNotFound: return "DISP_E_MEMBERNOTFOUND";
    case kTypeMismatch: return "DISP_E_TYPEMISMATCH";
    case kUnknownName: return "DISP_E_UNKNOWNNAME";
    case kException: return "DISP_E_EXCEPTION";
    case kOverflow: return "DISP_E_OVERFLOW";
    case kBadParamCount: return "DISP_E_BADPARAMCOUNT";
    case kParamNotOptional: return "DISP_E_PARAMNOTOPTIONAL";
    case kClassString: return "CO_E_CLASSSTRING";
    case kClassNotRegistered: return "REGDB_E_CLASSNOTREG";
    case kServerExecFailure: return "CO_E_SERVER_EXEC_FAILURE";
    case kDisconnected: return "RPC_E_DISCONNECTED";
    default: break;
    }
    // "0x", eight digits and the terminator take 11 characters. The cast prints a negative code as
    // its bit pattern.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
    return buffer;
}

// --- DateTime ---

DateTime DateTime::fromDate(const core::text::Date& date)
{
    // Moves the count from 1970 to the automation epoch: 1970-01-01 is day 0 there and serial
    // 25569 here.
    return {static_cast<double>(daysFromCivil(date.year, date.month, date.day) - kAutomationEpoch)};
}

core::text::Date DateTime::date() const
{
    // Gives a default Date for NaN, infinities and serials beyond three million days, which also
    // keeps the cast below within range.
    if (!std::isfinite(serial) || std::fabs(serial) > 3.0e6)
        return {};
    return civilFromDays(static_cast<std::int64_t>(std::floor(serial)) + kAutomationEpoch);
}

// --- Variant ---

Variant::Variant(const std::filesystem::path& path) : m_value(core::utf8Of(path)) {}

// Shares the object rather than copying it. An empty Object gives a variant of type Object that
// holds null, not an Empty one.
Variant::Variant(const Object& object) : m_value(object.dispatch()) {}

Variant::Variant(std::shared_ptr<Dispatch> object) : m_value(std::move(object)) {}

bool Variant::isNumeric() const
{
    switch (type()) {
    case VariantType::Logical:
    case VariantType::Integer:
    case VariantType::Double:
    case VariantType::Date: return true;
    default: return false;
    }
}

// The words true and false count in any case; other text goes by its number, so "2" is true and
// "abc" is false.
bool Variant::toLogical() const
{
    switch (type()) {
    case VariantType::Logical: return std::get<bool>(m_value);
    case VariantType::Text: {
        const std::string lower = asciiLower(std::get<std::string>(m_value));
        if (lower == "true")
            return true;
        if (lower == "false")
            return false;
        return toDouble() != 0.0;
    }
    default: return toDouble() != 0.0;
    }
}

double Variant::toDouble() const
{
    switch (type()) {
    case VariantType::Logical: return std::get<bool>(m_value) ? -1.0 : 0.0;
    case VariantType::Integer: return static_cast<double>(std::get<std::int64_t>(m_value));
    case VariantType::Double: return std::get<double>(m_value);
    case VariantType::Date: return std::get<DateTime>(m_value).serial;
    case VariantType::Text: {
        const std::string& text = std::get<std::string>(m_value);
        // Spaces at both ends are ignored; text with nothing else in it is 0.
        std::size_t first = text.find_first_not_of(' ');
        std::size_t last = text.find_last_not_of(' ');
        if (first == std::string::npos)
            return 0.0;
        const char* begin = text.data() + first;
        const char* end = text.data() + last + 1;
        // from_chars accepts a leading minus but no plus.
        if (*begin == '+')
            ++begin;
        double value = 0.0;
        auto [ptr, ec] = std::from_chars(begin, end, value);
        // The number must use up the whole trimmed text: " 1.5 " gives 1.5, but "12 kg" gives 0,
        // as does a number out of range.
        return ec == std::errc() && ptr == end ? value : 0.0;
    }
    default: return 0.0;
    }
}

std::int64_t Variant::toInteger() const
{
    // Returned directly, since a double cannot hold every integer above 2^53.
    if (type() == VariantType::Integer)
        return std::get<std::int64_t>(m_value);
    const double value = toDouble();
    // The limit lies just below the largest 64-bit integer, so llround() cannot overflow. It
    // rounds halves away from zero: 2.5 becomes 3.
    if (!std::isfinite(value) || std::fabs(value) > 9.2e18)
        return 0;
    return static_cast<std::int64_t>(std::llround(value));
}

std::string Variant::toText() const
{
    switch (type()) {
    case VariantType::Empty: return {};
    case VariantType::Logical: return std::get<bool>(m_value) ? "True" : "False";
    case VariantType::Integer: return std::to_string(std::get<std::int64_t>(m_value));
    case VariantType::Double: return shortestNumber(std::get<double>(m_value));
    case VariantType::Text: return std::get<std::string>(m_value);
    case VariantType::Date: return core::text::formatDateLong(std::get<DateTime>(m_value).date());
    case VariantType::Object: return {};
    }
    return {};
}

// Any other type is read as a serial: the integer 25569 becomes 1970-01-01, while text that is no
// number becomes serial 0, 1899-12-30.
DateTime Variant::toDate() const
{
    if (type() == VariantType::Date)
        return std::get<DateTime>(m_value);
    return {toDouble()};
}

Object Variant::toObject() const
{
    if (type() != VariantType::Object)
        return {};
    return Object(std::get<std::shared_ptr<Dispatch>>(m_value));
}

// The type counts as well as the value, so integer 1 and double 1.0 differ. Objects are equal when
// they are the same object.
bool Variant::operator==(const Variant& other) const { return m_value == other.m_value; }

// --- Object ---

Object::Object(std::string_view progId)
{
    // The factory is copied under the lock and run after it is released. Starting an application
    // can take long, and a factory that used the registry itself would otherwise deadlock.
    ServerFactory factory;
    {
        ServerRegistry& servers = registry();
        std::lock_guard lock(servers.mutex);
        auto it = servers.servers.find(asciiLower(progId));
        if (it != servers.servers.end())
            factory = it->second;
    }
    HResult code = kClassString;
    if (!factory)
        factory = [id = std::string(progId)](HResult& result) {
            return com::create(id, result);
        };  // the system's servers
    {
        code = kOk;
        try {
            m_dispatch = factory(code);
        } catch (const std::bad_alloc&) {
            code = kOutOfMemory;
        } catch (...) {
            // Creation never raises: a server that fails to start is a failing result code.
            code = kServerExecFailure;
        }
        // From here on the object is non-null exactly when the code is kOk: no object without a
        // reason becomes a failure to start, and an object that came with a failing code is
        // dropped.
        if (!m_dispatch && code == kOk)
            code = kServerExecFailure;
        if (m_dispatch && code != kOk)
            m_dispatch.reset();
    }
    m_resultCode = code;
    t_lastResult = code;
}

// The one way to the server: get(), call(), object() and put() all end here, so this is where a
// failing outcome becomes a Fault.
Variant Object::invoke(std::string_view member, InvokeKind kind, std::vector<Variant> args) const
{
    // There is no object to ask for its type name, so the place reads ":Member" with nothing
    // before the colon.
    if (!m_dispatch)
        throw core::Fault(resultCodeName(kPointer) + ": no object for " + std::string(member),
                          ":" + std::string(member), kPointer);
    Outcome outcome = m_dispatch->invoke(member, kind, args);
    if (!outcome.isOk()) {
        std::string what = resultCodeName(outcome.code);
        if (!outcome.description.empty())
            what += ": " + outcome.description;
        throw core::Fault(what, m_dispatch->typeName() + ":" + std::string(member), outcome.code);
    }
    return std::move(outcome.value);
}

// Passes the value as the sole argument. A put with indexes goes through invoke(), with the value
// last.
void Object::put(std::string_view member, Variant value) const
{
    std::vector<Variant> args;
    args.push_back(std::move(value));
    invoke(member, InvokeKind::Put, std::move(args));
}

// object() fetches the value first, which throws on an empty Object, so m_dispatch is set by the
// time the error text needs it.
Object Object::asObject(std::string_view member, const Variant& value) const
{
    if (value.isObject() || value.isEmpty())
        return value.toObject();
    throw core::Fault(resultCodeName(kTypeMismatch) + ": the member gives no object",
                      m_dispatch->typeName() + ":" + std::string(member), kTypeMismatch);
}

Object CREATEOBJECT(std::string_view progId) { return Object(progId); }

HResult lastResult() { return t_lastResult; }

std::string lastResultName() { return resultCodeName(t_lastResult); }

void registerServer(std::string_view progId, ServerFactory factory)
{
    ServerRegistry& servers = registry();
    std::lock_guard lock(servers.mutex);
    // An empty factory is stored as an unknown server, not erased; erasing would let the system's
    // servers answer.
    servers.servers[asciiLower(progId)] = factory ? std::move(factory) : unknownServer();
}

// One lock covers reading the old factory and storing the new one, so no other registration can
// slip in between. An empty m_previous records that there was no entry.
ScopedServer::ScopedServer(std::string progId, ServerFactory factory) : m_progId(std::move(progId))
{
    ServerRegistry& servers = registry();
    std::lock_guard lock(servers.mutex);
    const std::string key = asciiLower(m_progId);
    if (auto it = servers.servers.find(key); it != servers.servers.end())
        m_previous = it->second;
    servers.servers[key] = factory ? std::move(factory) : unknownServer();
}

ScopedServer::~ScopedServer()
{
    // registerServer() takes the lock itself, so it is called before any lock is held here. Nested
    // replacements of one ProgID must end in reverse order, or an outdated factory would be put
    // back.
    if (m_previous) {
        registerServer(m_progId, std::move(m_previous));
        return;
    }
    ServerRegistry& servers = registry();
    std::lock_guard lock(servers.mutex);
    servers.servers.erase(asciiLower(m_progId));  // back to the system's servers
}

}  // namespace spreadsheet
