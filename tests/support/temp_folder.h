// SPDX-License-Identifier: MIT
// A temporary folder unique to the running test, removed with everything in it when it goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace test_support {

class TempFolder {
public:
    // Named after the running test (when there is one) plus a random part, so parallel runs of the same
    // test binary and reruns after a crash never meet an old folder.
    explicit TempFolder(std::string_view prefix = "tabvert")
    {
        static std::atomic<unsigned> counter{0};
        std::string name(prefix);
        if (const auto* info = testing::UnitTest::GetInstance()->current_test_info())
            name.append("-").append(info->test_suite_name()).append("-").append(info->name());
        for (char& c : name)
            if (c == '/' || c == '\\')
                c = '_';
        std::random_device random;
        name += '-';
        name += std::to_string(random());
        name += '-';
        name += std::to_string(counter++);
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        // A test may have made the folder (or a folder in it) read-only; give the owner rights back first.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Writes `bytes` into the file `name` of this folder and returns its path.
    std::filesystem::path write(const std::string& name, std::string_view bytes) const
    {
        const std::filesystem::path file = m_path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    // The bytes of the file `name` of this folder; empty when it cannot be read.
    std::string read(const std::string& name) const
    {
        std::ifstream in(m_path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
};

}  // namespace test_support
