// SPDX-License-Identifier: MIT
// Runs a test program's tests inside an application on one pinned offscreen screen (size and resolution).
#pragma once

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace testscreen {

// `width` x `height` are the screen's own pixels. A `dpi` above 96 scales the desktop as a desktop's scaling does
// (120 is 125%, 144 is 150%): the toolkit then places and draws in device-independent pixels, the screen being
// width / scale of them wide.
inline int runTests(int argc, char** argv, int width, int height, int dpi)
{
    testing::InitGoogleTest(&argc, argv);
    const std::filesystem::path config = std::filesystem::temp_directory_path() /
                                         ("tabvert_screen_" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(config);
        out << "{\"screens\":[{\"name\":\"Test\",\"x\":0,\"y\":0,\"width\":" << width << ",\"height\":" << height
            << ",\"logicalDpi\":" << dpi << ",\"logicalBaseDpi\":96,\"dpr\":1}]}";
    }
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config.string()));
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove(config, ignored);
    return result;
}

}  // namespace testscreen
