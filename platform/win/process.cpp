// SPDX-License-Identifier: MIT
#include "platform/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX  // the C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

namespace platform {
namespace {

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged.
std::wstring quoteArgument(const std::wstring& argument)
{
    // An empty argument still needs its quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    for (auto it = argument.begin();; ++it) {
        // Backslashes are counted before they are written because their meaning depends on what
        // follows: they act as escapes only in front of a quote.
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        // One backslash before a quote becomes three: two stand for the backslash itself and the
        // third escapes the quote.
        if (*it == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

std::wstring widen(const std::string& text)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // The measured length includes the terminating NUL, which the resize below drops. A failed
    // measurement gives 0, and the one-character buffer then shrinks to an empty string.
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace

std::filesystem::path executablePath()
{
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Cuts the buffer to the characters written; a failed call returns 0 and so gives an empty
    // path.
    buffer.resize(length);
    return std::filesystem::path(buffer);
}

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    // The program's path goes first because the child's parser takes the first piece as argv[0].
    std::wstring commandLine = quoteArgument(program.wstring());
    for (const std::string& argument : arguments)
        commandLine += L" " + quoteArgument(widen(argument));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify the command line, so it needs this writable buffer and not a
    // constant string. FALSE keeps the child from inheriting handles.
    if (!CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info))
        return false;
    // Closing both handles only gives up this process's references; the child runs on.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

void exitNow(int code) { std::_Exit(code); }

}  // namespace platform
