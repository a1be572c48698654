// SPDX-License-Identifier: MIT
// The main window "Forma_1": green header with logo and three lines, folder box and button, the file grid,
// four icon buttons and the footer; fixed size from the window font's text widths and the screen.
#pragma once

#include "app/build_info.h"
#include "app/main_window_layout.h"
#include "app/session.h"
#include "app/ui/folder_choice.h"
#include "gui/form.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRect>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {
class IconButton;
class ImageView;
}  // namespace gui

namespace app::ui {

class MainWindow : public gui::Form {
    Q_OBJECT
public:
    // Builds the file grid while the window is being defined, after the folder button and before the icon
    // buttons: a child of `window` at `rect` with cell background `background`. Returns it, or nullptr to keep
    // the plain placeholder.
    using GridFactory = std::function<QWidget*(MainWindow& window, const QRect& rect, const QColor& background)>;

    // What the window asks of the grid; each defaults to plain widget behaviour on the installed grid.
    struct GridActions {
        std::function<void()> press;             // the convert and view buttons: an Enter for the grid, then focus
        std::function<void()> focus;             // TBLFOCUS: the grid takes the keyboard focus
        std::function<void()> changeTable;       // CHANGETABLE after the init handler: the button states
        std::function<void()> catalogueRebuilt;  // after a folder change: Reset, Refresh, name column current
        std::function<bool()> busy;              // true while a conversion runs: no folder change then
    };

    // `fontPoints` is the window font's size F (MODESIZEFONT); the face is "Tahona". Builds every control; the
    // window is not shown and not yet centred (centre(), then activate()).
    MainWindow(Session& session, const BuildTexts& build, int fontPoints, const GridFactory& gridFactory = {});
    ~MainWindow() override;

    // The init handler's first part: the Excel information line, then the grid's focus.
    void ONINITFORMA1();

    // Centres the window, by its outer size, horizontally on the screen and vertically in the work area.
    void centre();

    // The grid: where it goes and what it shows, and putting it in place of the placeholder (the window takes
    // it as a child; the folder button is widened to the grid's right edge).
    QRect gridRect() const;
    static QColor gridBackground();
    QWidget* grid() const { return m_grid; }
    void installGrid(QWidget* grid);

    void setGridActions(GridActions actions);
    FolderChoice& folderChoice() { return m_folderChoice; }

    const MainWindowLayout& layout() const { return m_layout; }
    int outerWidth() const { return m_outer.width(); }    // W
    int outerHeight() const { return m_outer.height(); }  // H
    const QFont& windowFont() const { return m_windowFont; }
    // The factor every measure of the layout was multiplied by to fit the screen (1 where it fits as stated).
    double scale() const { return m_scale; }

    QLabel* infoLine() const { return m_infoLine; }         // Label_3
    QLineEdit* folderBox() const { return m_folderBox; }    // TextBox_1
    QPushButton* folderButton() const { return m_folderButton; }  // Button_1
    gui::IconButton* convertButton() const { return m_convert; }  // Button_Conv
    gui::IconButton* viewButton() const { return m_view; }        // Button_View
    gui::IconButton* helpButton() const { return m_help; }        // Button_Help
    gui::IconButton* exitButton() const { return m_exit; }        // Button_Exit

    // The buttons' actions.
    // Button_1: GETFILEXLS, then INIFILEWRITE, always; ignored while a conversion runs, which writes into the
    // catalogue that a folder change would rebuild under it.
    void chooseFolder();
    void pressGrid();             // Button_Conv, Button_View
    void showAbout(bool focusGridAfterwards);  // Button_Help (true), the logo (false)

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    void buildControls(const GridFactory& gridFactory);
    void placeControls();
    QRect folderButtonRect() const;
    void fitFrame();
    void fitTitle();
    std::string numeroSample() const;
    QLabel* addLabel(const char* name, const QString& text, const QFont& font, QColor background, QColor foreground);
    void focusGrid();

    Session& m_session;
    BuildTexts m_build;
    QFont m_windowFont;
    int m_fontPoints;
    int m_screenWidth;
    int m_gridWidth = 0;
    double m_scale = 1.0;
    QSize m_outer;
    QSize m_frame;  // outer size less client size, as the window system reports it once shown
    MainWindowLayout m_layout;
    GridActions m_actions;
    FolderChoice m_folderChoice;

    QLabel* m_header = nullptr;
    gui::ImageView* m_logo = nullptr;
    QLabel* m_toolkitLine = nullptr;
    QLabel* m_titleLine = nullptr;
    QLabel* m_infoLine = nullptr;
    QLineEdit* m_folderBox = nullptr;
    QPushButton* m_folderButton = nullptr;
    QPointer<QWidget> m_grid;
    QWidget* m_placeholder = nullptr;
    gui::IconButton* m_convert = nullptr;
    gui::IconButton* m_view = nullptr;
    gui::IconButton* m_help = nullptr;
    gui::IconButton* m_exit = nullptr;
    QLabel* m_footer = nullptr;
};

}  // namespace app::ui
