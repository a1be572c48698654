// SPDX-License-Identifier: MIT
// The floor of the program's start-up over a large folder: list every entry of FOLDER and stat each one, as
// little as a program can do to know the names, sizes and dates of a folder's files. Prints the entry count
// and the sum of the sizes (so that nothing is optimised away).
// usage: list_stat FOLDER
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_stat FOLDER\n");
        return 2;
    }
    DIR* dir = ::opendir(argv[1]);
    if (!dir) {
        std::perror(argv[1]);
        return 1;
    }
    const int fd = ::dirfd(dir);
    unsigned long long count = 0, bytes = 0;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, 0) == 0) {
            ++count;
            bytes += static_cast<unsigned long long>(info.st_size);
        }
    }
    ::closedir(dir);
    std::printf("%llu entries, %llu bytes\n", count, bytes);
    return 0;
}
