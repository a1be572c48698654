// SPDX-License-Identifier: MIT
#include "gui/error_handler.h"

#include "core/util/fault.h"
#include "gui/message_box.h"
#include "platform/process.h"

#include <QDateTime>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace gui {
namespace {

std::filesystem::path g_logFolder;
std::function<void(int)> g_exit;
std::mutex g_logMutex;
bool g_inFatal = false;

}  // namespace

void setErrorLogFolder(const std::filesystem::path& folder) { g_logFolder = folder; }

std::filesystem::path errorLogPath() { return g_logFolder / "ErrorLog.htm"; }

std::string escapeHtml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\n': out += "<br>\n"; break;
        case '\r': break;
        default: out.push_back(c);
        }
    }
    return out;
}

void appendErrorLog(const std::string& error, const std::string& where)
{
    std::lock_guard lock(g_logMutex);
    const std::filesystem::path path = errorLogPath();
    std::error_code ec;
    bool fresh = !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out)
        return;  // nowhere to log; the box still tells the user
    if (fresh)
        out << "<html><head><meta charset=\"utf-8\"><title>Error log</title></head><body>\n";
    QDateTime now = QDateTime::currentDateTime();
    out << "<hr>\n<p><b>Date:</b> " << escapeHtml(gui::toUtf8(now.toString(QStringLiteral("dd.MM.yyyy"))))
        << " <b>Time:</b> " << escapeHtml(gui::toUtf8(now.toString(QStringLiteral("HH:mm:ss")))) << "</p>\n"
        << "<p><b>Error:</b> " << escapeHtml(error) << "</p>\n"
        << "<p><b>Called from:</b> " << escapeHtml(where.empty() ? std::string("(unknown)") : where) << "</p>\n";
}

void fatalError(const std::string& error, const std::string& where)
{
    int code = 1;
    // A failure while reporting a failure must not recurse into another box.
    if (!g_inFatal) {
        g_inFatal = true;
        appendErrorLog(error, where);
        std::fprintf(stderr, "Program Error: %s (%s)\n", error.c_str(), where.c_str());
        QString text = fromUtf8(error);
        if (!where.empty())
            text += QStringLiteral("\n\n") + fromUtf8(where);
        BoxOptions options;
        options.systemModal = true;
        options.topmost = true;
        try {
            stopBox(text, QStringLiteral("Program Error"), options);
        } catch (...) {
        }
    }
    if (g_exit) {
        g_exit(code);
        g_inFatal = false;
        throw std::runtime_error("fatal error handled by test exit function");
    }
    platform::exitNow(code);
}

void fatalError(const std::exception& error, const std::string& context)
{
    std::string where = context;
    if (auto* fault = dynamic_cast<const core::Fault*>(&error); fault && !fault->where().empty())
        where = where.empty() ? fault->where() : fault->where() + " (" + where + ")";
    fatalError(std::string(error.what()), where);
}

void guarded(const std::function<void()>& body, const char* context)
{
    try {
        body();
    } catch (const std::exception& error) {
        fatalError(error, context ? context : "");
    } catch (...) {
        fatalError(std::string("unknown exception"), context ? context : "");
    }
}

void setExitFunction(std::function<void(int)> exit) { g_exit = std::move(exit); }

}  // namespace gui
