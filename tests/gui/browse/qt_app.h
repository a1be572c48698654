// SPDX-License-Identifier: MIT
// The QApplication of a widget test, on an offscreen screen of a size the test pins.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace test {

// Creates the application once per test program, on an offscreen screen of width x height at 96 dpi.
inline QApplication& application(int width = 1280, int height = 1024)
{
    static std::unique_ptr<QTemporaryDir> folder;
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    static int argc = 0;
    // Never destroyed: at exit Qt's own globals may already be gone.
    static QApplication* app = nullptr;
    if (!app) {
        folder = std::make_unique<QTemporaryDir>();
        const QString config = folder->filePath(QStringLiteral("screen.json"));
        QFile file(config);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray("{\"screens\":[{\"name\":\"test\",\"x\":0,\"y\":0,\"width\":") +
                       QByteArray::number(width) + QByteArray(",\"height\":") + QByteArray::number(height) +
                       QByteArray(",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}"));
            file.close();
        }
        args = {"test", "-platform", "offscreen:configfile=" + config.toStdString()};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argc = static_cast<int>(argv.size());
        app = new QApplication(argc, argv.data());
    }
    return *app;
}

}  // namespace test
