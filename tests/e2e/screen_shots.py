#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Pictures of the main window as users see it, on a virtual desktop with a window manager, for each screen
# the program is laid out for: the screen's pixels and its scale (Qt's QT_SCALE_FACTOR, as a desktop's
# fractional scaling gives it).
# Usage: screen_shots.py BIN_DIR OUTPUT_FOLDER [WIDTHxHEIGHT@SCALE ...]
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

MAIN_TITLE = "Tabvert / Version 0.2"
SCREENS = ["800x600@1", "1366x768@1", "1366x768@1.25", "1366x768@1.5", "1920x1080@1.5"]


def shoot(bin_dir, output, screen):
    size, scale = screen.split("@")
    width, height = (int(n) for n in size.split("x"))
    root = tempfile.mkdtemp(prefix="tabvert-shot-")
    try:
        folder = os.path.join(root, "app")
        os.makedirs(folder)
        for name in ("tabvert", "tabvert-notepad", "tabvert-sheetview", "tabvert-convert"):
            if os.path.exists(os.path.join(bin_dir, name)):
                shutil.copy2(os.path.join(bin_dir, name), folder)
        with desktop.Desktop(width, height) as d:
            d.env.update(QT_SCALE_FACTOR=scale, TABVERT_BOX_LOG=os.path.join(root, "boxes.log"))
            process = subprocess.Popen([os.path.join(folder, "tabvert")], cwd=root, env=d.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                main = d.find_window(MAIN_TITLE, 60)
                if not main:
                    print(screen, "no main window")
                    return
                time.sleep(1.5)
                picture = os.path.join(output, "main_%s.png" % screen.replace("@", "_at_"))
                d.screenshot(picture)
                print(picture)
            finally:
                process.terminate()
                process.wait(10)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    bin_dir, output = sys.argv[1], sys.argv[2]
    os.makedirs(output, exist_ok=True)
    for screen in sys.argv[3:] or SCREENS:
        shoot(bin_dir, output, screen)


if __name__ == "__main__":
    main()
