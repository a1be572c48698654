// SPDX-License-Identifier: MIT
// The COM client: a Dispatch over an IDispatch, with the values converted between Variant and VARIANT.
#include "spreadsheet/com_client.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace spreadsheet::com {
namespace {

// Converts in two passes: the first call only measures, the second fills a buffer of exactly that
// size. The two UTF-8 bytes of "Ж" measure as n = 1 and give one wide character.
std::wstring widened(std::string_view utf8)
{
    // A zero length is an error to MultiByteToWideChar, so empty text has to return before the
    // call.
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// The mirror of widened. The explicit length keeps embedded null characters and leaves the
// terminator out of the count.
std::string utf8Of(const wchar_t* wide, std::size_t length)
{
    if (!wide || length == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

// A null BSTR is a legal way to write an empty string. SysStringLen reads the stored length, so
// the text is not cut at an embedded null.
std::string utf8Of(BSTR text) { return text ? utf8Of(text, SysStringLen(text)) : std::string(); }

// COM interfaces are released through Release, never deleted through the interface.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Retries a call the application rejects while it is busy (a modal box, a recalculation), for up to half a
// minute, instead of failing at once.
class BusyRetryFilter final : public IMessageFilter {
public:
    // Hands out the pointer without counting a reference, because the one filter object is static
    // and is never freed by its count.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IMessageFilter) {
            *out = static_cast<IMessageFilter*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }   // static lifetime
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override
    {
        return SERVERCALL_ISHANDLED;
    }
    // COM asks this after a call was rejected. A result of 100 means wait 100 ms and try again,
    // and -1 cancels the call. A retry-later rejection at 29999 ms is tried again, one at 30000 ms
    // is given up, and an outright rejection is given up at once.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed, DWORD rejectType) override
    {
        constexpr DWORD kGiveUpAfter = 30000;
        return rejectType == SERVERCALL_RETRYLATER && elapsed < kGiveUpAfter ? 100 : static_cast<DWORD>(-1);
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// COM on this thread, from its first object to the thread's end.
struct Apartment {
    // Kept for the destructor, which may undo only an initialization that succeeded.
    HRESULT result;
    Apartment() : result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))
    {
        static BusyRetryFilter filter;
        // SUCCEEDED also covers S_FALSE, COM already initialized on this thread, which still needs
        // its own CoUninitialize. When the thread already runs in the other threading mode the
        // call fails, and neither the filter nor the count is touched.
        if (SUCCEEDED(result))
            CoRegisterMessageFilter(&filter, nullptr);
    }
    ~Apartment()
    {
        if (SUCCEEDED(result)) {
            // The filter is taken off while COM is still running on the thread, so this has to
            // precede CoUninitialize.
            CoRegisterMessageFilter(nullptr, nullptr);
            CoUninitialize();
        }
    }
};

void enterApartment()
{
    // Built the first time a thread passes here and destroyed when that thread ends; later calls
    // on the thread do nothing. COM objects made on a thread must be released before it ends.
    thread_local Apartment apartment;
    (void)apartment;
}

class ComDispatch;

// The VARIANT of an argument; false when the value cannot cross (an object of another server).
bool toVariant(const Variant& value, VARIANT& out);
// `in` stays the caller's to clear. `code` is written only on failure, so the caller sets it to
// kOk beforehand.
Variant fromVariant(VARIANT& in, HResult& code);

// Owns one reference to a COM object and turns Dispatch calls into IDispatch calls. The first
// wrapper comes from create; objects that a server returns are wrapped by fromVariant, and
// toVariant unwraps them again when they are passed as arguments.
class ComDispatch final : public Dispatch {
public:
    // Takes a reference of its own and needs a non-null pointer. A caller that already owns a
    // reference still has to release it, as create does.
    explicit ComDispatch(IDispatch* object) : m_object(object) { m_object->AddRef(); }
    ~ComDispatch() override { m_object->Release(); }
    // A copied pointer would be released twice after a single AddRef.
    ComDispatch(const ComDispatch&) = delete;
    ComDispatch& operator=(const ComDispatch&) = delete;

    // Borrowed: whoever stores the pointer adds a reference, as toVariant does.
    IDispatch* object() const { return m_object; }

    std::string typeName() const override
    {
        // The interface's name from the type library ("_Workbook" names the Workbook object); servers
        // without one are plain "Object".
        std::string name = "Object";
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(m_object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) && info) {
            BSTR text = nullptr;
            if (SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &text, nullptr, nullptr, nullptr)) && text) {
                name = utf8Of(text);
                SysFreeString(text);
                // The size check leaves a name that is just "_" as it is instead of emptying it.
                if (name.size() > 1 && name[0] == '_')
                    name.erase(0, 1);
            }
            info->Release();
        }
        return name;
    }

    // Looks up the member's id, converts the arguments, calls, and converts the result back. Every
    // path after the conversion has to clear what the VARIANTs own.
    Outcome invoke(std::string_view member, InvokeKind kind, std::span<const Variant> args) override
    {
        // Not const, because GetIDsOfNames takes an array of pointers to writable characters.
        std::wstring name = widened(member);
        LPOLESTR names[] = {name.data()};
        DISPID id = 0;
        HRESULT hr = m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr))
            return Outcome::failure(hr == DISP_E_UNKNOWNNAME ? kUnknownName : hr);

        // IDispatch takes the arguments last first; a put's value is the named DISPID_PROPERTYPUT one.
        std::vector<VARIANT> arguments(args.size());
        // For arguments (2, 3) this gives arguments[0] = 3 and arguments[1] = 2. For a put the
        // last element of `args`, the new value, lands in arguments[0], which is where COM looks
        // for the single named argument.
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!toVariant(args[args.size() - 1 - i], arguments[i])) {
                // Only the entries before i own anything; a failed toVariant leaves nothing to
                // free in its own.
                for (std::size_t j = 0; j < i; ++j)
                    VariantClear(&arguments[j]);
                return Outcome::failure(kTypeMismatch, "an object of another server cannot be passed");
            }
        }
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
        WORD flags = DISPATCH_METHOD;
        if (kind == InvokeKind::Get)
            flags = DISPATCH_PROPERTYGET | DISPATCH_METHOD;  // Cells(1, 1) and Count alike
        if (kind == InvokeKind::Put) {
            flags = DISPATCH_PROPERTYPUT;
            params.rgdispidNamedArgs = &putId;
            params.cNamedArgs = 1;
        }
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO exception{};
        UINT badArgument = 0;
        // A put passes no result pointer, so `result` stays VT_EMPTY and comes out below as an
        // empty value with kOk.
        hr = m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                              kind == InvokeKind::Put ? nullptr : &result, &exception, &badArgument);
        // Invoke leaves the arguments with the caller, so they are freed here once for the success
        // and failure paths alike.
        for (VARIANT& argument : arguments)
            VariantClear(&argument);
        if (hr == DISP_E_EXCEPTION) {
            // A server may postpone filling in the exception, so this must run before the
            // description is read.
            if (exception.pfnDeferredFillIn)
                exception.pfnDeferredFillIn(&exception);
            std::string description = utf8Of(exception.bstrDescription);
            if (description.empty() && exception.scode != 0)
                description = resultCodeName(exception.scode);
            // The three strings now belong to this side; SysFreeString accepts null for those the
            // server left out.
            SysFreeString(exception.bstrSource);
            SysFreeString(exception.bstrDescription);
            SysFreeString(exception.bstrHelpFile);
            VariantClear(&result);
            return Outcome::failure(kException, std::move(description));
        }
        if (FAILED(hr)) {
            VariantClear(&result);
            return Outcome::failure(hr);
        }
        HResult code = kOk;
        Variant value = fromVariant(result, code);
        VariantClear(&result);
        if (code != kOk)
            return Outcome::failure(code, "the server's value has a kind this client does not read");
        return Outcome::ok(std::move(value));
    }

private:
    IDispatch* m_object;
};

// On true, `out` may own a string or a reference and must go through VariantClear.
bool toVariant(const Variant& value, VARIANT& out)
{
    VariantInit(&out);
    switch (value.type()) {
    case VariantType::Empty:
        return true;
    case VariantType::Logical:
        out.vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the bool cannot simply be cast.
        out.boolVal = value.toLogical() ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    case VariantType::Integer: {
        const std::int64_t number = value.toInteger();
        // 2147483647 still goes as VT_I4, while 2147483648 goes as a double, which is exact for
        // whole numbers up to 2^53.
        if (number >= std::numeric_limits<LONG>::min() && number <= std::numeric_limits<LONG>::max()) {
            out.vt = VT_I4;
            out.lVal = static_cast<LONG>(number);
        } else {
            out.vt = VT_R8;  // the kind every server reads, where VT_I8 is not
            out.dblVal = static_cast<double>(number);
        }
        return true;
    }
    case VariantType::Double:
        out.vt = VT_R8;
        out.dblVal = value.toDouble();
        return true;
    case VariantType::Text: {
        const std::wstring text = widened(value.toText());
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return out.bstrVal != nullptr;
    }
    case VariantType::Date:
        out.vt = VT_DATE;
        out.date = value.toDate().serial;
        return true;
    case VariantType::Object: {
        const Object held = value.toObject();
        const std::shared_ptr<Dispatch>& object = held.dispatch();
        // A null object crosses as a null VT_DISPATCH, which differs from the Empty case.
        if (!object) {
            out.vt = VT_DISPATCH;
            out.pdispVal = nullptr;
            return true;
        }
        // Only a ComDispatch has an IDispatch to hand over. Any other Dispatch yields false, which
        // invoke reports as kTypeMismatch.
        auto* com = dynamic_cast<ComDispatch*>(object.get());
        if (!com)
            return false;
        out.vt = VT_DISPATCH;
        out.pdispVal = com->object();
        // Balanced by the VariantClear that invoke runs on its arguments.
        out.pdispVal->AddRef();
        return true;
    }
    }
    return false;
}

Variant fromVariant(VARIANT& in, HResult& code)
{
    // VariantCopyInd follows the reference and makes a copy, so the recursive call sees the value
    // itself. The copy is owned here and cleared after the conversion.
    if (in.vt & VT_BYREF) {
        VARIANT copy;
        VariantInit(&copy);
        if (FAILED(VariantCopyInd(&copy, &in))) {
            code = kTypeMismatch;
            return {};
        }
        Variant value = fromVariant(copy, code);
        VariantClear(&copy);
        return value;
    }
    switch (in.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return {};
    case VT_BOOL:
        return Variant(in.boolVal != VARIANT_FALSE);
    // Every integer width goes through VT_I8. An unsigned 64-bit value above 9223372036854775807
    // does not fit and becomes kOverflow.
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8: {
        VARIANT number;
        VariantInit(&number);
        if (FAILED(VariantChangeType(&number, &in, 0, VT_I8))) {
            code = kOverflow;
            return {};
        }
        return Variant(static_cast<std::int64_t>(number.llVal));
    }
    // Currency and decimal values also become doubles, so digits beyond a double's precision are
    // rounded.
    case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL: {
        VARIANT number;
        VariantInit(&number);
        if (FAILED(VariantChangeType(&number, &in, 0, VT_R8))) {
            code = kOverflow;
            return {};
        }
        return Variant(number.dblVal);
    }
    case VT_DATE:
        return Variant(DateTime{in.date});
    case VT_BSTR:
        return Variant(utf8Of(in.bstrVal));
    case VT_DISPATCH:
        if (!in.pdispVal)
            return Variant(std::shared_ptr<Dispatch>());
        // The wrapper adds its own reference and therefore outlives the caller's VariantClear of
        // `in`.
        return Variant(std::shared_ptr<Dispatch>(std::make_shared<ComDispatch>(in.pdispVal)));
    case VT_UNKNOWN: {
        IDispatch* object = nullptr;
        if (in.punkVal && SUCCEEDED(in.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)))) {
            auto dispatch = std::make_shared<ComDispatch>(object);
            // QueryInterface added one reference and the wrapper another; this drops the first.
            object->Release();
            return Variant(std::shared_ptr<Dispatch>(std::move(dispatch)));
        }
        code = kTypeMismatch;
        return {};
    }
    case VT_ERROR:
        // A cell error value (#N/A and the like) or a missing optional: no value.
        return {};
    default:
        code = kTypeMismatch;  // arrays and the rarer kinds
        return {};
    }
}

}  // namespace

// Enters the thread's apartment first, since creating an object needs COM initialized. On failure
// `code` carries the system's own HRESULT and the result is nullptr.
std::shared_ptr<Dispatch> create(std::string_view progId, HResult& code)
{
    enterApartment();
    const std::wstring name = widened(progId);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(name.c_str(), &clsid);
    if (FAILED(hr)) {
        code = hr;
        return nullptr;
    }
    IDispatch* object = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void**>(&object));
    if (FAILED(hr) || !object) {
        // Covers a server that reports success but delivers no pointer.
        code = FAILED(hr) ? hr : kServerExecFailure;
        return nullptr;
    }
    auto dispatch = std::make_shared<ComDispatch>(object);
    // The wrapper holds its own reference, so the one from CoCreateInstance is given back.
    object->Release();
    code = kOk;
    return dispatch;
}

}  // namespace spreadsheet::com
