#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The program always starts: a saved working folder it cannot write into, a hostile working folder (links
# and FIFOs under the test workbooks' names), a planted NUL in the settings, a workbook too large for the
# table, an absurd settings file. And copies of other users and other installs keep to their own files.
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

PROGRAM = sys.argv.pop(1)
NOBODY = 65534
TEST_WORKBOOKS = ["test_00001.xls"] + ["test_000%d.xls" % n for n in range(14, 21)]


def wait_for(predicate, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def read_boxes(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", newline="") as log:
        return [record.lstrip("\n") for record in log.read().split("\f") if record.strip()]


def catalogue_rows(table):
    """(name, size) of the live records, read straight from the dBASE III file."""
    with open(table, "rb") as data:
        raw = data.read()
    count = struct.unpack_from("<I", raw, 4)[0]
    header, length = struct.unpack_from("<HH", raw, 8)
    rows = []
    for n in range(count):
        record = raw[header + n * length:header + (n + 1) * length]
        if record[:1] != b"*":
            rows.append((record[1:36].decode("cp1251").strip(), int(record[36:46].decode("ascii").strip() or 0)))
    return rows


def settings(folder_bytes):
    return b"[Setting]\r\nPATH_DIR=" + folder_bytes + b"\r\n"


class Startup(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tabvert-start-")
        os.chmod(self.root, 0o755)  # other users' copies run from inside it
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=os.path.join(self.root, "home"))
        self.env.pop("XDG_DATA_HOME", None)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.children = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        for path, dirs, _ in os.walk(self.root):
            for name in dirs:
                try:
                    os.chmod(os.path.join(path, name), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.root, ignore_errors=True)

    def install(self, folder, settings_bytes=None):
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        target = os.path.join(folder, "tabvert")
        shutil.copy2(PROGRAM, target)
        if settings_bytes is not None:
            with open(os.path.join(folder, "tabvert.ini"), "wb") as ini:
                ini.write(settings_bytes)
        return os.path.realpath(target)

    def start(self, program, boxes, user=None, home=None):
        env = dict(self.env, TABVERT_BOX_LOG=boxes)
        command = [program]
        if user is not None:
            command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups", "--"] + command
        if home is not None:
            env["HOME"] = home
        child = subprocess.Popen(command, cwd=self.root, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.children.append(child)
        return child

    def started(self, child, index):
        """True once start-up is through (the catalogue's index exists) and the program still runs."""
        done = wait_for(lambda: os.path.exists(index) or child.poll() is not None, 30)
        time.sleep(0.3)
        return done and child.poll() is None

    def test_an_unusable_saved_folder_is_said_once_and_the_program_runs(self):
        plain_file = os.path.join(self.root, "a-file")
        with open(plain_file, "w") as f:
            f.write("x")
        deep = "/" + "/".join(["d" * 200] * 25)  # over the system's 4,096-byte path limit
        cases = [
            ("missing", b"/media/usb/reg", "папка не найдена"),
            ("relative", b"reg", "путь к папке не полный"),
            ("not a folder", plain_file.encode(), "это не папка"),
            ("proc", b"/proc", "в этой папке нельзя создавать файлы"),
            ("name too long", b"/tmp/" + b"n" * 300, "слишком длинный путь"),
            ("path too long", deep.encode(), "слишком длинный путь"),
        ]
        os.makedirs(os.path.join(self.root, "reg"))  # a relative path must not reach it
        for label, folder, reason in cases:
            with self.subTest(label):
                app = os.path.join(self.root, "app-" + label.replace(" ", "-"))
                program = self.install(app, settings(folder))
                boxes = os.path.join(self.root, label + ".log")
                child = self.start(program, boxes)
                self.assertTrue(self.started(child, program + ".cdx"), "the program did not start")
                records = read_boxes(boxes)
                self.assertEqual(len(records), 1, records)
                kind, title, text = records[0].split("\n", 2)
                self.assertEqual((kind, title), ("stop", "Ошибка!"))
                shown = folder.decode()
                if len(shown) > 360:
                    shown = shown[:120]
                self.assertIn("Тестовые книги не записаны в папку: " + shown, text)
                self.assertIn("Причина: " + reason, text)
                self.assertNotIn(".tmp-", text)
                self.assertEqual(catalogue_rows(program + ".dbf"), [])
                self.assertFalse(os.path.exists(os.path.join(app, "ErrorLog.htm")))
                self.assertEqual(os.listdir(os.path.join(self.root, "reg")), [])
                child.kill()
                child.wait()
                # The next start says the same once more and the error log still does not grow.
                child = self.start(program, boxes)
                self.assertTrue(self.started(child, program + ".cdx"))
                self.assertEqual(len(read_boxes(boxes)), 2)
                self.assertFalse(os.path.exists(os.path.join(app, "ErrorLog.htm")))
                child.kill()
                child.wait()

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("setpriv"), "needs root to start a copy as another user")
    def test_a_read_only_saved_folder_is_said_once(self):
        shut = os.path.join(self.root, "shut")
        os.makedirs(shut)
        os.chmod(shut, 0o555)
        home = os.path.join(self.root, "nobody")
        os.makedirs(home)
        os.chown(home, NOBODY, NOBODY)
        app = os.path.join(self.root, "app")
        program = self.install(app, settings(shut.encode()))
        os.chmod(app, 0o777)  # the program folder itself is that user's to write in
        os.chmod(os.path.join(app, "tabvert.ini"), 0o666)
        boxes = os.path.join(home, "boxes.log")
        child = self.start(program, boxes, user=NOBODY, home=home)
        self.assertTrue(self.started(child, program + ".cdx"), "the program did not start")
        records = read_boxes(boxes)
        self.assertEqual(len(records), 1, records)
        self.assertIn("Причина: нет прав на запись в эту папку", records[0])
        self.assertEqual(os.listdir(shut), [])

    @staticmethod
    def find(folder, name):
        return [os.path.join(path, name) for path, _, files in os.walk(folder) if name in files]

    def test_links_and_fifos_in_the_working_folder_are_replaced_not_followed(self):
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        victim = os.path.join(self.root, "victim")
        with open(victim, "w") as f:
            f.write("keep")
        os.symlink(victim, os.path.join(work, "test_00015.xls"))
        os.mkfifo(os.path.join(work, "test_00016.xls"))
        app = os.path.join(self.root, "app")
        program = self.install(app, settings(work.encode()))
        # The program's own files are links to the victim and a FIFO as well.
        os.symlink(victim, program + ".dbf")
        os.mkfifo(program + ".cdx")
        boxes = os.path.join(self.root, "boxes.log")
        child = self.start(program, boxes)
        self.assertTrue(wait_for(lambda: stat.S_ISREG(os.lstat(program + ".cdx").st_mode), 30),
                        "start-up blocked or failed")
        time.sleep(0.3)
        self.assertIsNone(child.poll())
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        with open(os.path.join(work, "test_00001.xls"), "rb") as f:
            first = f.read()
        for name in TEST_WORKBOOKS:
            path = os.path.join(work, name)
            self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode), name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), first, name)
        self.assertTrue(stat.S_ISREG(os.lstat(program + ".dbf").st_mode))
        self.assertEqual(sorted(name for name, _ in catalogue_rows(program + ".dbf")), sorted(TEST_WORKBOOKS))
        self.assertEqual(read_boxes(boxes), [])
        self.assertEqual([n for n in os.listdir(work) if n.startswith(".")], [])  # no temporary left

    def test_a_control_character_in_the_saved_folder_counts_as_no_folder(self):
        victim = os.path.join(self.root, "victim")
        os.makedirs(victim)
        for value in (victim.encode() + b"\0/x", victim.encode() + b"\x01", victim.encode() + b"\x1b[0m"):
            with self.subTest(value=value):
                app = os.path.join(self.root, "app%d" % len(self.children))
                program = self.install(app, settings(value))
                boxes = os.path.join(self.root, "boxes%d.log" % len(self.children))
                child = self.start(program, boxes)
                self.assertTrue(self.started(child, program + ".cdx"))
                self.assertEqual(os.listdir(victim), [])
                self.assertTrue(os.path.exists(os.path.join(app, "test_00001.xls")))  # the program folder
                self.assertEqual(read_boxes(boxes), [])
                child.kill()
                child.wait()

    def test_a_workbook_over_ten_gigabytes_is_listed_with_the_largest_size(self):
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        for name, size in (("big.xls", 10_000_000_000), ("big.csv", 12_345_678_901), ("small.xls", 9)):
            with open(os.path.join(work, name), "wb") as f:
                f.truncate(size)  # sparse: no disk space taken
        app = os.path.join(self.root, "app")
        program = self.install(app, settings(work.encode()))
        boxes = os.path.join(self.root, "boxes.log")
        child = self.start(program, boxes)
        self.assertTrue(self.started(child, program + ".cdx"))
        rows = dict(catalogue_rows(program + ".dbf"))
        self.assertEqual(rows["big.xls"], 9_999_999_999)
        self.assertEqual(rows["small.xls"], 9)
        with open(program + ".dbf", "rb") as data:
            self.assertIn(b"big.csv" + b" " * 28 + b"9999999999", data.read())
        self.assertEqual(read_boxes(boxes), [])
        self.assertFalse(os.path.exists(os.path.join(app, "ErrorLog.htm")))

    def test_an_absurd_settings_file_is_left_unread_and_the_program_starts(self):
        big = 100 * 1024 * 1024
        cases = {
            "blank lines": lambda f: [f.write(b"\r\n" * (1 << 20)) for _ in range(big // (2 << 20))],
            "one long line": lambda f: (f.write(b"[Setting]\r\nPATH_DIR="), f.truncate(big)),
        }
        cases["fifo"] = None
        cases["link to a device"] = "/dev/zero"
        for label, fill in cases.items():
            with self.subTest(label):
                app = os.path.join(self.root, "app-" + label.replace(" ", "-"))
                program = self.install(app)
                if fill is None:
                    os.mkfifo(program + ".ini")  # opened blocking, it would wait for a writer for ever
                elif isinstance(fill, str):
                    os.symlink(fill, program + ".ini")
                else:
                    with open(program + ".ini", "wb") as f:
                        fill(f)
                before = os.stat(program + ".ini")
                child = self.start(program, os.path.join(self.root, label + ".log"))
                self.assertTrue(self.started(child, program + ".cdx"))
                self.assertTrue(os.path.exists(os.path.join(app, "test_00001.xls")))  # the program folder
                after = os.stat(program + ".ini")
                self.assertEqual((after.st_size, after.st_mtime_ns), (before.st_size, before.st_mtime_ns))
                child.kill()
                child.wait()
                os.remove(program + ".ini")

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("setpriv"), "needs root to start a copy as another user")
    def test_other_users_and_other_installs_run_beside_each_other(self):
        home = os.path.join(self.root, "nobody")
        os.makedirs(home)
        os.chown(home, NOBODY, NOBODY)
        work = os.path.join(self.root, "work")
        os.makedirs(work)
        os.chmod(work, 0o777)
        first = self.install(os.path.join(self.root, "one"), settings(work.encode()))
        # A shared program folder: both users may write in it.
        os.chmod(os.path.dirname(first), 0o777)
        mine = self.start(first, os.path.join(self.root, "mine.log"))
        self.assertTrue(self.started(mine, first + ".cdx"))
        table_before = os.stat(first + ".dbf").st_ino
        theirs = self.start(first, os.path.join(home, "theirs.log"), user=NOBODY, home=home)
        found = []
        self.assertTrue(wait_for(lambda: found.extend(self.find(home, "tabvert.cdx")) or found, 30),
                        "the other user's copy was refused or did not finish start-up")
        time.sleep(0.3)
        self.assertIsNone(theirs.poll())
        self.assertEqual(read_boxes(os.path.join(home, "theirs.log")), [])
        # Neither replaced nor deleted the first copy's catalogue.
        self.assertEqual(os.stat(first + ".dbf").st_ino, table_before)
        self.assertTrue(os.path.exists(first + ".cdx"))

        # Two read-only installs of one name, run by one user, each with folders of its own.
        second = self.install(os.path.join(self.root, "two", "bin"), settings(work.encode()))
        third = self.install(os.path.join(self.root, "three", "bin"), settings(work.encode()))
        copies = [self.start(p, os.path.join(home, "%d.log" % n), user=NOBODY, home=home)
                  for n, p in enumerate((second, third))]
        self.assertTrue(wait_for(lambda: len(self.find(home, "tabvert.cdx")) == 3, 30), self.find(home, "tabvert.cdx"))
        time.sleep(0.5)
        for copy in copies:
            self.assertIsNone(copy.poll())
        self.assertEqual(len(self.find(home, "tabvert.cdx")), 3)
        theirs.terminate()
        theirs.wait()
        self.assertIsNone(mine.poll())

    @unittest.skipUnless(desktop.available(), "needs Xvfb, openbox, xdotool and xprop")
    def test_the_window_opens_over_a_missing_folder(self):
        program = self.install(os.path.join(self.root, "app"), settings(b"/media/usb/reg"))
        with desktop.Desktop(1280, 1024) as d:
            env = dict(d.env, TABVERT_BOX_LOG=os.path.join(self.root, "boxes.log"), HOME=self.env["HOME"])
            child = subprocess.Popen([program], cwd=self.root, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            self.children.append(child)
            self.assertIsNotNone(d.find_window("Tabvert / Version 0.2", 60), "the main window never appeared")
            self.assertEqual(len(read_boxes(os.path.join(self.root, "boxes.log"))), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
