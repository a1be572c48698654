// SPDX-License-Identifier: MIT
// The Notepad stand-in: code page 1251 shown and saved back, byte for byte when untouched.
#include "gui/recording_presenter.h"
#include "tools/notepad/notepad_window.h"

#include <QApplication>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QTest>

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Loads small files into the editor window and compares what is shown and what is saved with exact
// bytes. The fixture writes and reads files in binary in a temporary folder and records message
// boxes instead of showing them. Tests either drive a window directly through load(), editing and
// save(), or go through openWindow(), which gives null and one box when the file cannot be read.
class Notepad : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps references to argc and argv, so they must live as long as it does;
        // hence static. The object is not deleted and lasts until the process ends.
        static int argc = 1;
        static char name[] = "notepad_tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process, so an existing one is used.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }


    fs::path write(const std::string& name, const std::string& bytes)
    {
        fs::path file = m_folder / name;
        // Binary mode, or Windows would turn a lone LF into CR LF and change the bytes under test.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t entries() const
    {
        // The difference between the folder's first and end iterators is the number of entries,
        // which reveals a file left behind by a save.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
    }

    test_support::TempFolder m_temp;
    fs::path m_folder = m_temp.path();
    gui::RecordingPresenter m_boxes;
};

// Cyrillic in code page 1251, a lone CR and a lone LF inside lines, a byte without a letter (0x98), no final break.
const std::string kRegister = "01.02.25;\xD3\xCB. \xCB\xC5\xCD\xC8\xCD\xC0;1\r\nA\rB;C\nD;\x98;2,50";

TEST_F(Notepad, ShowsTheFileDecodedInAMonospacedFont)
{
    fs::path file = write("report.csv", "01.02.25;\xD3\xCB. \xCB\xC5\xCD\xC8\xCD\xC0;1\r\n");
    tools::notepad::NotepadWindow window;
    ASSERT_TRUE(window.load(file));
    // The editor gives a CR LF back as a single line feed.
    EXPECT_EQ(window.editor()->toPlainText(), QStringLiteral("01.02.25;УЛ. ЛЕНИНА;1\n"));
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("report.csv")));
    // QFontInfo tells about the font really in use, while QFont would only repeat the request.
    EXPECT_TRUE(QFontInfo(window.editor()->font()).fixedPitch());
    EXPECT_FALSE(window.isModified());
}

TEST_F(Notepad, SavesAnUntouchedFileByteForByte)
{
    fs::path file = write("report.csv", kRegister);
    tools::notepad::NotepadWindow window;
    ASSERT_TRUE(window.load(file));
    ASSERT_TRUE(window.save());
    // The editor's text cannot tell CR, LF and CR LF apart, so equal bytes show that an untouched
    // file is not rebuilt from that text.
    EXPECT_EQ(read(file), kRegister);
    EXPECT_EQ(entries(), 1u);  // the temporary file of the save is gone
}

TEST_F(Notepad, SavesAnEditedTextInCp1251WithTheFileLineBreaks)
{
    fs::path file = write("report.csv", "01.02.25;1\r\n02.02.25;2\r\n");
    tools::notepad::NotepadWindow window;
    window.show();
    ASSERT_TRUE(window.load(file));
    window.editor()->moveCursor(QTextCursor::End);
    // Typing and deleting one letter leaves the text as it was; the row inserted next is the real
    // change.
    QTest::keyClicks(window.editor(), QStringLiteral("X"));
    QTest::keyClick(window.editor(), Qt::Key_Backspace);
    window.editor()->insertPlainText(QStringLiteral("Итого;3"));
    EXPECT_TRUE(window.isModified());
    EXPECT_TRUE(window.isWindowModified());
    ASSERT_TRUE(window.save());
    // The old rows keep CR LF, the new text is in code page 1251, and no line break is added at
    // the end.
    EXPECT_EQ(read(file), "01.02.25;1\r\n02.02.25;2\r\n\xC8\xF2\xEE\xE3\xEE;3");
    EXPECT_FALSE(window.isModified());
}

TEST_F(Notepad, AFileThatCannotBeReadGivesAClearMessage)
{
    // A folder with a file's name must get a reason of its own, not the one for a missing file.
    fs::create_directories(m_folder / "folder.csv");
    struct Case {
        fs::path file;
        const char* reason;
    } cases[] = {{m_folder / "missing.csv", "Файл не найден."}, {m_folder / "folder.csv", "Это папка, а не файл."}};
    for (const Case& c : cases) {
        // Cleared for each case, so that the one box counted below belongs to this file.
        m_boxes.boxes.clear();
        EXPECT_EQ(tools::notepad::openWindow({c.file}), nullptr);
        ASSERT_EQ(m_boxes.boxes.size(), 1u);
        EXPECT_EQ(m_boxes.boxes[0].icon, gui::BoxIcon::Stop);
        EXPECT_EQ(m_boxes.boxes[0].title, QStringLiteral("Ошибка!"));
        EXPECT_TRUE(m_boxes.boxes[0].text.contains(QString::fromStdString(c.file.string())));
        EXPECT_TRUE(m_boxes.boxes[0].text.contains(QString::fromUtf8(c.reason))) << m_boxes.boxes[0].text.toStdString();
    }
    EXPECT_EQ(tools::notepad::openWindow({}), nullptr);
}

TEST_F(Notepad, ClosingWithChangesAsksAndKeepsTheFileWhenDiscarded)
{
    fs::path file = write("report.csv", kRegister);
    auto window = tools::notepad::openWindow({file});
    ASSERT_NE(window, nullptr);
    window->editor()->selectAll();
    window->editor()->insertPlainText(QStringLiteral("changed"));
    int asked = 0;
    // The first close is answered with Cancel and the second with Discard, so the question must be
    // asked anew at each attempt.
    window->setSaveQuestion([&] {
        ++asked;
        return asked == 1 ? QMessageBox::Cancel : QMessageBox::Discard;
    });
    EXPECT_FALSE(window->close());  // cancelled
    EXPECT_TRUE(window->close());   // discarded
    EXPECT_EQ(asked, 2);
    // The edited text must not have reached the disk by either way of closing.
    EXPECT_EQ(read(file), kRegister);
}

}  // namespace
