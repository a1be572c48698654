// SPDX-License-Identifier: MIT
#include "app/ui/main_window.h"

#include "about/about.h"
#include "app/settings.h"
#include "app/startup.h"
#include "core/text/message.h"
#include "core/util/file_io.h"
#include "gui/error_handler.h"
#include "gui/fonts.h"
#include "gui/frame.h"
#include "gui/icon_button.h"
#include "gui/image_view.h"
#include "gui/message_box.h"
#include "gui/resources.h"
#include "gui/screen.h"
#include "metrics/ui/screen_metrics.h"
#include "spreadsheet/spreadsheet.h"
#include "table/table.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

namespace app::ui {
namespace {

const QColor kWindowColour(195, 224, 133);
const QColor kHeaderColour(0, 145, 0);
const QColor kWhite(255, 255, 255);
const QColor kYellow(255, 255, 0);
const QColor kBlack(0, 0, 0);
const QColor kConvertColour(239, 71, 38);
const QColor kViewColour(34, 116, 71);
const QColor kHelpColour(231, 178, 30);
const QColor kExitColour(189, 30, 73);

// The window font's face, so spelt on purpose: the system substitutes an installed face for it.
const QString kWindowFace = QStringLiteral("Tahona");

QRect toQRect(const Rect& r) { return QRect(r.x, r.y, r.width, r.height); }

void setColours(QWidget* widget, QColor background, QColor foreground)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, foreground);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

int textWidth(const std::string& text, double points)
{
    return metrics::GETTXTWIDTH(text, points, gui::toUtf8(kWindowFace));
}

}  // namespace

MainWindow::MainWindow(Session& session, const BuildTexts& build, int fontPoints, const GridFactory& gridFactory)
    : gui::Form(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_session(session),
      m_build(build),
      m_fontPoints(fontPoints),
      m_screenWidth(gui::screenPixelSize().width())
{
    setObjectName(QStringLiteral("Forma_1"));
    setWindowTitle(QString::fromUtf8(kProgramCaption));
    setWindowIcon(gui::resourceIcon(QStringLiteral("1MAIN_ICO")));
    setColours(this, kWindowColour, kBlack);

    // Every measure below is in the toolkit's device-independent pixels, the unit it places and draws in; only
    // the rules that name a screen size (the 800-pixel screen, the font size) read the screen's own pixels.
    const QRect available = gui::workArea();
    const int outerHeight = windowHeight(available.height());
    // The frame, known before the window is shown, so that it is laid out once for its real client area. The
    // window manager answers while the text widths are measured.
    gui::FrameQuery frame(this);

    // The grid's columns fit the widths of these samples in the window font, plus a vertical scroll bar.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const std::string letters(static_cast<std::size_t>(letterSampleCount(m_screenWidth)), 'A');
    const std::string numero = numeroSample();
    auto measuredGrid = [&](double scale) {
        const double points = fontPoints * scale;
        SampleWidths widths;
        widths.numero = std::max(textWidth(kNumeroSample, points), textWidth(numero, points));
        widths.letters = textWidth(letters, points);
        widths.nineDigits = textWidth(kNineDigits, points);
        widths.eightDigits = textWidth(kEightDigits, points);
        return app::gridWidth(widths, scrollBar);
    };
    // Where the window as laid out is wider than the available area or too low for its buttons, every measure
    // shrinks, fonts with them, until it fits.
    m_gridWidth = measuredGrid(1.0);
    const QMargins margins = frame.margins();
    m_frame = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const int clientHeight = outerHeight - m_frame.height();
    m_scale = fitScale(windowWidth(m_gridWidth), available.width(), clientHeight, m_screenWidth);
    if (m_scale < 1.0) {
        m_gridWidth = measuredGrid(m_scale);
        while (windowWidth(m_gridWidth, m_scale) > available.width() && m_scale > 0.3) {
            m_scale -= 0.01;
            m_gridWidth = measuredGrid(m_scale);
        }
    }
    m_windowFont = gui::fontByFace(kWindowFace, fontPoints * m_scale);
    setFont(m_windowFont);
    m_outer = QSize(windowWidth(m_gridWidth, m_scale), outerHeight);

    setFixedSize(m_outer - m_frame);
    m_layout = layoutMainWindow(m_gridWidth, m_outer.height(), width(), height(), m_screenWidth, m_scale);
    buildControls(gridFactory);
    placeControls();

    setInitHandler([this] {
        ONINITFORMA1();
        if (m_actions.changeTable)
            m_actions.changeTable();
    });
}

MainWindow::~MainWindow() = default;

QLabel* MainWindow::addLabel(const char* name, const QString& text, const QFont& font, QColor background,
                             QColor foreground)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    setColours(label, background, foreground);
    return label;
}

void MainWindow::buildControls(const GridFactory& gridFactory)
{
    // Created in this order, which is also the focus order of the controls that take the focus.
    m_header = addLabel("Label_0", {}, gui::fontByFace(kWindowFace, m_fontPoints * m_scale, true), kHeaderColour,
                        kHeaderColour);

    m_logo = new gui::ImageView(this);
    m_logo->setObjectName(QStringLiteral("Image_1"));
    m_logo->setBackground(kHeaderColour);
    m_logo->setImage(gui::withTopLeftColourTransparent(gui::resourcePixmap(QStringLiteral("LOGO")).toImage()));
    m_logo->setCursor(gui::resourceCursor(QStringLiteral("HAND_FINGER")));
    connect(m_logo, &gui::ImageView::clicked, this, [this] { gui::guarded([this] { showAbout(false); }, "Image_1"); });

    m_toolkitLine = addLabel("Label_1", gui::fromUtf8(m_build.toolkit),
                             gui::fontByFace(QStringLiteral("Times New Roman"), 12 * m_scale, true), kHeaderColour,
                             kWhite);
    m_titleLine = addLabel("Label_2", QStringLiteral("Конвертация файлов XLS в CSV через OLE Excel"),
                           gui::fontByFace(QStringLiteral("Comic Sans MS"), m_layout.titlePoints * m_scale, true),
                           kHeaderColour, kYellow);
    m_infoLine = addLabel("Label_3", {}, gui::fontByFace(kWindowFace, 10 * m_scale, true), kHeaderColour, kBlack);

    m_folderBox = new QLineEdit(this);
    m_folderBox->setObjectName(QStringLiteral("TextBox_1"));
    m_folderBox->setReadOnly(true);
    m_folderBox->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The 255-character limit of the original box applies to typing only; a read-only box shows a longer
    // folder whole rather than cutting it.
    QPalette boxPalette = m_folderBox->palette();
    boxPalette.setColor(QPalette::Base, kWhite);
    m_folderBox->setPalette(boxPalette);
    m_folderBox->setText(gui::fromUtf8(m_session.CPUBFINDDIR));
    m_folderBox->setCursorPosition(0);

    m_folderButton = new QPushButton(this);
    m_folderButton->setObjectName(QStringLiteral("Button_1"));
    m_folderButton->setAutoDefault(false);
    m_folderButton->setDefault(false);
    m_folderButton->setIcon(
        gui::withTopLeftColourTransparent(gui::resourcePixmap(QStringLiteral("OPEN_BMP")).toImage()));
    m_folderButton->setIconSize(QSize(scaled(16, m_scale), scaled(16, m_scale)));
    connect(m_folderButton, &QPushButton::clicked, this,
            [this] { gui::guarded([this] { chooseFolder(); }, "Button_1"); });

    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("Grid_Placeholder"));
    setColours(m_placeholder, gridBackground(), kBlack);
    // The grid lines itself up with the folder button, so the controls before it are in place already.
    m_header->setGeometry(toQRect(m_layout.header));
    m_logo->setGeometry(toQRect(m_layout.logo));
    m_toolkitLine->setGeometry(toQRect(m_layout.toolkitLine));
    m_titleLine->setGeometry(toQRect(m_layout.titleLine));
    m_infoLine->setGeometry(toQRect(m_layout.infoLine));
    m_folderBox->setGeometry(toQRect(m_layout.folderBox));
    m_folderButton->setGeometry(folderButtonRect());
    m_placeholder->setGeometry(gridRect());
    if (gridFactory)
        if (QWidget* grid = gridFactory(*this, gridRect(), gridBackground()))
            installGrid(grid);

    auto addButton = [this](const char* name, const char* icon, QColor face, const QString& tip) {
        auto* button = new gui::IconButton(QString::fromLatin1(icon), face, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setToolTip(tip);
        return button;
    };
    m_convert = addButton("Button_Conv", "Conv64", kConvertColour, QStringLiteral("Конвертировать"));
    m_view = addButton("Button_View", "View64", kViewColour, QStringLiteral("Смотреть результат"));
    m_help = addButton("Button_Help", "Help64", kHelpColour, QStringLiteral("О программе"));
    m_exit = addButton("Button_Exit", "Exit64", kExitColour, QStringLiteral("Выход из\nпрограммы"));
    connect(m_convert, &QAbstractButton::clicked, this,
            [this] { gui::guarded([this] { pressGrid(); }, "Button_Conv"); });
    connect(m_view, &QAbstractButton::clicked, this, [this] { gui::guarded([this] { pressGrid(); }, "Button_View"); });
    connect(m_help, &QAbstractButton::clicked, this,
            [this] { gui::guarded([this] { showAbout(true); }, "Button_Help"); });
    connect(m_exit, &QAbstractButton::clicked, this, [this] { close(); });

    m_footer = addLabel("Label_Copyright", QString::fromUtf8(kAuthorshipNotice),
                        gui::fontByFace(kWindowFace, 10 * m_scale, true), kHeaderColour, kWhite);
}

void MainWindow::placeControls()
{
    m_header->setGeometry(toQRect(m_layout.header));
    m_logo->setGeometry(toQRect(m_layout.logo));
    m_toolkitLine->setGeometry(toQRect(m_layout.toolkitLine));
    m_titleLine->setGeometry(toQRect(m_layout.titleLine));
    fitTitle();
    m_infoLine->setGeometry(toQRect(m_layout.infoLine));
    m_folderBox->setGeometry(toQRect(m_layout.folderBox));
    m_folderButton->setGeometry(folderButtonRect());
    m_placeholder->setGeometry(gridRect());
    if (m_grid)
        m_grid->setGeometry(gridRect());
    m_convert->setGeometry(toQRect(m_layout.convertButton));
    m_view->setGeometry(toQRect(m_layout.viewButton));
    m_help->setGeometry(toQRect(m_layout.helpButton));
    m_exit->setGeometry(toQRect(m_layout.exitButton));
    m_footer->setGeometry(toQRect(m_layout.footer));
}

std::string MainWindow::numeroSample() const
{
    // The row numbers of the catalogue the grid is about to show: a large folder needs more than the heading.
    return table::rowNumberSample(table::catalogueRowCount());
}

void MainWindow::fitTitle()
{
    // The title keeps its size where the label holds it; a narrower window (smaller window font, or a screen
    // that made it shrink) takes the size down until the whole line shows, a few pixels clear of the ends.
    QFont font = gui::fontByFace(QStringLiteral("Comic Sans MS"), m_layout.titlePoints * m_scale, true);
    const QString text = m_titleLine->text();
    const int room = m_titleLine->width() - 2 * scaled(4, m_scale);
    while (font.pixelSize() > 6 && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    m_titleLine->setFont(font);
}

QRect MainWindow::gridRect() const { return toQRect(m_layout.grid); }

QRect MainWindow::folderButtonRect() const
{
    // Once the grid is there the button reaches to the grid's right edge.
    QRect button = toQRect(m_layout.folderButton);
    const QRect grid = gridRect();
    if (m_grid && button.right() < grid.right())
        button.setRight(grid.right());
    return button;
}

QColor MainWindow::gridBackground() { return QColor(240, 240, 240); }

void MainWindow::installGrid(QWidget* grid)
{
    if (!grid || grid == m_grid)
        return;
    if (grid->parentWidget() != this)
        grid->setParent(this);
    grid->setGeometry(gridRect());
    grid->setFont(m_windowFont);
    m_grid = grid;
    m_placeholder->hide();
    // The grid comes after the folder button in the focus order, as it was created after it.
    setTabOrder(m_folderButton, grid);
    m_folderButton->setGeometry(folderButtonRect());
    if (isVisible())
        grid->show();
}

void MainWindow::setGridActions(GridActions actions) { m_actions = std::move(actions); }

void MainWindow::centre() { gui::centreOnScreen(this, m_outer); }

void MainWindow::ONINITFORMA1()
{
    const spreadsheet::VersionPair info = spreadsheet::MYEXCELVERSION();
    const std::optional<std::string> path = spreadsheet::MYEXCELPATH();
    m_infoLine->setText(
        gui::fromUtf8(excelInfoLine(info.label, versionNumberText(info.number), path ? &*path : nullptr)));
    focusGrid();
}

void MainWindow::focusGrid()
{
    if (m_actions.focus)
        m_actions.focus();
    else if (m_grid)
        m_grid->setFocus(Qt::OtherFocusReason);
}

void MainWindow::pressGrid()
{
    if (m_actions.press) {
        m_actions.press();
        return;
    }
    if (!m_grid)
        return;
    // Posted, not sent: the grid handles it once the queue is next pumped, like a typed Enter.
    QCoreApplication::postEvent(m_grid, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier,
                                                      QStringLiteral("\r")));
    m_grid->setFocus(Qt::OtherFocusReason);
}

namespace {
constexpr int kAccessDeniedCode = -5;  // the deletion code of a read-only file
}  // namespace

void MainWindow::chooseFolder()
{
    if (m_actions.busy && m_actions.busy())
        return;
    FolderChoice choice = m_folderChoice;
    if (!choice.resetGrid)
        choice.resetGrid = m_actions.catalogueRebuilt;
    GETFILEXLS(m_session, m_session.tablePath, m_folderBox, this, choice);
    m_folderBox->setCursorPosition(0);
    // A read-only settings file is left as it is and the user told, as the system the program comes from does.
    if (core::isReadOnlyFile(m_session.settingsPath)) {
        gui::stopBox(QString::fromStdString(core::text::semicolonsToLineBreaks(
                         spreadsheet::deletionMessage(m_session.settingsPath, kAccessDeniedCode))),
                     QStringLiteral("Ошибка!"));
        return;
    }
    INIFILEWRITE(m_session, m_build);
}

void MainWindow::showAbout(bool focusGridAfterwards)
{
    about::MSGABOUT(this);
    if (focusGridAfterwards)
        focusGrid();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    gui::Form::moveEvent(event);
    // Laid out for the frame the window manager announced before the window was shown. One that did not
    // announce it tells it once the window is framed, which moves the client area: lay out again then only.
    fitFrame();
}

void MainWindow::fitFrame()
{
    if (!isVisible())
        return;
    const QSize frame = frameGeometry().size() - size();
    // Right after the window is shown the toolkit may not know the frame yet and reports none.
    if (frame == m_frame || frame == QSize(0, 0) || frame.width() < 0 || frame.height() < 0)
        return;
    // W and H are the outer size: the client area is what the frame leaves of it.
    m_frame = frame;
    setFixedSize(m_outer - frame);
    m_layout = layoutMainWindow(m_gridWidth, m_outer.height(), width(), height(), m_screenWidth, m_scale);
    placeControls();
    centre();
}

}  // namespace app::ui
