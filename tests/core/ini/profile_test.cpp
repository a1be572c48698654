// SPDX-License-Identifier: MIT
// The INI engine: private-profile lookups, in-place edits that keep every other byte, and file writes.
#include "core/ini/profile.h"

#include "core/util/file_io.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using core::ini::Profile;

namespace {

// Checks INI handling first on bytes in memory, through Profile, and then on real files, through
// readValue and writeValue. Two tables of cases drive the in-memory part: a row holds a complete
// file as text, and its name becomes part of the test's name. Lookups compare one value or its
// absence, while edits compare the whole resulting text, so a change to any other byte fails as
// well. The file cases add creation, refused writes, a missing folder and the size limit.
struct LookupCase {
    const char* name;
    std::string_view content;
    std::string_view section;
    std::string_view key;
    std::optional<std::string> expected;
};

class ProfileLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(ProfileLookupTest, FindsValue)
{
    const LookupCase& c = GetParam();
    // The optional keeps two outcomes apart: a key that is there but has no value gives an empty
    // string, while a missing key or section gives nullopt.
    EXPECT_EQ(Profile(std::string(c.content)).value(c.section, c.key), c.expected);
}

// Cyrillic names in code page 1251: "Раздел" and "КЛЮЧ" against "РАЗДЕЛ" and "ключ".
constexpr std::string_view kCyrillic = "[\xD0\xE0\xE7\xE4\xE5\xEB]\r\n\xCA\xCB\xDE\xD7=\xE4\xE0\r\n";

// Blanks around a value go first and then at most one matching pair of quotes, so ""x"" becomes
// "x" with its inner quotes, and a single quote mark stays. A value starts after the first equals
// sign, which is why k=a=b gives a=b. Row names have to be unique and made of characters that
// GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Lookups, ProfileLookupTest, testing::Values(
    LookupCase{"Plain", "[Setting]\r\nPATH_DIR=C:\\Work\r\n", "Setting", "PATH_DIR", "C:\\Work"},
    LookupCase{"NamesIgnoreCase", "[setting]\r\npath_dir=x\r\n", "SETTING", "Path_Dir", "x"},
    LookupCase{"CyrillicNamesIgnoreCase", kCyrillic, "\xD0\xC0\xC7\xC4\xC5\xCB", "\xEA\xEB\xFE\xF7", "\xE4\xE0"},
    LookupCase{"BlanksAroundEverything", "  [ Setting ]  \r\n\t PATH_DIR \t=  a b  \r\n", "Setting", "PATH_DIR", "a b"},
    LookupCase{"DoubleQuotesRemovedOnce", "[S]\r\nk=\"\"x\"\"\r\n", "S", "k", "\"x\""},
    LookupCase{"SingleQuotesRemoved", "[S]\r\nk= 'a b' \r\n", "S", "k", "a b"},
    LookupCase{"MismatchedQuotesKept", "[S]\r\nk=\"a'\r\n", "S", "k", "\"a'"},
    LookupCase{"LoneQuoteKept", "[S]\r\nk=\"\r\n", "S", "k", "\""},
    LookupCase{"EmptyValue", "[S]\r\nk=\r\n", "S", "k", ""},
    LookupCase{"KeyWithoutEquals", "[S]\r\nk\r\n", "S", "k", ""},
    LookupCase{"EqualsInValueKept", "[S]\r\nk=a=b\r\n", "S", "k", "a=b"},
    LookupCase{"LfOnlyLines", "[S]\nk=v\n", "S", "k", "v"},
    LookupCase{"NoFinalLineBreak", "[S]\r\nk=v", "S", "k", "v"},
    LookupCase{"MissingSection", "[Other]\r\nk=v\r\n", "S", "k", std::nullopt},
    LookupCase{"MissingKey", "[S]\r\nother=v\r\n", "S", "k", std::nullopt},
    LookupCase{"KeyOfNextSectionNotSeen", "[S]\r\n[T]\r\nk=v\r\n", "S", "k", std::nullopt},
    LookupCase{"KeysBeforeFirstSectionIgnored", "k=v\r\n[S]\r\n", "S", "k", std::nullopt},
    LookupCase{"CommentIsNoKey", "[S]\r\n;k=v\r\n", "S", ";k", std::nullopt},
    LookupCase{"FirstSectionOfTheNameWins", "[S]\r\nk=1\r\n[S]\r\nk=2\r\n", "S", "k", "1"},
    LookupCase{"FirstKeyOfTheNameWins", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "1"},
    LookupCase{"EmptyFile", "", "S", "k", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Profile, ReadsValuesOfAnyLength)
{
    // The marker at the end makes a value cut at any length show up in the comparison, 5003
    // characters in all.
    std::string longValue(5000, 'x');
    longValue += "end";
    Profile profile("[S]\r\nk=" + longValue + "\r\n");
    EXPECT_EQ(profile.value("S", "k"), longValue);
}

// Both texts are complete files. The edit is the same for all rows, so a row needs only the
// content before and after it.
struct EditCase {
    const char* name;
    std::string_view before;
    std::string_view after;
};

class ProfileEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(ProfileEditTest, WritesOneLineAndKeepsTheRest)
{
    Profile profile{std::string(GetParam().before)};
    profile.setValue("Setting", "PATH_DIR", "/home/u");
    EXPECT_EQ(profile.bytes(), GetParam().after);
    // Read back in another case, to show that the written line is found by the usual lookup, also
    // where the section had to be created.
    EXPECT_EQ(profile.value("setting", "path_dir"), "/home/u");
}

// A replaced line is written anew: its indentation, quotes and old spelling of the key go, but its
// own line ending stays, LF or CR LF. The section header keeps its spelling. An added line ends
// with CR LF and goes after the section's last key, before any blank lines. If the last line has
// no proper ending it is completed first, so [a], x=1 without a break becomes x=1 with CR LF and
// only then the new section.
INSTANTIATE_TEST_SUITE_P(Edits, ProfileEditTest, testing::Values(
    EditCase{"EmptyFileGetsTheSection", "", "[Setting]\r\nPATH_DIR=/home/u\r\n"},
    EditCase{"ReplacedInPlaceKeepingOddLines",
             "; note\n[a]\r\n x = 1 \r\n\r\n[SETTING]\r\n  path_dir = \"old\"  \r\nafter=1\n[b]\r\ny=2",
             "; note\n[a]\r\n x = 1 \r\n\r\n[SETTING]\r\nPATH_DIR=/home/u\r\nafter=1\n[b]\r\ny=2"},
    EditCase{"ReplacedLineKeepsItsLfEnding", "[Setting]\nPATH_DIR=old\nx=1\n",
             "[Setting]\nPATH_DIR=/home/u\nx=1\n"},
    EditCase{"AddedAfterTheLastKeyBeforeBlankLines", "[Setting]\r\nx=1\r\n\r\n\r\n[b]\r\n",
             "[Setting]\r\nx=1\r\nPATH_DIR=/home/u\r\n\r\n\r\n[b]\r\n"},
    EditCase{"AddedAfterTheHeaderOfAnEmptySection", "[Setting]\r\n[b]\r\n",
             "[Setting]\r\nPATH_DIR=/home/u\r\n[b]\r\n"},
    EditCase{"AddedToASectionEndingTheFileWithoutLineBreak", "[Setting]\r\nx=1",
             "[Setting]\r\nx=1\r\nPATH_DIR=/home/u\r\n"},
    EditCase{"NewSectionAfterAFileEndingWithBlankLine", "[RUSSIAN]\r\n\r\n",
             "[RUSSIAN]\r\n\r\n[Setting]\r\nPATH_DIR=/home/u\r\n"},
    EditCase{"NewSectionAfterAFileWithoutFinalLineBreak", "[a]\r\nx=1",
             "[a]\r\nx=1\r\n[Setting]\r\nPATH_DIR=/home/u\r\n"},
    // A lone CR at the end is no line end: the key went onto the header's line (found by fuzzing).
    EditCase{"AddedToASectionEndingTheFileWithALoneCr", "[Setting]\r",
             "[Setting]\r\nPATH_DIR=/home/u\r\n"},
    EditCase{"NewSectionAfterAFileEndingWithALoneCr", "[a]\r\nx=1\r",
             "[a]\r\nx=1\r\n[Setting]\r\nPATH_DIR=/home/u\r\n"},
    EditCase{"OnlyTheFirstOfTwoKeysReplaced", "[Setting]\r\nPATH_DIR=1\r\nPATH_DIR=2\r\n",
             "[Setting]\r\nPATH_DIR=/home/u\r\nPATH_DIR=2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Profile, WritableNamesAndValues)
{
    EXPECT_TRUE(Profile::isWritableName("PATH_DIR"));
    // None of these would read back as the same name: a bracket closes a section header, an equals
    // sign ends a key, a line feed splits the line, and blanks at either end are trimmed.
    for (std::string_view bad : {"", "a]b", "a=b", "a\nb", " a", "a "})
        EXPECT_FALSE(Profile::isWritableName(bad)) << bad;
    EXPECT_TRUE(Profile::isWritableValue(""));
    // Brackets and equals signs are fine in a value, because it runs to the end of its line.
    EXPECT_TRUE(Profile::isWritableValue("C:\\a b\\[x]=y"));
    // A line break would end the value early and turn the rest into a line of its own, here a
    // second key.
    EXPECT_FALSE(Profile::isWritableValue("a\r\nk=v"));
    EXPECT_FALSE(Profile::isWritableValue("a\n"));
}

class ProfileFileTest : public testing::Test {
protected:
    // Declared before m_folder, which is initialised from it.
    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
};

TEST_F(ProfileFileTest, CreatesTheFileAndReadsItBack)
{
    fs::path file = m_folder / "t.ini";
    // A file that does not exist reads like a missing key, not as an error.
    EXPECT_EQ(core::ini::readValue(file, "Setting", "PATH_DIR"), std::nullopt);
    ASSERT_TRUE(core::ini::writeValue(file, "Setting", "PATH_DIR", "C:").isOk());
    EXPECT_EQ(core::readWholeFile(file).value(), "[Setting]\r\nPATH_DIR=C:\r\n");
    EXPECT_EQ(core::ini::readValue(file, "SETTING", "path_dir"), "C:");
    // The new value is one character shorter than "C:", so the exact comparison below also shows
    // that no tail of the old content remains.
    ASSERT_TRUE(core::ini::writeValue(file, "Setting", "PATH_DIR", "/").isOk());
    EXPECT_EQ(core::readWholeFile(file).value(), "[Setting]\r\nPATH_DIR=/\r\n");
    // The write went through a temporary file that is gone afterwards.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()), 1);
}

TEST_F(ProfileFileTest, RefusesValuesThatWouldBreakTheLayout)
{
    fs::path file = m_folder / "t.ini";
    ASSERT_TRUE(core::writeWholeFile(file, "[Setting]\r\nPATH_DIR=old\r\n").isOk());
    // Written as it stands, this value would add a second [Setting] section with a key of its own.
    core::Status status = core::ini::writeValue(file, "Setting", "PATH_DIR", "/tmp/a\r\n[Setting]\r\nPATH_DIR=/etc");
    EXPECT_EQ(status.code(), core::Status::Code::InvalidFormat);
    // The refusal comes before anything is written, so the old value survives.
    EXPECT_EQ(core::readWholeFile(file).value(), "[Setting]\r\nPATH_DIR=old\r\n");
}

TEST_F(ProfileFileTest, ReportsAFolderThatDoesNotExist)
{
    // The folder is not created on the way; the failure comes back as a status, not as an
    // exception.
    core::Status status = core::ini::writeValue(m_folder / "missing" / "t.ini", "Setting", "PATH_DIR", "x");
    EXPECT_EQ(status.code(), core::Status::Code::IoError);
}

TEST_F(ProfileFileTest, AnOversizedFileIsNeitherReadNorRewritten)
{
    // A file of a million blank lines and the key at its end: over the limit, unread and left as it is.
    fs::path file = m_folder / "t.ini";
    std::string bytes = "[Setting]\r\n" + std::string(core::ini::kMaxFileBytes, '\n') + "PATH_DIR=/x\r\n";
    ASSERT_TRUE(core::writeWholeFile(file, bytes).isOk());
    // Reading gives the same nullopt as for a missing key; only the status of the write tells that
    // the size was the reason.
    EXPECT_EQ(core::ini::readValue(file, "Setting", "PATH_DIR"), std::nullopt);
    EXPECT_EQ(core::ini::writeValue(file, "Setting", "PATH_DIR", "/y").code(), core::Status::Code::LimitExceeded);
    // The write has to give up before it replaces anything, as a file rebuilt from unread content
    // would lose the user's data.
    EXPECT_EQ(core::readWholeFile(file).value(), bytes);
    // Just under the limit, the blank lines are walked and the key found.
    bytes = "[Setting]\r\n" + std::string(core::ini::kMaxFileBytes - 100, '\n') + "PATH_DIR=/x\r\n";
    // Now the size is the limit - 100 + 24, which is 76 bytes below it.
    ASSERT_TRUE(core::writeWholeFile(file, bytes).isOk());
    EXPECT_EQ(core::ini::readValue(file, "Setting", "PATH_DIR"), "/x");
    // The new value is as long as the old one, so the file stays under the limit and can be read
    // again.
    ASSERT_TRUE(core::ini::writeValue(file, "Setting", "PATH_DIR", "/y").isOk());
    EXPECT_EQ(core::ini::readValue(file, "Setting", "PATH_DIR"), "/y");
}

}  // namespace
