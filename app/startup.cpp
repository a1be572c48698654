// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include "catalogue/catalogue.h"
#include "core/dbf/settings.h"
#include "core/dbf/work_areas.h"
#include "core/text/environment.h"
#include "platform/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace app {

fs::path installedProgramFolder()
{
    return fs::path(TABVERT_INSTALL_BINDIR);
}

namespace {

bool sameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

}  // namespace

Session makeSession(const fs::path& programFile, const fs::path& installedFolder)
{
    Session session;
    session.programFile = programFile;
    session.programFolder = programFile.parent_path();
    session.programBaseName = platform::baseNameOf(programFile);
    // An installed copy never writes beside itself, even for a user (root) who could.
    if (!sameFolder(session.programFolder, installedFolder) && platform::isWritableFolder(session.programFolder)) {
        session.dataFolder = session.programFolder;
        session.settingsFolder = session.programFolder;
        session.defaultFolder = session.programFolder;
    } else {
        session.dataFolder = platform::userDataFolder();
        session.settingsFolder = platform::userConfigFolder();
        session.defaultFolder = session.dataFolder;
    }
    session.tablePath = session.dataFolder / (session.programBaseName + ".dbf");
    session.settingsPath = session.settingsFolder / (session.programBaseName + ".ini");
    return session;
}

void applyEnvironment(int currentYear)
{
    core::text::Environment& text = core::text::environment();
    text.dateEpoch = currentYear - 50;
    text.language = "ru";
    text.codePage = 1251;
    text.dateFormat = "dd.mm.yy";
    core::dbf::Settings& tables = core::dbf::settings();
    tables.defaultDriver = "DBFCDX";
    tables.hideDeleted = true;
    tables.autoOpenIndex = true;
}

std::string secondCopyMessage(const fs::path& programFile)
{
    return "Попытка запуска второй копии программы:\r\n" + programFile.string() +
           "\r\nОтказано в запуске.\r\nПрограмма уже запущена";
}

void ONCLOSEFORMA1(const fs::path& tablePath, const std::vector<fs::path>& indexFiles)
{
    try {
        core::dbf::workAreas().closeAll();
    } catch (...) {
        // The files go whatever closing said: a table deleted from outside must not stop the shutdown.
    }
    std::error_code ignored;
    fs::remove(tablePath, ignored);
    for (const fs::path& index : indexFiles)
        fs::remove(index, ignored);
}

}  // namespace app
