// SPDX-License-Identifier: MIT
// convert_window_run WORKBOOK: one whole conversion through CONVERTXLS, headless, the boxes answered at once and
// Notepad not started; prints the wall time. Compared with `tabvert-convert --register WORKBOOK` by
// compare_window_cli.sh.
#include "convert/ui/convert_ui.h"
#include "core/text/date.h"
#include "core/text/environment.h"
#include "gui/recording_presenter.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: convert_window_run WORKBOOK\n");
        return 1;
    }
    QApplication application(argc, argv);
    core::text::environment().dateEpoch = core::text::currentYear() - 50;
    gui::RecordingPresenter boxes;
    convert::ui::setProgramStarter([](const std::filesystem::path&, const std::vector<std::string>&) { return true; });
    QWidget owner;
    owner.setObjectName(QStringLiteral("Forma_1"));
    owner.show();

    const std::filesystem::path workbook = std::filesystem::absolute(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    auto result = convert::ui::CONVERTXLS(workbook.filename().string(), workbook.parent_path(), &owner);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("CONVERTXLS %.3f s, %zu boxes, result %s\n", seconds, boxes.boxes.size(), result ? "yes" : "none");
    for (const gui::ShownBox& box : boxes.boxes)
        std::printf("%s\n", box.text.toUtf8().constData());
    return result ? 0 : 1;
}
