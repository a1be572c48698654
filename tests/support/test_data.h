// SPDX-License-Identifier: MIT
// Where the tests find the fixtures the tree holds (tests/data); nothing outside the tree is read.
#pragma once

#include <filesystem>

namespace test_support {

// tests/data of this source tree.
inline std::filesystem::path dataFolder()
{
    return std::filesystem::path(TABVERT_TEST_DATA);
}

// Workbooks written by other programs (see tests/data/MANIFEST).
inline std::filesystem::path workbookFolder()
{
    return dataFolder() / "workbooks";
}

// dBASE tables and compound indexes written by other programs (see tests/data/MANIFEST).
inline std::filesystem::path xbaseFolder()
{
    return dataFolder() / "xbase";
}

}  // namespace test_support
