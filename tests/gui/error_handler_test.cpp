// SPDX-License-Identifier: MIT
#include "core/util/fault.h"
#include "core/util/file_io.h"
#include "gui/application.h"
#include "gui/error_handler.h"
#include "gui/recording_presenter.h"

#include <QTimer>

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Follows a fatal error from the throw to its three visible effects: an HTML entry in the error
// log, a stop box and a call of the exit function with code 1. The fixture sends the log to a
// temporary folder and installs an exit function that records the code and returns, so the error
// path comes back to the test as an exception. A recording presenter keeps the boxes for the
// checks.
struct ExitCalled {
    int code;
};

class ErrorHandler : public testing::Test {
protected:
    void SetUp() override
    {
        gui::setErrorLogFolder(m_dir);
        gui::setExitFunction([this](int code) { m_exitCode = code; });
    }
    void TearDown() override
    {
        // The installed function holds a pointer to this fixture, so it is taken out before the
        // fixture is destroyed.
        gui::setExitFunction(nullptr);
    }
    std::string log() { return core::readWholeFile(m_dir / "ErrorLog.htm").value(); }

    // Declared before m_dir, which takes its initial value from it: members are initialised in
    // declaration order.
    test_support::TempFolder m_temp;
    fs::path m_dir = m_temp.path();
    // Starts at -1, so a test can tell an exit that never happened from one with code 1.
    int m_exitCode = -1;
};

}  // namespace

TEST_F(ErrorHandler, LogsEscapedReportShowsBoxAndExitsNonZero)
{
    gui::RecordingPresenter boxes;
    EXPECT_ANY_THROW(gui::guarded([] { throw core::Fault("bad <b>&</b> \"file\"", "Workbooks:Open"); }, "test"));
    EXPECT_EQ(m_exitCode, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, gui::BoxIcon::Stop);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Program Error"));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("bad <b>&</b>")));
    std::string html = log();
    EXPECT_NE(html.find("bad &lt;b&gt;&amp;&lt;/b&gt; &quot;file&quot;"), std::string::npos);
    EXPECT_NE(html.find("Workbooks:Open (test)"), std::string::npos);
    // The box gets the message as it was thrown, the log must have its markup escaped.
    EXPECT_EQ(html.find("<b>&</b>"), std::string::npos);
}

TEST_F(ErrorHandler, ReportsAreAppended)
{
    gui::RecordingPresenter boxes;
    EXPECT_ANY_THROW(gui::fatalError(std::string("first"), "one"));
    EXPECT_ANY_THROW(gui::fatalError(std::string("second"), "two"));
    std::string html = log();
    EXPECT_LT(html.find("first"), html.find("second"));
    // First and last match coincide, so the second report did not begin a new document.
    EXPECT_EQ(html.find("<html>"), html.rfind("<html>"));
}

TEST_F(ErrorHandler, ExceptionInEventHandlerNeverCrossesTheEventLoop)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    gui::Application application(argc, argv);
    gui::RecordingPresenter boxes;
    // The test exit function returns, so the handler throws once more to leave; notify must still catch
    // the original exception first and report it.
    QTimer::singleShot(0, &application, [] { throw std::runtime_error("from a timer"); });
    // Ends the event loop if it is still running 50 ms later; otherwise exec would not return.
    QTimer::singleShot(50, &application, [&] { application.quit(); });
    try {
        application.exec();
    } catch (...) {
    }
    EXPECT_EQ(m_exitCode, 1);
    EXPECT_NE(log().find("from a timer"), std::string::npos);
}
