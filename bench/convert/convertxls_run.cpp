// SPDX-License-Identifier: MIT
// convert_window_run WORKBOOK: one whole conversion through CONVERTXLS, headless, the boxes answered at once and
// Notepad not started; prints the wall time. Compared with `tabvert-convert --register WORKBOOK` by
// compare_window_cli.sh. convert_window_run --batch FOLDER: the folder's workbooks as the catalogue lists
// them, one batch through CONVERTBATCH (batch_folder.sh); --make-register PATH writes the test workbook.
#include "catalogue/scan.h"
#include "convert/ui/convert_ui.h"
#include "core/text/date.h"
#include "core/text/environment.h"
#include "gui/recording_presenter.h"
#include "spreadsheet/spreadsheet.h"

#include <QApplication>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const bool batch = argc == 3 && std::string(argv[1]) == "--batch";
    if (argc == 3 && std::string(argv[1]) == "--make-register") {
        // The program's own test workbook, the seed of a folder of registers.
        struct Quiet : core::Reporter {
            void stop(std::string_view, std::string_view) override {}
            void info(std::string_view, std::string_view) override {}
        } quiet;
        return spreadsheet::MYCREATENEWXLS(std::filesystem::absolute(argv[2]), quiet) ? 0 : 1;
    }
    if (argc != 2 && !batch) {
        std::fprintf(stderr, "usage: convert_window_run WORKBOOK | --batch FOLDER\n");
        return 1;
    }
    QApplication application(argc, argv);
    core::text::environment().dateEpoch = core::text::currentYear() - 50;
    gui::RecordingPresenter boxes;
    convert::ui::setProgramStarter([](const std::filesystem::path&, const std::vector<std::string>&) { return true; });
    QWidget owner;
    owner.setObjectName(QStringLiteral("Forma_1"));
    owner.show();

    if (batch) {
        const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> names;
        const catalogue::detail::FolderScan scan = catalogue::detail::scanFolder(folder);
        for (const auto& found : scan.rows)
            names.push_back(std::string(found.name));
        std::size_t converted = 0;
        convert::ui::CONVERTBATCH(names, folder, &owner, [&](const convert::ui::BatchItem& item) {
            converted += item.outcome.result ? 1 : 0;
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("CONVERTBATCH %.3f s, %zu of %zu converted, %zu boxes\n", seconds, converted, names.size(),
                    boxes.boxes.size());
        return converted == names.size() ? 0 : 1;
    }
    const std::filesystem::path workbook = std::filesystem::absolute(argv[1]);
    const auto start = std::chrono::steady_clock::now();
    auto result = convert::ui::CONVERTXLS(workbook.filename().string(), workbook.parent_path(), &owner);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("CONVERTXLS %.3f s, %zu boxes, result %s\n", seconds, boxes.boxes.size(), result ? "yes" : "none");
    for (const gui::ShownBox& box : boxes.boxes)
        std::printf("%s\n", box.text.toUtf8().constData());
    return result ? 0 : 1;
}
