// SPDX-License-Identifier: MIT
// The grid's context menu and its diagnostic reports: window, screen, fonts, super-headers, sizes, column widths.
#pragma once

#include "gui/browse/browse.h"

#include <QString>

#include <functional>
#include <vector>

namespace table {

class FileGrid;

// A font as the toolkit describes it: name, point size, bold, italic, underline, strikeout, angle.
struct FontRecord {
    QString name;
    int size = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeout = false;
    int angle = 0;
};

// The toolkit's default font: the system's general font, at least 9 points.
QString defaultFontName();
int defaultFontSize();

// {"name", size, .F., .F., .F., .F., angle}
QString fontRecordText(const FontRecord& record);

// The fonts of the grid's first column: cells, header, footer, editing. The grid's own font is no named font
// of the toolkit, so each is described as the toolkit's default font; always four records.
std::vector<FontRecord> LOADTBRWFONTS(const gui::browse::Browse& grid);

// The report texts (CR LF line breaks) and the boxes that show them, titled as each says.
QString tableInfoFontText(const QString& heading, const std::vector<FontRecord>& records);
QString tableInfoSuperHeaderText(const gui::browse::Browse& grid);
QString tableInfoSizeText(const gui::browse::Browse& grid);
QString tableInfoCellText(const gui::browse::Browse& grid);
void TABLEINFOFONT(const QString& heading, const std::vector<FontRecord>& records);  // "Фонты таблицы"
void TABLEINFOSUPERHEADER(gui::browse::Browse& grid);  // "Info: superhider table" + alias
void TABLEINFOSIZE(gui::browse::Browse& grid);         // "Info: dimensions in the table " + alias
void TABLEINFOCELL(gui::browse::Browse& grid);         // "Info: table columns width " + alias

// Builds the grid's right-click menu (window, screen and font captions fixed now; the reports read the grid
// when chosen). The last item shows the open-table report of the catalogue.
void MYCREATETABLEMENU(FileGrid& grid);

}  // namespace table
