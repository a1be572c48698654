#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A second copy started from the same path is refused without touching a file; a copy elsewhere runs; a killed
# copy leaves no lock behind. A table operation that fails at start-up ends in the error log and a non-zero exit.
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = sys.argv.pop(1)


def lock_held(path, uid=None):
    # The program's lock is its user's own: the user id, then the path.
    name = "@tabvert:%d:" % (os.getuid() if uid is None else uid) + path.replace("/", "_")
    with open("/proc/net/unix") as table:
        return any(line.rstrip().endswith(name) for line in table)


def wait_for(predicate, seconds=30):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def snapshot(folder):
    # Folders too: a file created and removed again still changes its folder's time.
    result = {}
    for root, _, files in os.walk(folder):
        result[root] = os.stat(root).st_mtime_ns
        for name in files:
            full = os.path.join(root, name)
            st = os.stat(full)
            result[full] = (st.st_size, st.st_mtime_ns)
    return result


class SecondCopy(unittest.TestCase):
    maxDiff = None
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="tabvert-e2e-")
        self.logs = tempfile.mkdtemp(prefix="tabvert-e2e-logs-")
        self.env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=self.root)
        self.children = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.logs, ignore_errors=True)

    def install(self, folder):
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "tabvert")
        shutil.copy2(PROGRAM, target)
        return os.path.realpath(target)

    def start(self, program, **extra):
        child = subprocess.Popen([program], cwd=os.path.dirname(program), env=dict(self.env, **extra),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(child)
        return child

    def test_second_copy_is_refused_and_touches_nothing(self):
        program = self.install(os.path.join(self.root, "one"))
        first = self.start(program)
        self.assertTrue(wait_for(lambda: lock_held(program)), "first copy never took its lock")
        # The open catalogue has its index beside it once start-up is done.
        self.assertTrue(wait_for(lambda: os.path.exists(program + ".cdx")), "first copy never finished start-up")
        time.sleep(0.5)
        before = snapshot(self.root)
        log = os.path.join(self.logs, "boxes.log")
        second = self.start(program, TABVERT_BOX_LOG=log)
        self.assertEqual(second.wait(timeout=60), 0)
        with open(log, encoding="utf-8", newline="") as boxes:
            record = boxes.read()
        self.assertEqual(record, "stop\nStop\nПопытка запуска второй копии программы:\r\n" + program +
                         "\r\nОтказано в запуске.\r\nПрограмма уже запущена\f\n")
        self.assertEqual(before, snapshot(self.root))
        self.assertIsNone(first.poll(), "the first copy must keep running")

        elsewhere = self.install(os.path.join(self.root, "two"))
        beside = self.start(elsewhere)
        self.assertTrue(wait_for(lambda: lock_held(elsewhere)))
        time.sleep(0.5)
        self.assertIsNone(beside.poll(), "a copy in another folder runs beside the first")

        first.kill()
        first.wait()
        self.assertFalse(lock_held(program), "a killed copy leaves no lock behind")

    def test_failing_table_operation_is_logged_and_ends_the_program(self):
        program = self.install(os.path.join(self.root, "one"))
        folder = os.path.dirname(program)
        os.mkdir(program + ".dbf")  # the table cannot be created where a folder stands
        log = os.path.join(self.logs, "boxes.log")
        child = self.start(program, TABVERT_BOX_LOG=log)
        self.assertNotEqual(child.wait(timeout=60), 0)
        with open(log, encoding="utf-8", newline="") as boxes:
            record = boxes.read()
        self.assertTrue(record.startswith("stop\nProgram Error\ncannot create the table " + program + ".dbf"), record)
        with open(os.path.join(folder, "ErrorLog.htm"), encoding="utf-8") as report:
            html = report.read()
        self.assertIn("<b>Error:</b> cannot create the table " + program + ".dbf", html)
        self.assertIn("dbf::Table::create", html)
        self.assertFalse(os.path.exists(program + ".cdx"))
        self.assertFalse(lock_held(program))


if __name__ == "__main__":
    unittest.main(verbosity=2)
