// SPDX-License-Identifier: MIT
#include "gui/error_handler.h"

#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "gui/message_box.h"
#include "platform/process.h"

#include <QDateTime>

#include <cstdio>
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
    constexpr std::uintmax_t kKept = 1 << 20;
    const std::string head = "<html><head><meta charset=\"utf-8\"><title>Error log</title></head><body>\n";
    // The old log, to append to: read whole (never through a FIFO, never more than a bounded size) and written
    // back with the new report through a temporary file, so a link in its place is replaced, not followed.
    std::string log;
    if (core::Result<std::string> old = core::readWholeFile(path, 2 * kKept))
        log = std::move(*old);
    if (log.size() > kKept) {
        // The oldest reports make room: the log keeps its newest megabyte, cut at a report's start.
        std::size_t cut = log.find("<hr>", log.size() - kKept);
        log = head + (cut == std::string::npos ? std::string() : log.substr(cut));
    }
    if (log.empty())
        log = head;
    QDateTime now = QDateTime::currentDateTime();
    log += "<hr>\n<p><b>Date:</b> " + escapeHtml(gui::toUtf8(now.toString(QStringLiteral("dd.MM.yyyy")))) +
           " <b>Time:</b> " + escapeHtml(gui::toUtf8(now.toString(QStringLiteral("HH:mm:ss")))) + "</p>\n" +
           "<p><b>Error:</b> " + escapeHtml(error) + "</p>\n" + "<p><b>Called from:</b> " +
           escapeHtml(where.empty() ? std::string("(unknown)") : where) + "</p>\n";
    (void)core::writeFileAtomically(path, log);  // nowhere to log: the box still tells the user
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
