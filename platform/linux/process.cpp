// SPDX-License-Identifier: MIT
#include "platform/process.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

// Finds the running executable through /proc, starts other programs by forking twice, and ends the
// process without cleanup. For a start, the parent combines two signals: the middle child's exit
// status, which tells whether the second fork worked, and a pipe that stays empty when exec
// succeeds. An unreadable link gives an empty path, which callers have to check for.
std::filesystem::path executablePath()
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return path;
}

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(program.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once argvStrings is complete, as growing it later could move the
    // strings and leave argv dangling.
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    for (std::string& s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // A pipe closed on exec tells the parent whether the grandchild's exec succeeded.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0)
        return false;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(status[0]);
        ::close(status[1]);
        return false;
    }
    if (child == 0) {
        ::close(status[0]);
        ::setsid();
        // The middle child exits at once and is reaped below, so the grandchild is not this
        // process's child and leaves it no zombie to collect.
        pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild < 0 ? 1 : 0);
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::close(devnull);
        }
        ::execv(argv[0], argv.data());
        // Reached only when execv has failed; the bytes written make the parent's read return more
        // than 0.
        int error = errno;
        ssize_t ignored = ::write(status[1], &error, sizeof error);
        (void)ignored;
        ::_exit(127);
    }
    ::close(status[1]);
    int waitStatus = 0;
    while (::waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    // An empty pipe alone does not prove success: it also closes empty when the second fork fails,
    // and then only the exit status of 1 shows it.
    return got == 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

void exitNow(int code) { std::_Exit(code); }

}  // namespace platform
