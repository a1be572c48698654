#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Pictures of the main window as users see it, on a virtual desktop with a window manager, for each screen
# the program is laid out for: the screen's pixels and its scale (Qt's QT_SCALE_FACTOR, as a desktop's
# fractional scaling gives it).
# With --boxes, also the about box, the grid's fonts report and a running conversion.
# Usage: screen_shots.py [--boxes] BIN_DIR OUTPUT_FOLDER [WIDTHxHEIGHT@SCALE ...]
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


def client_origin(d, window):
    values = {}
    for line in d.run("xwininfo", "-id", window).splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Absolute upper-left X", "Absolute upper-left Y"):
            values[key] = int(value)
    return values["Absolute upper-left X"], values["Absolute upper-left Y"]


def click(d, window, x, y, button="1"):
    left, top = client_origin(d, window)
    d.run("xdotool", "mousemove", "--sync", str(left + x), str(top + y))
    d.run("xdotool", "click", button)


def shoot_boxes(d, main, output, name, scale):
    """The about box (a click on the logo), the fonts report (the grid's context menu) and a conversion."""
    s = float(scale)
    click(d, main, int(68 * s), int(50 * s))
    box = d.find_window("About", 20)
    if box:
        time.sleep(0.5)
        d.screenshot(os.path.join(output, "about_%s.png" % name))
        d.key(box, "Return")
    time.sleep(0.5)
    click(d, main, int(70 * s), int(300 * s), "3")  # on a name cell: the cursor stays in that column
    time.sleep(0.5)
    d.run("xdotool", "key", "Down", "Down", "Down", "Return")
    box = d.find_window("Фонты таблицы", 20)
    if box:
        time.sleep(0.5)
        d.screenshot(os.path.join(output, "fonts_%s.png" % name))
        d.key(box, "Return")
    time.sleep(0.5)
    d.key(main, "Home", "Right", "Right", "Right", "Return")
    if d.find_window("Конвертирую файл XLS в CSV", 30):
        box = d.find_window("Инфо!", 60)
        time.sleep(0.5)
        d.screenshot(os.path.join(output, "conversion_%s.png" % name))
        if box:
            d.key(box, "Return")


def shoot(bin_dir, output, screen, boxes=False):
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
            d.env.update(QT_SCALE_FACTOR=scale, TABVERT_BOX_LOG=os.path.join(root, "boxes.log"),
                         TABVERT_BOX_ANSWER="user")
            process = subprocess.Popen([os.path.join(folder, "tabvert")], cwd=root, env=d.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                main = d.find_window(MAIN_TITLE, 60)
                if not main:
                    print(screen, "no main window")
                    return
                time.sleep(1.5)
                name = screen.replace("@", "_at_")
                picture = os.path.join(output, "main_%s.png" % name)
                d.screenshot(picture)
                values = {}
                for line in d.run("xwininfo", "-id", main).splitlines():
                    key, _, value = line.strip().partition(":")
                    if key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                        values[key] = value.strip()
                print("%-14s client area %sx%s at %s,%s (screen pixels)  %s" % (
                    screen, values.get("Width"), values.get("Height"), values.get("Absolute upper-left X"),
                    values.get("Absolute upper-left Y"), picture))
                if boxes:
                    shoot_boxes(d, main, output, name, scale)
            finally:
                process.terminate()
                process.wait(10)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    arguments = sys.argv[1:]
    boxes = "--boxes" in arguments
    arguments = [a for a in arguments if a != "--boxes"]
    bin_dir, output = arguments[0], arguments[1]
    os.makedirs(output, exist_ok=True)
    for screen in arguments[2:] or SCREENS:
        shoot(bin_dir, output, screen, boxes)


if __name__ == "__main__":
    main()
