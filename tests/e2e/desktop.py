# SPDX-License-Identifier: MIT
# A virtual desktop for end-to-end tests: Xvfb with a window manager, windows found by their titles.
import os
import select
import shutil
import subprocess
import tempfile
import time


def available():
    return all(shutil.which(tool) for tool in ("Xvfb", "openbox", "xdotool", "xprop"))


class Desktop:
    def __init__(self, width=1280, height=1024):
        self.size = (width, height)
        self.processes = []
        self.display = None

    def __enter__(self):
        self.runtime = tempfile.mkdtemp(prefix="tabvert-xdg-")
        os.chmod(self.runtime, 0o700)
        # The server picks a free display itself and names it on a pipe: choosing a number here raced with
        # tests starting beside this one (two servers on one number, the loser taking the winner's socket).
        reader, writer = os.pipe()
        server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0",
                                   f"{self.size[0]}x{self.size[1]}x24", "-nolisten", "tcp", "-dpi", "96"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(writer,))
        os.close(writer)
        self.processes.append(server)
        number = b""
        deadline = time.time() + 30
        while not number.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([reader], [], [], 0.5)
            if ready:
                chunk = os.read(reader, 32)
                if not chunk:
                    break
                number += chunk
        os.close(reader)
        if not number.strip().isdigit() or server.poll() is not None:
            self.__exit__(None, None, None)
            raise RuntimeError("no virtual display could be started")
        self.display = ":" + number.strip().decode()
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(wm)
        self._wait(lambda: self._root_property("_NET_SUPPORTING_WM_CHECK") is not None, 10)
        return self

    def __exit__(self, *exc):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(self.runtime, ignore_errors=True)

    @staticmethod
    def _wait(predicate, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if predicate():
                return True
            time.sleep(0.05)
        return False

    def wait(self, predicate, seconds=30):
        return self._wait(predicate, seconds)

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True).stdout

    def _root_property(self, name):
        out = self.run("xprop", "-root", name)
        return None if "not found" in out or "no such atom" in out or not out.strip() else out

    def windows(self):
        """Top-level client windows as {id: title}; titles from _NET_WM_NAME, which keeps Cyrillic intact."""
        out = self._root_property("_NET_CLIENT_LIST") or ""
        ids = [part.strip() for part in out.split("#")[-1].split(",")] if "#" in out else []
        result = {}
        for window in ids:
            if not window:
                continue
            prop = self.run("xprop", "-id", window, "_NET_WM_NAME")
            title = prop.split("=", 1)[1].strip().strip('"') if "=" in prop else ""
            result[window] = title.encode("latin-1", "backslashreplace").decode("unicode_escape").encode(
                "latin-1", "ignore").decode("utf-8", "replace") if "\\" in title else title
        return result

    def find_window(self, title, seconds=30):
        found = []
        def look():
            for window, name in self.windows().items():
                if name == title:
                    found.append(window)
                    return True
            return False
        return found[0] if self.wait(look, seconds) else None

    def transient_for(self, window):
        """The window `window` is transient for (its owner), as an id in the form _NET_CLIENT_LIST gives, or None."""
        out = self.run("xprop", "-id", window, "WM_TRANSIENT_FOR")
        if "window id #" not in out:
            return None
        return "0x%x" % int(out.split("window id #")[1].split()[0], 16)

    def window_types(self, window):
        out = self.run("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")
        return [part.strip() for part in out.split("=", 1)[1].split(",")] if "=" in out else []

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", window)

    def key(self, window, *keys):
        self.activate(window)
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def screenshot(self, path):
        self.run("import", "-window", "root", path)
