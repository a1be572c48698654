// SPDX-License-Identifier: MIT
// The settings file: first run, the saved folder read back, other lines kept, re-creation, folder texts.
#include "app/settings.h"

#include "core/util/file_io.h"
#include "core/util/path_text.h"

#include "support/process.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <vector>

#include <filesystem>


namespace fs = std::filesystem;

namespace {

// Fixed texts in place of the real ones, so the expected file bytes don't depend on the machine
// that runs the tests.
const app::BuildTexts kBuild{"runtime 1", "compiler 2", "Qt 6.4.2 (64-bit)"};

// The exact bytes of a new file, CRLF line ends included. The [Setting] section is not part of it:
// the code under test adds that after the template, so tests append it themselves.
const std::string kTemplate =
    "[Information]\r\n"
    "Program = Tabvert / Version 0.2\r\n"
    "Author  = (c) 2024 The Tabvert developers, MIT licence\r\n"
    "Free Open Source Software = runtime 1\r\n"
    "Free Compiler = compiler 2\r\n"
    "Free Library  = Qt 6.4.2 (64-bit)\r\n"
    "\r\n"
    "[RUSSIAN]\r\n"
    "\r\n";

// Gives each test its own temporary folder and a session that points into it. No settings file
// exists until a test writes one or calls the code that does. m_temp must stay declared before
// m_folder, whose initialiser asks it for the path.
class SettingsTest : public testing::Test {
protected:
    // CPUBFINDDIR starts as the program folder, which is the value a read must leave alone when
    // the file offers nothing usable.
    void SetUp() override
    {
        m_session.programFolder = m_folder;
        m_session.settingsPath = m_folder / "tabvert.ini";
        m_session.CPUBFINDDIR = m_folder.string();
    }
    std::string fileText() { return core::readWholeFile(m_session.settingsPath).value(); }
    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper: the
    // calling test runs on.
    void writeFile(const std::string& bytes)
    {
        ASSERT_TRUE(core::writeWholeFile(m_session.settingsPath, bytes).isOk());
    }

    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
    app::Session m_session;
};

TEST_F(SettingsTest, FirstRunWritesTheTemplateAndTheProgramFolder)
{
    app::INIFILEREAD(m_session, kBuild);
    EXPECT_EQ(fileText(), kTemplate + "[Setting]\r\nPATH_DIR=" + m_folder.string() + "\r\n");
    EXPECT_EQ(m_session.CPUBFINDDIR, m_folder.string());
    EXPECT_EQ(app::settingsTemplate(kBuild), kTemplate);
}

TEST_F(SettingsTest, TheTemplateCarriesTheRealBuildTexts)
{
    // Checks by substring, since the real texts differ from one compiler and runtime library to
    // another.
    const std::string text = app::settingsTemplate(app::buildTexts("Qt 6.4.2 (64-bit)"));
    EXPECT_NE(text.find("Free Open Source Software = " + app::runtimeLibraryText() + "\r\n"), std::string::npos);
    EXPECT_NE(text.find("Free Compiler = " + app::compilerText() + "\r\n"), std::string::npos);
    EXPECT_FALSE(app::runtimeLibraryText().empty());
    EXPECT_NE(app::compilerText().find("-bit)"), std::string::npos);
}

TEST_F(SettingsTest, ReadsTheSavedFolderUnchanged)
{
    // Section and key in lower case, blanks around the equals sign, quotes and a trailing blank
    // must all be tolerated. The path itself keeps its last slash, and it is not checked for
    // existence.
    writeFile("[setting]\r\npath_dir = \"/no/such/folder/\" \r\n");
    app::INIFILEREAD(m_session, kBuild);
    EXPECT_EQ(m_session.CPUBFINDDIR, "/no/such/folder/");
}

TEST_F(SettingsTest, EmptyOrMissingValueKeepsTheProgramFolderAndIsNotRepaired)
{
    // A value with a NUL or another control character counts as empty: the bytes after a NUL, or an escape
    // sequence, would make the path mean something else to the system than it shows.
    const std::vector<std::string> contents = {"[Setting]\r\nPATH_DIR=\r\n",
                                               "[Setting]\r\nOTHER=1\r\n",
                                               "[Other]\r\nPATH_DIR=/x\r\n",
                                               "",
                                               std::string("[Setting]\r\nPATH_DIR=/tmp/victim\0/x\r\n", 35),
                                               "[Setting]\r\nPATH_DIR=/tmp/a\x1b[2Jb\r\n",
                                               "[Setting]\r\nPATH_DIR=/tmp/a\tb\r\n",
                                               "[Setting]\r\nPATH_DIR=/tmp/a\x7f\r\n"};
    for (const std::string& content : contents) {
        writeFile(content);
        // Reset on each pass, so a folder wrongly taken from one content can't carry over into the
        // check of the next.
        m_session.CPUBFINDDIR = m_folder.string();
        app::INIFILEREAD(m_session, kBuild);
        EXPECT_EQ(m_session.CPUBFINDDIR, m_folder.string()) << content;
        // Reading creates a file just when there is none. One that exists, even with zero bytes,
        // stays byte for byte as it was.
        EXPECT_EQ(fileText(), content);
    }
}

TEST_F(SettingsTest, WritingKeepsEveryOtherLine)
{
    // Surrounds the value with things a careless rewrite would lose: a comment, a blank line,
    // another key of the same section and a section after it.
    const std::string before =
        "; mine\r\n[Information]\r\nx = 1\r\n\r\n[Setting]\r\nPATH_DIR=/old\r\nkeep=me\r\n[Z]\r\n";
    writeFile(before);
    m_session.CPUBFINDDIR = "/new";
    app::INIFILEWRITE(m_session, kBuild);
    EXPECT_EQ(fileText(), "; mine\r\n[Information]\r\nx = 1\r\n\r\n[Setting]\r\nPATH_DIR=/new\r\nkeep=me\r\n[Z]\r\n");
}

TEST_F(SettingsTest, AFileDeletedWhileRunningIsCreatedAgainFromTheTemplate)
{
    // This first read creates the file that is then removed. The later write has to bring back the
    // whole template, not just the [Setting] section.
    app::INIFILEREAD(m_session, kBuild);
    fs::remove(m_session.settingsPath);
    m_session.CPUBFINDDIR = "/";
    app::INIFILEWRITE(m_session, kBuild);
    EXPECT_EQ(fileText(), kTemplate + "[Setting]\r\nPATH_DIR=/\r\n");
}

TEST_F(SettingsTest, AnUnwritableSettingsFileIsSilent)
{
    // The parent folder doesn't exist, so the file can be neither read nor created. The call must
    // return normally and keep the folder in the session.
    m_session.settingsPath = m_folder / "missing" / "tabvert.ini";
    app::INIFILEREAD(m_session, kBuild);
    EXPECT_EQ(m_session.CPUBFINDDIR, m_folder.string());
    EXPECT_FALSE(fs::exists(m_session.settingsPath));
}

TEST_F(SettingsTest, FolderNamesInTheCodePageAndBeyondIt)
{
    // "Платежи" fits code page 1251 and is stored in it; a folder name it cannot hold is stored as UTF-8.
    const std::string cyrillic = core::utf8Of(m_folder / core::pathFromUtf8("Платежи"));
    const std::string beyond = core::utf8Of(m_folder / core::pathFromUtf8("Zürich 東京"));
    // This folder has to exist, because saved bytes are taken as UTF-8 when they name a real
    // folder. The Cyrillic one is left uncreated: its code page bytes need no such proof.
    fs::create_directories(core::pathFromUtf8(beyond));
    for (const std::string& folder : {cyrillic, beyond}) {
        m_session.CPUBFINDDIR = folder;
        app::INIFILEWRITE(m_session, kBuild);
        // In code page 1251 each of the seven letters is one byte, so the name takes 7 bytes in
        // the file and not the 14 of UTF-8.
        if (folder == cyrillic)
            EXPECT_NE(fileText().find("\xCF\xEB\xE0\xF2\xE5\xE6\xE8"), std::string::npos) << "not in code page 1251";
        else
            EXPECT_NE(fileText().find(beyond), std::string::npos);
        // Cleared first, so the comparison below can succeed only through what was read from the
        // file.
        m_session.CPUBFINDDIR.clear();
        app::INIFILEREAD(m_session, kBuild);
        EXPECT_EQ(m_session.CPUBFINDDIR, folder);
    }
    // Code-page bytes that happen to form valid UTF-8 stay code page when no such UTF-8 folder exists.
    EXPECT_EQ(app::decodeSavedFolder("\xD0\x90"), "Рђ");
}

TEST_F(SettingsTest, GetIniAndWriteIni)
{
    // No file exists yet, so the default comes back.
    EXPECT_EQ(app::GETINI("Setting", "PATH_DIR", "dflt", m_session.settingsPath), "dflt");
    // Unlike INIFILEWRITE, this creates a missing file with just the section and key, without the
    // template.
    EXPECT_TRUE(app::WRITEINI("Раздел", "Ключ", "значение", m_session.settingsPath));
    EXPECT_EQ(fileText(), "[\xD0\xE0\xE7\xE4\xE5\xEB]\r\n\xCA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n");
    // Case is ignored for Cyrillic names too, so an ASCII-only comparison would return "dflt"
    // here.
    EXPECT_EQ(app::GETINI("РАЗДЕЛ", "ключ", "dflt", m_session.settingsPath), "значение");
    // A line break would end the value early and turn its rest into a line of its own, so the
    // write is refused.
    EXPECT_FALSE(app::WRITEINI("Setting", "PATH_DIR", "a\nb", m_session.settingsPath));
}

TEST_F(SettingsTest, TheDialogOpensInTheNearestFolderThatExists)
{
    // Never created, which shows that the fallback is returned as it stands, without a check that
    // it exists.
    const fs::path fallback = m_folder / "default";
    EXPECT_EQ(app::dialogStartFolder(m_folder.string(), fallback), m_folder.string());
    // Two missing levels are climbed: "reg", then "unplugged", up to the temporary folder.
    EXPECT_EQ(app::dialogStartFolder((m_folder / "unplugged" / "reg").string(), fallback), m_folder.string());
    EXPECT_EQ(app::dialogStartFolder("relative/reg", fallback), fallback.string());
    EXPECT_EQ(app::dialogStartFolder("", fallback), fallback.string());
    // An existing path that is a file doesn't count as a folder, so the search goes on to its
    // parent.
    ASSERT_TRUE(core::writeWholeFile(m_folder / "a-file", "x").isOk());
    EXPECT_EQ(app::dialogStartFolder((m_folder / "a-file").string(), fallback), m_folder.string());
    // Adds 25 times 201 characters, 5025 in all. The system reports an error for such a path
    // rather than "not found", and the climb must go on past that as well.
    std::string deep = m_folder.string();
    for (int i = 0; i < 25; ++i)
        deep += "/" + std::string(200, 'd');  // over the path limit
    EXPECT_EQ(app::dialogStartFolder(deep, fallback), m_folder.string());
}

TEST(FolderOfFile, TakesTheTextBeforeTheLastSeparator)
{
    EXPECT_EQ(app::folderOfFile("/home/u/work/a.xls"), "/home/u/work");
    // The separator is normally dropped, but for a file in the root it is the whole folder and has
    // to stay.
    EXPECT_EQ(app::folderOfFile("/a.xls"), "/");
    // Cutting at a byte is correct in UTF-8, where no byte of a multi-byte character equals a
    // slash.
    EXPECT_EQ(app::folderOfFile("/home/u/Платежи/б.xls"), "/home/u/Платежи");
#ifdef _WIN32
    EXPECT_EQ(app::folderOfFile("C:\\a.xls"), "C:");
    EXPECT_EQ(app::folderOfFile("C:\\work\\a.xls"), "C:\\work");
#endif
}

}  // namespace
