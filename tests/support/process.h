// SPDX-License-Identifier: MIT
// What the tests need of the operating system beyond the standard library: this process's id, whether
// it runs with the rights to ignore permissions, and running a program (no shell) for its output.
#pragma once

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace test_support {

inline int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// True where permission bits do not stop this process from writing into a folder: root, and every
// process on Windows, where a folder's read-only attribute does not prevent creating files in it.
inline bool ignoresPermissions()
{
#ifdef _WIN32
    return true;
#else
    return ::geteuid() == 0;
#endif
}

struct ProgramOutput {
    int exitCode = -1;   // -1 when it could not run or did not exit normally
    std::string output;  // standard output
    std::string errors;  // standard error, when RunOptions::captureErrors
};

struct RunOptions {
    bool keepErrors = true;      // standard error stays this process's (false: discarded)
    bool captureErrors = false;  // standard error into ProgramOutput::errors instead
    std::filesystem::path workingDirectory;  // empty: this process's
};

#ifdef _WIN32
inline std::wstring widened(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// One argument quoted as CommandLineToArgvW splits it back.
inline void appendQuoted(std::wstring& line, const std::wstring& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}
#endif

// A file for a child's standard error, read back once it has exited (no second pipe to drain meanwhile).
inline std::filesystem::path errorsFile()
{
    static std::atomic<unsigned> counter{0};
    return std::filesystem::temp_directory_path() /
           ("tabvert-stderr-" + std::to_string(processId()) + "-" + std::to_string(counter++));
}

inline std::string takeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

// Runs `args[0]` (a path, no search, no shell) with the rest as its arguments (UTF-8).
inline ProgramOutput runProgram(const std::vector<std::string>& args, const RunOptions& options)
{
    ProgramOutput result;
    if (args.empty())
        return result;
    const std::filesystem::path errors = options.captureErrors ? errorsFile() : std::filesystem::path();
#ifdef _WIN32
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE errorHandle = INVALID_HANDLE_VALUE;
    if (options.captureErrors)
        errorHandle = CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    else if (!options.keepErrors)
        errorHandle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  0, nullptr);
    std::wstring line;
    for (const std::string& a : args) {
        if (!line.empty())
            line += L' ';
        appendQuoted(line, widened(a));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = errorHandle != INVALID_HANDLE_VALUE ? errorHandle : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const std::wstring program = widened(args[0]);
    const std::wstring folder = options.workingDirectory.wstring();
    const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    CloseHandle(writeEnd);
    if (errorHandle != INVALID_HANDLE_VALUE)
        CloseHandle(errorHandle);
    if (started) {
        char buffer[65536];
        DWORD n = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0)
            result.output.append(buffer, n);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code))
            result.exitCode = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(readEnd);
#else
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return result;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return result;
    }
    if (child == 0) {
        ::dup2(pipeFds[1], 1);
        if (options.captureErrors || !options.keepErrors) {
            const int fd = options.captureErrors ? ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                                 : ::open("/dev/null", O_WRONLY);
            if (fd >= 0)
                ::dup2(fd, 2);
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0)
            ::_exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    if (options.captureErrors)
        result.errors = takeFile(errors);
    return result;
}

// The same, standard error kept or (`keepErrors` false) discarded.
inline ProgramOutput runProgram(const std::vector<std::string>& args, bool keepErrors = true)
{
    RunOptions options;
    options.keepErrors = keepErrors;
    return runProgram(args, options);
}

// This test program's own file, to run one of its tests in another process.
inline std::string ownProgram()
{
#ifdef _WIN32
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), utf8.data(), size, nullptr, nullptr);
    return utf8;
#else
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
#endif
}

// Sets (or with an empty value removes) a variable of this process's environment, which programs it
// starts inherit.
inline void setEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        ::unsetenv(name);
    else
        ::setenv(name, value.c_str(), 1);
#endif
}

// The independent checkers (Debian's python3 and its modules, the xBase tools) are Linux programs: on
// Windows they are never there, and the tests that use them check the same files in the Linux run.
inline bool hasLinuxProgram(const char* path)
{
#ifdef _WIN32
    (void)path;
    return false;
#else
    return ::access(path, X_OK) == 0;
#endif
}

}  // namespace test_support
