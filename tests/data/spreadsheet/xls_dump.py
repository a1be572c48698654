# SPDX-License-Identifier: MIT
# Dumps what python3-xlrd and olefile see in an .xls, one fact per line, for the tests to compare.
# Usage: xls_dump.py BOOK.xls
import sys

import olefile
import xlrd


def number(v):
    return repr(float(v))


def main(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    print("biff", book.biff_version)
    print("codepage", book.codepage)
    print("datemode", book.datemode)
    print("sheets", "|".join(book.sheet_names()))
    for s in book.sheets():
        print("sheet", s.name, s.nrows, s.ncols)
        for lo_r, hi_r, lo_c, hi_c in sorted(s.merged_cells):
            print("merge", lo_r, hi_r - 1, lo_c, hi_c - 1)
        for r in range(s.nrows):
            for c in range(s.ncols):
                cell = s.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                xf = book.xf_list[cell.xf_index]
                font = book.font_list[xf.font_index]
                fmt = book.format_map[xf.format_key].format_str
                b = xf.border
                kind = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number", xlrd.XL_CELL_DATE: "date",
                        xlrd.XL_CELL_BOOLEAN: "bool", xlrd.XL_CELL_ERROR: "error",
                        xlrd.XL_CELL_BLANK: "blank"}[cell.ctype]
                if cell.ctype in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                    value = number(cell.value)
                elif cell.ctype == xlrd.XL_CELL_TEXT:
                    value = cell.value.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
                else:
                    value = str(cell.value)
                print("cell %d %d %s %s|fmt=%s|font=%s,%d,%d,%d|border=%d%d%d%d|h=%d" % (
                    r, c, kind, value, fmt, font.name, font.height, font.bold, font.italic,
                    b.left_line_style, b.right_line_style, b.top_line_style, b.bottom_line_style,
                    xf.alignment.hor_align))
    ole = olefile.OleFileIO(path)
    print("streams", "|".join("/".join(e) for e in sorted(ole.listdir())))
    meta = ole.get_metadata()
    cp = meta.codepage & 0xFFFF if meta.codepage is not None else 0
    enc = {65001: "utf-8", 1251: "cp1251", 1252: "cp1252"}.get(cp, "latin-1")
    def text(b):
        return b.decode(enc) if isinstance(b, bytes) else ("" if b is None else str(b))
    print("codepage-props", cp)
    print("title", text(meta.title))
    print("subject", text(meta.subject))


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", newline="\n")
    main(sys.argv[1])
