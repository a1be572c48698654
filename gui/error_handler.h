// SPDX-License-Identifier: MIT
// The general error handler: an unforeseen failure is logged to ErrorLog.htm, shown, and ends the process.
#pragma once

#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace gui {

// Where the log goes; start-up sets it to the program folder (or the user's data folder).
void setErrorLogFolder(const std::filesystem::path& folder);
std::filesystem::path errorLogPath();

// Appends one report to the log: date, time, the error, where it came from; every text HTML-escaped.
void appendErrorLog(const std::string& error, const std::string& where);

// Logs `error`, shows it in a stop box titled "Program Error" and ends the process with exit code 1, without
// the normal shutdown (no release handler runs). `where` names the operation that failed.
[[noreturn]] void fatalError(const std::string& error, const std::string& where);

// fatalError for a caught exception (core::Fault carries its own where()).
[[noreturn]] void fatalError(const std::exception& error, const std::string& context = {});

// Runs `body`; any exception escaping it goes to fatalError. Use around every piece of work that Qt calls
// (slots, timers, events), so that no exception crosses Qt's event loop.
void guarded(const std::function<void()>& body, const char* context = nullptr);

// Replaces the final exit (tests); nullptr restores platform::exitNow.
void setExitFunction(std::function<void(int)> exit);

// HTML-escapes `text` (&, <, >, " and ').
std::string escapeHtml(std::string_view text);

}  // namespace gui
