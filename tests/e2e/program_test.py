#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The whole program as a user drives it on a virtual desktop: start, convert the first test workbook, view
# the result, re-sort, convert again, close.
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

BIN_DIR = sys.argv.pop(1)
CONVERSION_TITLE = "Конвертирую файл XLS в CSV"
MAIN_TITLE = "Tabvert / Version 0.2"


def read_boxes(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", newline="") as log:
        return [record.lstrip("\n") for record in log.read().split("\f") if record.strip()]


def catalogue_rows(table):
    """The catalogue's live records, read straight from the dBASE III file (not through the program's engine)."""
    with open(table, "rb") as data:
        raw = data.read()
    count = struct.unpack_from("<I", raw, 4)[0]
    header, length = struct.unpack_from("<HH", raw, 8)
    fields, offset, at = [], 1, 32
    while raw[at] != 0x0D:
        name = raw[at:at + 11].split(b"\0")[0].decode("ascii").lower()
        fields.append((name, chr(raw[at + 11]), offset, raw[at + 16]))
        offset += raw[at + 16]
        at += 32
    rows = []
    for n in range(count):
        record = raw[header + n * length:header + (n + 1) * length]
        if record[:1] == b"*":
            continue
        row = {}
        for name, kind, start, width in fields:
            text = record[start:start + width].decode("cp1251").strip()
            if kind == "N":
                row[name] = int(float(text)) if text else 0
            elif kind == "L":
                row[name] = text in ("T", "t", "Y", "y")
            else:
                row[name] = text  # characters as they stand, dates as YYYYMMDD
        rows.append(row)
    return rows


@unittest.skipUnless(desktop.available(), "needs Xvfb, openbox, xdotool and xprop")
class WholeProgram(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tabvert-program-")
        self.folder = os.path.join(self.root, "app")
        os.makedirs(self.folder)
        for name in ("tabvert", "tabvert-notepad", "tabvert-sheetview", "tabvert-convert"):
            if os.path.exists(os.path.join(BIN_DIR, name)):
                shutil.copy2(os.path.join(BIN_DIR, name), self.folder)
        self.program = os.path.realpath(os.path.join(self.folder, "tabvert"))
        self.boxes = os.path.join(self.root, "boxes.log")

    def tearDown(self):
        # Notepad windows are detached and outlive the program, as they should; end them here.
        subprocess.run(["pkill", "-f", self.folder], check=False)
        shutil.rmtree(self.root, ignore_errors=True)

    def client_geometry(self, d, window):
        info = d.run("xwininfo", "-id", window)
        values = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    values[key] = int(line.split(":")[1])
        return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])

    def click(self, d, window, x, y, double=False):
        d.activate(window)  # a Notepad placed over it would take the click
        left, top, _, _ = self.client_geometry(d, window)
        d.run("xdotool", "mousemove", "--sync", str(left + x), str(top + y))
        d.run("xdotool", "click", "--repeat", "2" if double else "1", "--delay", "80", "1")

    def answer_result_box(self, d, expected_csv):
        box = d.find_window("Инфо!", 60)
        self.assertIsNotNone(box, "no result box")
        self.assertIn(CONVERSION_TITLE, d.windows().values(), "the conversion window is open under its box")
        record = read_boxes(self.boxes)[-1]
        self.assertIn("Результат конвертирования файла:  " + expected_csv + "  !", record)
        d.key(box, "Return")
        self.assertTrue(d.wait(lambda: CONVERSION_TITLE not in d.windows().values(), 30))
        return record

    def notepads(self, d, csv):
        return [title for title in d.windows().values() if csv in title and title != MAIN_TITLE]

    def test_convert_view_sort_and_close(self):
        with desktop.Desktop(1280, 1024) as d:
            d.env.update(TABVERT_BOX_LOG=self.boxes, TABVERT_BOX_ANSWER="user")
            process = subprocess.Popen([self.program], cwd=self.root, env=d.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                main = d.find_window(MAIN_TITLE, 60)
                self.assertIsNotNone(main, "the main window never appeared")
                workbooks = ["test_00001.xls"] + ["test_000%d.xls" % n for n in range(14, 21)]
                for name in workbooks:
                    self.assertTrue(os.path.exists(os.path.join(self.folder, name)), name)
                rows = catalogue_rows(os.path.join(self.folder, "tabvert.dbf"))
                self.assertEqual(sorted(row["file1"] for row in rows), sorted(workbooks))
                self.assertFalse(any(row["lconv"] or row["file2"] for row in rows))

                # The cursor starts on the workbook name of the first row; three steps right is its marker.
                d.key(main, "Right", "Right", "Right", "Return")
                conversion = d.find_window(CONVERSION_TITLE, 60)
                self.assertTrue(conversion, "no conversion window")
                # Owned by the main window: the window manager keeps it above it, with no taskbar entry of its own.
                self.assertEqual(d.transient_for(conversion), "0x%x" % int(main, 16))
                self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", d.window_types(conversion))
                record = self.answer_result_box(d, "test_00001.csv")
                self.assertIn("Количество записей = 103", record)
                self.assertIn("Сумма по 7-му столбцу = 2 070.50", record)
                self.assertTrue(d.wait(lambda: len(self.notepads(d, "test_00001.csv")) == 1, 30),
                                "Notepad was not started on the result")

                csv = os.path.join(self.folder, "test_00001.csv")
                with open(csv, "rb") as data:
                    lines = data.read().split(b"\r\n")
                self.assertEqual(len(lines), 104)  # 103 records, each ended by CR LF
                self.assertTrue(lines[0].endswith(b";90101013;001;\xd3\xeb\xe8\xf6\xe0 - \xef\xf0\xe8\xec\xe5\xf0;11A;3;95,5"))
                # The row is green now and holds the CSV's name, size and date, committed to the file.
                rows = catalogue_rows(os.path.join(self.folder, "tabvert.dbf"))
                first = [row for row in rows if row["file1"] == "test_00001.xls"][0]
                self.assertEqual(first["file2"], "test_00001.csv")
                self.assertEqual(first["size2"], os.path.getsize(csv))
                self.assertEqual(first["date2"], time.strftime("%Y%m%d", time.localtime(os.path.getmtime(csv))))
                self.assertTrue(first["lconv"])

                # The cursor now stands on the CSV name: Enter there, and the view button, open it again.
                d.key(main, "Return")
                self.assertTrue(d.wait(lambda: len(self.notepads(d, "test_00001.csv")) == 2, 30),
                                "Enter on the CSV column did not open the CSV")
                _, _, width, _ = self.client_geometry(d, main)
                self.click(d, main, width - 96 + 40, 146 + 80 + 15 + 40)  # Button_View
                self.assertTrue(d.wait(lambda: len(self.notepads(d, "test_00001.csv")) == 3, 30),
                                "the view button did not open the CSV")

                # The first double-click on the name heading keeps the order ascending, the second turns it
                # round: test_00020.xls comes first, and the cursor stands in the name column.
                self.click(d, main, 20 + 150, 146 + 17, double=True)
                time.sleep(0.5)
                self.click(d, main, 20 + 150, 146 + 17, double=True)
                time.sleep(0.5)
                d.key(main, "Home", "Right", "Right", "Right", "Return")
                self.assertTrue(d.find_window(CONVERSION_TITLE, 60), "no second conversion")
                self.answer_result_box(d, "test_00020.csv")
                self.assertTrue(os.path.exists(os.path.join(self.folder, "test_00020.csv")))
                # Its Notepad comes up on its own time; let it, so that Alt+F4 reaches the main window.
                self.assertTrue(d.wait(lambda: len(self.notepads(d, "test_00020.csv")) == 1, 30))
                time.sleep(0.5)

                # Alt+F4 goes to the active window; a Notepad that comes up late can take that place, so
                # the close is repeated until the main window has it.
                for _ in range(3):
                    d.key(main, "alt+F4")
                    try:
                        process.wait(10)
                        break
                    except subprocess.TimeoutExpired:
                        pass
                self.assertEqual(process.wait(30), 0)
            finally:
                if process.poll() is None:
                    process.send_signal(signal.SIGKILL)
                    process.wait()
            self.assertFalse(os.path.exists(os.path.join(self.folder, "tabvert.dbf")))
            self.assertFalse(os.path.exists(os.path.join(self.folder, "tabvert.cdx")))

    def test_batch_from_the_context_menu(self):
        with desktop.Desktop(1280, 1024) as d:
            d.env.update(TABVERT_BOX_LOG=self.boxes, TABVERT_BOX_ANSWER="user")
            process = subprocess.Popen([self.program], cwd=self.root, env=d.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                main = d.find_window(MAIN_TITLE, 60)
                self.assertIsNotNone(main, "the main window never appeared")
                # Right-click a data row; the last items are the two batches, "without CSV" the one before last.
                # The menu is a window of its own: wait for it, so that the keys never reach the grid instead.
                def visible():
                    return set(d.run("xdotool", "search", "--onlyvisible", "--name", ".*").split())
                opened = False
                for _ in range(3):
                    d.activate(main)
                    left, top, _, _ = self.client_geometry(d, main)
                    before = visible()
                    d.run("xdotool", "mousemove", "--sync", str(left + 20 + 150), str(top + 146 + 60))
                    d.run("xdotool", "click", "3")
                    if d.wait(lambda: visible() - before, 10):
                        opened = True
                        break
                self.assertTrue(opened, "the context menu did not open")
                time.sleep(0.3)
                d.run("xdotool", "key", "--delay", "120", "Up", "Up", "Return")
                # Eight small registers go by in a fraction of a second: the window may come and go between two
                # looks, so the summary is what is waited for; the window has gone before it.
                summary = d.find_window("Итоги конвертирования", 120)
                self.assertIsNotNone(summary, "no summary box")
                self.assertNotIn(CONVERSION_TITLE, d.windows().values())
                record = read_boxes(self.boxes)[-1]
                for name in ["test_00001.xls"] + ["test_000%d.xls" % n for n in range(14, 21)]:
                    self.assertIn(name + ": Количество записей = 103, Сумма = 2 070.50", record)
                self.assertIn("Всего: файлов = 8, Количество записей = 824, Сумма = 16 564.00", record)
                # No box per file and no Notepad: the summary is the only box.
                self.assertEqual(len(read_boxes(self.boxes)), 1)
                self.assertEqual(self.notepads(d, ".csv"), [])
                d.key(summary, "Return")
                self.assertTrue(d.wait(lambda: CONVERSION_TITLE not in d.windows().values(), 30))
                rows = catalogue_rows(os.path.join(self.folder, "tabvert.dbf"))
                self.assertTrue(all(row["lconv"] and row["file2"] for row in rows), rows)
                for _ in range(3):
                    d.key(main, "alt+F4")
                    try:
                        process.wait(10)
                        break
                    except subprocess.TimeoutExpired:
                        pass
                self.assertEqual(process.wait(30), 0)
            finally:
                if process.poll() is None:
                    process.send_signal(signal.SIGKILL)
                    process.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
