// SPDX-License-Identifier: MIT
// The floor of the program's normal first start: the least a Qt Widgets program does to put a window on the
// screen. A QApplication and one shown, empty QWidget that ends the process once it has been painted, the
// same way TABVERT_EXIT_AFTER_PAINT=1 ends the program (see startup_small.sh).
// With --text the window holds one line of text in a label, which is what it takes to load the system's fonts.
// usage: minimal_window [--text] [WIDTH HEIGHT]
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstring>

#include <cstdlib>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (!m_painted) {
            m_painted = true;
            // As the program's hook does: the paint finishes, the event loop turns once, the process ends.
            QTimer::singleShot(0, [] { std::_Exit(0); });
        }
    }

private:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Window window;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Tabvert: \u0444\u0430\u0439\u043b\u044b XLS"), &window));
        first = 2;
    }
    int width = 640, height = 480;
    if (argc == first + 2) {
        width = std::atoi(argv[first]);
        height = std::atoi(argv[first + 1]);
    }
    window.resize(width, height);
    window.show();
    return QApplication::exec();
}
