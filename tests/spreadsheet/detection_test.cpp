// SPDX-License-Identifier: MIT
// Detection of the spreadsheet application: version table, missing application, installation folder.
#include "spreadsheet/spreadsheet.h"

#include "core/text/message.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace ss = spreadsheet;
using spreadsheet_test::RecordingReporter;

namespace {

// An application that answers a given version text and counts its starts and quits.
struct FakeCounts {
    // Raised by the factory each time it is asked for an application.
    int created = 0;
    // Raised when an application receives Quit; less than created means that some were dropped
    // without it.
    int quit = 0;
};

// Answers just what detection needs: reading Version, setting Visible and DisplayAlerts, and Quit.
// Any other request gets kUnknownName, so detection that started to use a further member would
// show up here. Names are compared with their exact case.
class FakeApplication : public ss::Dispatch {
public:
    FakeApplication(std::string version, FakeCounts& counts) : m_version(std::move(version)), m_counts(counts) {}
    std::string typeName() const override { return "Application"; }
    ss::Outcome invoke(std::string_view member, ss::InvokeKind kind, std::span<const ss::Variant>) override
    {
        if (member == "Version" && kind == ss::InvokeKind::Get)
            return ss::Outcome::ok(m_version);
        if (member == "Quit") {
            ++m_counts.quit;
            return ss::Outcome::ok();
        }
        // Accepted and forgotten: nothing reads these two back.
        if ((member == "Visible" || member == "DisplayAlerts") && kind == ss::InvokeKind::Put)
            return ss::Outcome::ok();
        return ss::Outcome::failure(ss::kUnknownName);
    }

private:
    std::string m_version;
    // A reference, so the counts must outlive the application and the factory that makes it; the
    // tests declare them first.
    FakeCounts& m_counts;
};

// The version is captured by value because the parameter is gone when the factory runs; the counts
// are captured by reference so that the test sees them change.
ss::ServerFactory fakeFactory(std::string version, FakeCounts& counts)
{
    return [version, &counts](ss::HResult&) -> std::shared_ptr<ss::Dispatch> {
        ++counts.created;
        return std::make_shared<FakeApplication>(version, counts);
    };
}

// One row of the table: the text the application answers, then the number and the label expected
// from it.
struct VersionCase {
    const char* text;
    double number;
    const char* label;
};

}  // namespace

class VersionTableTest : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTableTest, VersionTextGivesNumberAndLabel)
{
    FakeCounts counts;
    // Replaces the server under the ProgID for one case; without it each case would ask the engine
    // that is really there.
    ss::ScopedServer fake(std::string(ss::kExcelProgId), fakeFactory(GetParam().text, counts));
    const ss::VersionPair pair = ss::MYEXCELVERSION();
    EXPECT_DOUBLE_EQ(pair.number, GetParam().number);
    EXPECT_EQ(pair.label, GetParam().label);
    EXPECT_EQ(counts.created, 2);  // the probe, then the one asked for its version
    EXPECT_EQ(counts.quit, 1);     // the probe is dropped without Quit
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTableTest, testing::Values(
    VersionCase{"16.0", 16.0, "Excel 2014"},
    VersionCase{"15.0", 15.0, "Excel 2013"},
    VersionCase{"12.0", 12.0, "Excel 2007"},
    VersionCase{"9.0", 9.0, "Excel 2000"},
    VersionCase{"10.0", 10.0, "Excel XP"},
    VersionCase{"11.0", 11.0, "Excel 2003"},
    VersionCase{"14.0", 14.0, "Excel 2010"},
    VersionCase{"17.5", 17.5, "Excel NEW!"},
    VersionCase{"2.0", 2.0, "???"},
    VersionCase{"8.0", 8.0, "???"},
    VersionCase{"13", 13.0, "???"},
    VersionCase{"18.0", 18.0, "???"},
    VersionCase{"20.9", 20.9, "???"},
    VersionCase{"  16.0.4266", 16.0, "Excel 2014"},
    VersionCase{"21.0", 21.0, "Встроенный модуль таблиц"},
    VersionCase{"0.2", 0.2, "Встроенный модуль таблиц"},
    VersionCase{"abc", 0.0, "Встроенный модуль таблиц"},
    VersionCase{"-3.5x", -3.5, "Встроенный модуль таблиц"}));

TEST(Detection, BuiltInEngineHasItsOwnLabel)
{
    // No server is substituted here, so the answer comes from the application that creation finds
    // by default.
    const ss::VersionPair pair = ss::MYEXCELVERSION();
    EXPECT_DOUBLE_EQ(pair.number, 0.2);
    EXPECT_EQ(pair.label, "Встроенный модуль таблиц");
    RecordingReporter reporter;
    EXPECT_TRUE(ss::ISEXCELFOUND(reporter));
    EXPECT_TRUE(reporter.boxes.empty());
}

TEST(Detection, MissingApplicationIsReportedByTheProbeOnly)
{
    ss::ScopedServer none(std::string(ss::kExcelProgId), nullptr);
    const ss::VersionPair pair = ss::MYEXCELVERSION();
    // MYEXCELVERSION has no reporter to speak through; a missing application shows in the pair it
    // returns, 1.0 with a label that is a message.
    EXPECT_DOUBLE_EQ(pair.number, 1.0);
    EXPECT_EQ(pair.label, "Нет Excel на этом компьютере!");

    RecordingReporter reporter;
    EXPECT_FALSE(ss::ISEXCELFOUND(reporter));
    EXPECT_FALSE(ss::ISEXCELFOUND(reporter));
    ASSERT_EQ(reporter.boxes.size(), 2u);  // one box per call, none from MYEXCELVERSION
    const std::string ruler = core::text::ruler();
    EXPECT_EQ(reporter.boxes[0].kind, "stop");
    EXPECT_EQ(reporter.boxes[0].title, "Ошибка!");
    EXPECT_EQ(reporter.boxes[0].text,
              ruler + "\r\n\r\n          На этом компьютере Excel не установлен !\r\n\r\n" + ruler + "\r\n\r\n");
}

TEST(Detection, EachProbeStartsAndQuitsItsOwnApplication)
{
    FakeCounts counts;
    ss::ScopedServer fake(std::string(ss::kExcelProgId), fakeFactory("16.0", counts));
    RecordingReporter reporter;
    EXPECT_TRUE(ss::ISEXCELFOUND(reporter));
    EXPECT_TRUE(ss::ISEXCELFOUND(reporter));
    // Nothing is remembered between calls: each probe creates an application and quits it itself,
    // unlike the probe inside MYEXCELVERSION, which is dropped.
    EXPECT_EQ(counts.created, 2);
    EXPECT_EQ(counts.quit, 2);
}

TEST(Detection, InstallationFolderIsTheProgramFolder)
{
    const auto path = ss::MYEXCELPATH();
    ASSERT_TRUE(path.has_value());
    // The expected folder is that of the running test program. The trailing separator is taken off
    // on this side because the function's answer has none.
    EXPECT_EQ(*path, platform::withoutTrailingSeparator(platform::executablePath().parent_path()));
}
