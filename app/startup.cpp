// SPDX-License-Identifier: MIT
#include "app/startup.h"

#include "catalogue/catalogue.h"
#include "core/dbf/settings.h"
#include "core/dbf/table.h"
#include "core/dbf/work_areas.h"
#include "core/text/environment.h"
#include "core/util/path_text.h"
#include "platform/instance_guard.h"
#include "platform/paths.h"

#include <system_error>

namespace fs = std::filesystem;

namespace app {
namespace {

// Claims `folder` for the session's catalogue; false (and nothing kept) when another copy has claimed it.
bool claimDataFolder(Session& session, const fs::path& folder)
{
    std::error_code ec;
    fs::path real = fs::weakly_canonical(folder, ec);
    auto claim = std::make_shared<platform::InstanceGuard>(
        "catalogue:" + platform::instanceLockName(ec ? folder : real), platform::InstanceGuard::Scope::Machine);
    if (claim->anotherCopyRunning())
        return false;
    session.dataClaim = std::move(claim);
    return true;
}

}  // namespace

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
    const bool installed = sameFolder(session.programFolder, installedFolder);
    // An installed copy never writes beside itself, even for a user (root) who could.
    if (!installed && platform::isWritableFolder(session.programFolder) &&
        claimDataFolder(session, session.programFolder)) {
        session.dataFolder = session.programFolder;
        session.settingsFolder = session.programFolder;
        session.defaultFolder = session.programFolder;
    } else {
        // The installed copy keeps the user's folders themselves; every other copy that cannot stay beside
        // itself gets folders of its own there, so that two copies of one name never share a catalogue.
        const fs::path userData = platform::userDataFolder();
        const fs::path userConfig = platform::userConfigFolder();
        if (installed && claimDataFolder(session, userData)) {
            session.dataFolder = userData;
            session.settingsFolder = userConfig;
        } else {
            session.dataFolder = platform::installFolder(userData, programFile);
            // Taken already only where two users share one home; the table engine then refuses held files.
            (void)claimDataFolder(session, session.dataFolder);
            session.settingsFolder = platform::installFolder(userConfig, programFile);
        }
        session.defaultFolder = userData;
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
    return "Попытка запуска второй копии программы:\r\n" + core::utf8Of(programFile) +
           "\r\nОтказано в запуске.\r\nПрограмма уже запущена";
}

void ONCLOSEFORMA1(const fs::path& tablePath, const std::vector<fs::path>& indexFiles)
{
    try {
        core::dbf::workAreas().closeAll();
    } catch (...) {
        // The files go whatever closing said: a table deleted from outside must not stop the shutdown.
    }
    // Files that another running copy holds stay where they are.
    (void)core::dbf::removeUnlessInUse(tablePath);
    for (const fs::path& index : indexFiles)
        (void)core::dbf::removeUnlessInUse(index);
}

}  // namespace app
