// SPDX-License-Identifier: MIT
// The toolkit layer: resources by name, named controls and properties, forms, icon buttons, fonts, centring.
#include "gui/application.h"
#include "gui/fonts.h"
#include "gui/form.h"
#include "gui/icon_button.h"
#include "gui/image_view.h"
#include "gui/message_box.h"
#include "gui/named_access.h"
#include "gui/resources.h"
#include "gui/screen.h"
#include "resources/resource_names.h"
#include "tests/gui/offscreen_screen.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Exercises the widget layer on one offscreen screen of 1920 x 1080 at 96 dots per inch, which
// main sets up before the tests run. Images are loaded by name and compared in size and pixels,
// widgets are driven with synthetic events and then grabbed to read their colours. The message box
// tests queue a zero-delay timer before opening a box: the box blocks in its own event loop, where
// the timer measures the text label and accepts the box. Positions and width limits in the tests
// rest on the screen size given in main.
struct ImageCase {
    const char* name;
    std::vector<QSize> sizes;  // every size the resource has, smallest first
};

class ResourceTest : public testing::TestWithParam<ImageCase> {};

TEST_P(ResourceTest, LoadsByNameInAnyLetterCase)
{
    const ImageCase& c = GetParam();
    // The name goes in as written, in lower case and in upper case, and must find the same files
    // each time.
    for (const QString& name : {QString::fromLatin1(c.name), QString::fromLatin1(c.name).toLower(),
                                QString::fromLatin1(c.name).toUpper()}) {
        const QStringList files = gui::resourceFiles(name);
        // Stops here on a wrong count, because the loop below indexes the files by the expected
        // sizes.
        ASSERT_EQ(files.size(), static_cast<qsizetype>(c.sizes.size())) << name.toStdString();
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(QImage(files[static_cast<qsizetype>(i)]).size(), c.sizes[i]) << name.toStdString();
        // The pixmap is the largest size: 1MAIN_ICO has five files, from 16 x 16 up to 128 x 128,
        // and must come out as 128 x 128.
        EXPECT_EQ(gui::resourcePixmap(name).size(), c.sizes.back());
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ResourceTest, testing::Values(
    ImageCase{"1MAIN_ICO", {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}},
    ImageCase{"LOGO", {{128, 128}}},
    ImageCase{"OPEN_BMP", {{16, 16}}},
    ImageCase{"Conv64", {{64, 64}}},
    ImageCase{"View64", {{64, 64}}},
    ImageCase{"Help64", {{64, 64}}},
    ImageCase{"Exit64", {{64, 64}}},
    ImageCase{"Image_Green", {{95, 35}}},
    ImageCase{"Image_Red", {{95, 35}}},
    ImageCase{"Arrow_up", {{34, 30}}},
    ImageCase{"Arrow_down", {{34, 30}}},
    ImageCase{"HAND_FINGER", {{32, 32}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Resources, EveryNamedResourceExists)
{
    for (std::string_view name : resources::kResourceNames)
        EXPECT_TRUE(gui::hasResource(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))))
            << name;
    // An unknown name is not an error: the lookups answer with false, a null pixmap, a null icon
    // and an empty frame list.
    EXPECT_FALSE(gui::hasResource(QStringLiteral("NO_SUCH_IMAGE")));
    EXPECT_TRUE(gui::resourcePixmap(QStringLiteral("NO_SUCH_IMAGE")).isNull());
    EXPECT_TRUE(gui::resourceIcon(QStringLiteral("NO_SUCH_IMAGE")).isNull());
    EXPECT_TRUE(gui::animationFrames(QStringLiteral("NO_SUCH_IMAGE")).isEmpty());
}

TEST(Resources, IconHasEverySize)
{
    // The name is in lower case here, so the icon is found without regard to letter case as well.
    const QIcon icon = gui::resourceIcon(QStringLiteral("1main_ico"));
    const QList<QSize> sizes = icon.availableSizes();
    for (int size : {16, 32, 48, 64, 128})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

TEST(Resources, ImagesWithAlphaAndTheKeyedBitmap)
{
    for (const char* name : {"LOGO", "Image_Green", "Image_Red", "Arrow_up", "Arrow_down", "Conv64"}) {
        const QImage image = gui::resourcePixmap(QString::fromLatin1(name)).toImage();
        EXPECT_TRUE(image.hasAlphaChannel()) << name;
        // The top-left pixel must be fully transparent: an alpha channel alone could still be
        // opaque everywhere.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name;
    }
    // The folder bitmap has no alpha: its top-left colour is the one shown transparent.
    const QImage bitmap = gui::resourcePixmap(QStringLiteral("OPEN_BMP")).toImage();
    EXPECT_FALSE(bitmap.hasAlphaChannel());
    const QImage keyed = gui::withTopLeftColourTransparent(bitmap).toImage();
    EXPECT_EQ(qAlpha(keyed.pixel(0, 0)), 0);
    // The opposite corner turns transparent too, so the colour is keyed across the image and not
    // just at the one pixel it is read from.
    EXPECT_EQ(qAlpha(keyed.pixel(15, 15)), 0);
    int opaque = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            opaque += qAlpha(keyed.pixel(x, y)) == 255;
    // Of the 16 x 16 = 256 pixels more than 100 must stay fully opaque, which fails if the keying
    // eats into the picture.
    EXPECT_GT(opaque, 100);  // the folder itself stays
}

TEST(Resources, MarkersAreGreenAndRed)
{
    const QColor green = gui::resourcePixmap(QStringLiteral("Image_Green")).toImage().pixelColor(30, 24);
    const QColor red = gui::resourcePixmap(QStringLiteral("Image_Red")).toImage().pixelColor(30, 24);
    // A margin of 60 on the 0 to 255 scale lets the exact shade vary while the colour stays
    // unmistakable.
    EXPECT_GT(green.green(), green.red() + 60);
    EXPECT_GT(red.red(), red.green() + 60);
}

TEST(Resources, HandCursorPointsWithItsFingertip)
{
    const QCursor cursor = gui::resourceCursor(QStringLiteral("hand_finger"));
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    // The hot spot is the pixel that counts as the pointer's position; the check on pixel (9, 1)
    // below makes sure that it lies on a drawn part of the hand.
    EXPECT_EQ(cursor.hotSpot(), QPoint(9, 1));
    EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(cursor.pixmap().toImage().pixel(9, 1)), 255);
    // An unknown name gives the ordinary arrow, so a widget still has a usable cursor.
    EXPECT_EQ(gui::resourceCursor(QStringLiteral("NO_SUCH_IMAGE")).shape(), Qt::ArrowCursor);
}

TEST(Resources, ClipHasSixteenDistinctFrames)
{
    const QList<QPixmap> frames = gui::animationFrames(QStringLiteral("avixls"));
    // Stops on a wrong count, since an empty list would pass the loop without checking anything.
    ASSERT_EQ(frames.size(), resources::kClipFrames);
    for (int i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].size(), QSize(resources::kClipWidth, resources::kClipHeight));
        // Compares neighbours; the remainder wraps the last frame round to the first, so the clip
        // also changes where it repeats.
        EXPECT_NE(frames[i].toImage(), frames[(i + 1) % frames.size()].toImage()) << i;
    }
}

TEST(NamedAccess, WindowsAndControlsByNameIgnoringCase)
{
    QWidget window;
    window.setObjectName(QStringLiteral("Win_Test"));
    auto* label = new QLabel(QStringLiteral("x"), &window);
    label->setObjectName(QStringLiteral("Label_3"));
    // A container without a name: the edit inside it is a grandchild of the window, so the search
    // by name has to go deeper than direct children.
    auto* inner = new QWidget(&window);
    auto* edit = new QLineEdit(inner);
    edit->setObjectName(QStringLiteral("TextBox_1"));
    auto* bar = new QProgressBar(&window);
    bar->setObjectName(QStringLiteral("Bar_2"));

    // The window is never shown in this test, so the lookup must not depend on visibility.
    EXPECT_EQ(gui::findWindow(QStringLiteral("win_TEST")), &window);
    EXPECT_EQ(gui::findWindow(QStringLiteral("Forma_9")), nullptr);
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("label_3")), label);
    EXPECT_EQ(gui::findControl(QStringLiteral("WIN_test"), QStringLiteral("textbox_1")), edit);
    EXPECT_EQ(gui::findControl(&window, QStringLiteral("Button_Conv")), nullptr);

    // The control can be given by window and control name, as here, or by pointer, as below. The
    // property name "value" stands for the text of a label or an edit and for the number of a
    // progress bar.
    EXPECT_TRUE(gui::setControlProperty(QStringLiteral("Win_Test"), QStringLiteral("Label_3"), QStringLiteral("value"),
                                        QStringLiteral("Версия")));
    EXPECT_EQ(label->text(), QStringLiteral("Версия"));
    EXPECT_TRUE(gui::setControlProperty(edit, QStringLiteral("Value"), QStringLiteral("/home")));
    EXPECT_EQ(gui::controlProperty(edit, QStringLiteral("VALUE")).toString(), QStringLiteral("/home"));
    EXPECT_TRUE(gui::setControlProperty(edit, QStringLiteral("Enabled"), false));
    EXPECT_FALSE(gui::controlProperty(edit, QStringLiteral("enabled")).toBool());
    EXPECT_TRUE(gui::setControlProperty(label, QStringLiteral("Width"), 47));
    EXPECT_EQ(gui::controlProperty(label, QStringLiteral("width")).toInt(), 47);

    // The two ends are set one at a time, and the reads below show that setting the minimum to 10
    // left the maximum at 250.
    EXPECT_TRUE(gui::setControlProperty(bar, QStringLiteral("RangeMax"), 250));
    EXPECT_TRUE(gui::setControlProperty(bar, QStringLiteral("RangeMin"), 10));
    EXPECT_TRUE(gui::setControlProperty(bar, QStringLiteral("Value"), 100));
    EXPECT_EQ(gui::controlProperty(bar, QStringLiteral("rangemin")).toInt(), 10);
    EXPECT_EQ(gui::controlProperty(bar, QStringLiteral("rangemax")).toInt(), 250);
    EXPECT_EQ(gui::controlProperty(bar, QStringLiteral("value")).toInt(), 100);

    // A property the control lacks reads as an invalid variant, and setting an unknown one answers
    // false.
    EXPECT_FALSE(gui::controlProperty(label, QStringLiteral("RangeMin")).isValid());
    EXPECT_FALSE(gui::setControlProperty(label, QStringLiteral("NoSuchProperty"), 1));
    // Text that is not a number is refused for the bar rather than taken as zero.
    EXPECT_FALSE(gui::setControlProperty(bar, QStringLiteral("Value"), QStringLiteral("many")));
}

// The toolkit's own dialogs speak the program's language where its translations are installed.
TEST(Application, ToolkitTextsInTheProgramsLanguage)
{
    QTranslator* translator = gui::installToolkitTranslations(QStringLiteral("ru"));
    if (!translator)
        GTEST_SKIP() << "the toolkit's Russian translations are not installed";
    // Built after the translator is installed, so that the standard buttons get their texts
    // through it.
    QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_NE(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("&Open"));
    // Translators belong to the application, which all tests here share: left in place, it would
    // change the button texts in later ones.
    QCoreApplication::removeTranslator(translator);
    EXPECT_EQ(gui::installToolkitTranslations(QStringLiteral("xx")), nullptr);
}

TEST(Form, InitOnceAfterShowingAndReleaseOnceOnClose)
{
    gui::Form form;
    int inits = 0;
    int releases = 0;
    int signals_ = 0;
    bool visibleAtInit = false;
    // Visibility is noted inside the handler, because a look after activate() could not tell
    // whether the form was shown before or after its initialisation.
    form.setInitHandler([&] { ++inits; visibleAtInit = form.isVisible(); });
    form.setReleaseHandler([&] { ++releases; });
    QObject::connect(&form, &gui::Form::released, [&] { ++signals_; });
    form.activate();
    // The second activation must not initialise the form again.
    form.activate();
    EXPECT_EQ(inits, 1);
    EXPECT_TRUE(visibleAtInit);
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    // Showing and closing the form again after its release must neither call the handler nor send
    // the signal a second time.
    form.show();
    form.close();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(signals_, 1);
    EXPECT_TRUE(form.isReleased());
}

TEST(IconButton, FaceInItsColourLitUnderThePointerNoFocus)
{
    QWidget window;
    auto* button = new gui::IconButton(QStringLiteral("Conv64"), QColor(239, 71, 38), &window);
    button->setGeometry(0, 0, 80, 80);
    window.resize(200, 200);
    window.show();
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->cursor().hotSpot(), QPoint(9, 1));
    QImage face = button->grab().toImage();
    // Near the corner the bare face shows; the centre of the 80 x 80 button, checked next, is
    // covered by the icon.
    EXPECT_EQ(face.pixelColor(4, 4), QColor(239, 71, 38));
    EXPECT_NE(face.pixelColor(40, 40), QColor(239, 71, 38));  // the icon is there

    // Enter and leave events are sent directly, since no real pointer moves over an offscreen
    // window.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->currentFaceColour(), QColor(239, 71, 38).lighter(125));
    // Compared as 8-bit values: lighter() computes through HSV and a QColor keeps 16 bits per
    // component, so it can hold finer values than a pixel gives back.
    EXPECT_EQ(button->grab().toImage().pixelColor(4, 4).rgb(), QColor(239, 71, 38).lighter(125).rgb());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->currentFaceColour(), QColor(239, 71, 38));

    // Disabled: the same face, the icon greyed.
    const QColor iconPixelEnabled = face.pixelColor(24, 30);  // a grid cell of the worksheet, pale red
    button->setEnabled(false);
    const QImage disabled = button->grab().toImage();
    // Disabling changes the icon alone; the face keeps its colour.
    EXPECT_EQ(disabled.pixelColor(4, 4), QColor(239, 71, 38));
    const QColor iconPixelDisabled = disabled.pixelColor(24, 30);
    EXPECT_NE(iconPixelEnabled, iconPixelDisabled);
}

TEST(ImageView, ClickSignal)
{
    gui::ImageView view;
    view.resize(96, 96);
    view.setBackground(QColor(0, 145, 0));
    view.show();
    int clicks = 0;
    QObject::connect(&view, &gui::ImageView::clicked, [&] { ++clicks; });
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(clicks, 1);
    // No image is set, so the background shows at the edge of the view.
    EXPECT_EQ(view.grab().toImage().pixelColor(1, 1), QColor(0, 145, 0));
}

TEST(Fonts, WindowsFacesResolveToInstalledFacesWithCyrillic)
{
    // Comes before the fonts are requested, so that the substitutions are in place when the faces
    // are resolved.
    gui::installFontSubstitutions();
    for (const char* face : {"Tahona", "Tahoma", "Arial", "Times New Roman", "Comic Sans MS"}) {
        const QFont font = gui::fontByFace(QString::fromLatin1(face), 12);
        const QString family = gui::resolvedFamily(font);
        // Only families that support Cyrillic are listed, so a resolved face without it fails here
        // even if it is installed.
        const QStringList installed = QFontDatabase::families(QFontDatabase::Cyrillic);
        EXPECT_TRUE(installed.contains(family)) << face << " -> " << family.toStdString();
    }
}

TEST(Fonts, SizeAsWholePixelsFromPoints)
{
    const QFont font = gui::fontByFace(QStringLiteral("Tahona"), 10, true);
    EXPECT_EQ(font.pixelSize(), 13);  // 10 x 96 / 72 = 13.3
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_FALSE(font.italic());
    // 12 x 96 / 72 is exactly 16, a case without rounding.
    EXPECT_EQ(gui::fontByFace(QStringLiteral("Tahona"), 12).pixelSize(), 16);
}

TEST(Fonts, ToolkitVersionText)
{
    // Minor and patch numbers are left open; the major version, the word size and the absence of
    // any other text are fixed.
    const QRegularExpression form(QStringLiteral("^Qt 6\\.\\d+\\.\\d+ \\((32|64)-bit\\)$"));
    EXPECT_TRUE(form.match(gui::toolkitVersionText()).hasMatch()) << gui::toolkitVersionText().toStdString();
}

// Shows a real box with `text` and returns its text label's size in lines of the label's font, and whether the
// label is at least as wide as the text's longest line.
std::pair<int, bool> shownBoxLines(const QString& text, bool keepLines)
{
    gui::BoxOptions options;
    options.keepLines = keepLines;
    std::pair<int, bool> measured{0, false};
    // Must be queued before infoBox, which does not return until the box closes: the timer fires
    // inside the box's own event loop, when the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // This is the object name QMessageBox gives its text label.
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        const QFontMetrics metrics(label->font());
        int longest = 0;
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            longest = std::max(longest, metrics.horizontalAdvance(line));
        // Whole lines by integer division; the label must also be as wide as the longest line, or
        // that line was broken.
        measured = {label->height() / metrics.lineSpacing(), label->width() >= longest};
        box->accept();
    });
    gui::infoBox(text, QStringLiteral("Lines"), options);
    return measured;
}

TEST(MessageBox, LinesKeptWholeWhenAsked)
{
    // Wider than the box's usual 500-pixel text width, with blanks that place it.
    const QString wide =
        QStringLiteral("    Thanks to everyone who tried the program on real registers <team@example.org>    ");
    // Three lines: one padded with blanks, one too wide for a plain box and one that looks like
    // markup, which a label could take for rich text.
    const QString text = QStringLiteral("  centred  \r\n") + wide + QStringLiteral("\r\n<b>&amp;</b>");
    const auto [keptLines, keptWide] = shownBoxLines(text, true);
    EXPECT_EQ(keptLines, 3);
    EXPECT_TRUE(keptWide);
    const auto [brokenLines, brokenWide] = shownBoxLines(text, false);
    EXPECT_GT(brokenLines, 3) << "the plain box breaks the wide line";
    EXPECT_FALSE(brokenWide);
}

// The about box and the reports centre and pad their lines with blanks: shown with lines kept, every line of
// the same number of characters is as wide as every other, so the columns line up.
TEST(MessageBox, LinesKeptAreInAFixedPitchFont)
{
    gui::BoxOptions options;
    options.keepLines = true;
    // The three lines have 22 characters each, for example 8 blanks, "About" and 9 blanks. In a
    // proportional font the narrow and wide letters would make their widths differ.
    const QString text = QStringLiteral("        About         \r\nWorking with Excel !  \r\n  MMMM  iiii  WWWW    ");
    bool fixed = false;
    std::vector<int> widths;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        fixed = QFontInfo(label->font()).fixedPitch();
        const QFontMetrics metrics(label->font());
        for (const QString& line : text.split(QStringLiteral("\r\n")))
            widths.push_back(metrics.horizontalAdvance(line));
        box->accept();
    });
    gui::infoBox(text, QStringLiteral("Lines"), options);
    EXPECT_TRUE(fixed);
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_EQ(widths[0], widths[1]);
    EXPECT_EQ(widths[1], widths[2]);
}

TEST(MessageBox, KeptLinesTooWideForTheScreenTakeASmallerFont)
{
    gui::BoxOptions options;
    options.keepLines = true;
    // 260 letters have to fit into 1920 - 160 = 1760 pixels, which leaves less than 7 pixels for
    // each, so the font has to shrink.
    const QString text = QStringLiteral("short\r\n") + QString(260, QLatin1Char('W'));
    int size = 0;
    int longest = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        size = QFontInfo(label->font()).pixelSize();
        longest = QFontMetrics(label->font()).horizontalAdvance(QString(260, QLatin1Char('W')));
        box->accept();
    });
    gui::infoBox(text, QStringLiteral("Wide"), options);
    // The reference is the system's fixed-pitch font at its normal size.
    EXPECT_LT(size, QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).pixelSize());
    EXPECT_LE(longest, 1920 - 160);
}

TEST(Screen, CentredAcrossTheScreenAndInTheWorkArea)
{
    EXPECT_EQ(gui::screenGeometry(), QRect(0, 0, 1920, 1080));
    QWidget window;
    window.resize(1000, 700);
    gui::centreOnScreen(&window, QSize(1000, 700));
    // (1920 - 1000) / 2 = 460 across and (1080 - 700) / 2 = 190 down.
    EXPECT_EQ(window.pos(), QPoint(460, 190));
}

}  // namespace

// Widgets and fonts need an application object, so the tests run through the helper that creates
// one instead of the stock GoogleTest main.
int main(int argc, char** argv) { return testscreen::runTests(argc, argv, 1920, 1080, 96); }
