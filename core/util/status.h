// SPDX-License-Identifier: MIT
// Status and Result: how the core reports failures it foresees.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace core {

class [[nodiscard]] Status {
public:
    enum class Code {
        Ok,             // success
        NotFound,       // the file or entry does not exist
        InvalidFormat,  // the content is not what the reader expects
        IoError,        // the operating system refused a read, write, rename or delete
        Unsupported,    // a valid file using a feature we do not handle (encryption, old formats)
        LimitExceeded,  // a declared size or dimension beyond what we agree to allocate
    };

    Status() = default;
    static Status ok() { return {}; }
    static Status notFound(std::string what) { return {Code::NotFound, std::move(what)}; }
    static Status invalidFormat(std::string what) { return {Code::InvalidFormat, std::move(what)}; }
    static Status ioError(std::string what, int systemError = 0)
    {
        return {Code::IoError, std::move(what), systemError};
    }
    static Status unsupported(std::string what) { return {Code::Unsupported, std::move(what)}; }
    static Status limitExceeded(std::string what) { return {Code::LimitExceeded, std::move(what)}; }

    bool isOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return m_code; }
    // Human-readable reason (UTF-8); empty for Ok.
    const std::string& message() const { return m_message; }
    // errno (or the Windows error code) behind an IoError, 0 when none.
    int systemError() const { return m_systemError; }

    static const char* toString(Code code);

private:
    Status(Code code, std::string message, int systemError = 0)
        : m_code(code), m_message(std::move(message)), m_systemError(systemError) {}
    Code m_code = Code::Ok;
    std::string m_message;
    int m_systemError = 0;
};

inline const char* Status::toString(Code code)
{
    switch (code) {
    case Code::Ok: return "Ok";
    case Code::NotFound: return "NotFound";
    case Code::InvalidFormat: return "InvalidFormat";
    case Code::IoError: return "IoError";
    case Code::Unsupported: return "Unsupported";
    case Code::LimitExceeded: return "LimitExceeded";
    }
    return "Unknown";
}

// A value or the Status that explains why there is none.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Status status) : m_status(std::move(status)) { assert(!m_status.isOk()); }  // NOLINT

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return m_status; }

    T& value() & { assert(isOk()); return *m_value; }
    const T& value() const& { assert(isOk()); return *m_value; }
    T&& value() && { assert(isOk()); return std::move(*m_value); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::optional<T> m_value;
    Status m_status;
};

}  // namespace core
