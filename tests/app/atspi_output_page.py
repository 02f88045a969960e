#!/usr/bin/python3
"""The output page as a screen reader reads it over AT-SPI.

Starts its own X server (Xvfb), session bus and accessibility bus, then the window with one
generated clip and the accessibility bridge on, moves to the output page through AT-SPI's
own actions (as a screen reader's user would) and checks what is showing there: every
button named, the MP4 format checked, one preset list. Then Convert, and the run's progress
must be announced (value changes of the progress bar, name changes of the percent label).

usage: atspi_output_page.py QUILLET_EXECUTABLE
Exits 0 when every check holds, 1 with the failures listed otherwise.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 60


class Failure(Exception):
    pass


def wait_for(what, probe, seconds=DEADLINE_S, pump=None):
    """Polls probe() until it returns something true or the deadline passes."""
    end = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except Failure:
            raise
        except Exception:  # objects of a page being rebuilt vanish under the reader
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        if pump:
            pump()
        time.sleep(0.05)  # the interval between looks; the deadline above ends the wait


def start_xvfb(work):
    # -noreset: the accessibility bus launcher's short visit would otherwise reset the server,
    # and a window connecting meanwhile would be refused.
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-noreset",
         "-nolisten", "tcp"],
        pass_fds=[write_fd], stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        display = f.readline().strip()
    if not display:
        raise Failure("Xvfb did not start")
    return xvfb, ":" + display


def start_session_bus(env):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                           stdout=subprocess.PIPE, env=env, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise Failure("the session bus did not start")
    return bus, address


def descendants(node, into=lambda n: True):
    """Every showing node under node (itself included), not entering where into() says no."""
    import pyatspi
    out = []
    stack = [node]
    while stack:
        n = stack.pop()
        if n is None:
            continue
        try:
            showing = n.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            continue
        if not showing:
            continue
        out.append(n)
        if into(n):
            stack.extend(n[i] for i in range(n.childCount))
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="quillet-atspi-")
    processes = []
    failures = []
    try:
        for sub in ("home", "config", "state", "data", "cache", "run", "out"):
            os.makedirs(os.path.join(work, sub), mode=0o700)
        clip = os.path.join(work, "clip.avi")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=15:duration=2", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "mp2",
                        "-shortest", clip], check=True)

        xvfb, display = start_xvfb(work)
        processes.append(xvfb)
        env = dict(os.environ)
        for key in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "NO_AT_BRIDGE",
                    "AT_SPI_BUS_ADDRESS", "SESSION_MANAGER"):
            env.pop(key, None)
        env.update({
            "DISPLAY": display,
            "HOME": os.path.join(work, "home"),
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            "XDG_STATE_HOME": os.path.join(work, "state"),
            "XDG_DATA_HOME": os.path.join(work, "data"),
            "XDG_CACHE_HOME": os.path.join(work, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(work, "run"),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            # The promotion's fetch goes nowhere.
            "http_proxy": "http://127.0.0.1:9",
            "https_proxy": "http://127.0.0.1:9",
            "no_proxy": "",
        })
        bus, address = start_session_bus(env)
        processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    env=env, stdout=subprocess.DEVNULL,
                                    stderr=open(os.path.join(work, "at-spi.log"), "w"))
        processes.append(launcher)
        # This process reads the tree as the screen reader would: over the same buses.
        os.environ.update(env)
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        import pyatspi

        app_log = open(os.path.join(work, "quillet.log"), "w")
        quillet = subprocess.Popen([program, clip], env=env, stdout=app_log, stderr=app_log)
        processes.append(quillet)

        desktop = pyatspi.Registry.getDesktop(0)

        def application():
            for i in range(desktop.childCount):
                a = desktop[i]
                if a is not None and a.get_process_id() == quillet.pid:
                    return a
            if quillet.poll() is not None:
                raise Failure("quillet ended with %d" % quillet.returncode)
            return None

        app = wait_for("the window on the accessibility bus", application)

        def not_into_views(n):
            return n.getRole() not in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
                                       pyatspi.ROLE_LIST, pyatspi.ROLE_COMBO_BOX,
                                       pyatspi.ROLE_TREE)

        def showing(role=None, name=None):
            return [n for n in descendants(app, not_into_views)
                    if (role is None or n.getRole() == role) and (name is None or n.name == name)]

        def one(role, name):
            found = showing(role, name)
            return found[0] if found else None

        # The file list with the clip; Next is pressed through its action.
        wait_for("the file list's row",
                 lambda: [t for t in showing(pyatspi.ROLE_TABLE) if t.queryTable().nRows >= 1])
        next_button = wait_for("Next", lambda: one(pyatspi.ROLE_PUSH_BUTTON, "Next"))
        next_button.queryAction().doAction(0)
        wait_for("the output page", lambda: one(pyatspi.ROLE_PUSH_BUTTON, "Convert"))

        # What a screen reader meets on the output page.
        controls = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_RADIO_BUTTON,
                    pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX)
        nodes = showing()
        buttons = [n for n in nodes if n.getRole() in controls]
        nameless = [n for n in buttons if not n.name.strip()]
        if nameless:
            failures.append("%d showing buttons without a name" % len(nameless))
        names = sorted(n.name for n in buttons)
        for expected in ("Minimise", "Close", "Video", "Device", "Audio", "AVI", "MP4", "WMV"):
            if expected not in names:
                failures.append("no showing button named %s (seen: %s)" % (expected, names))
        mp4 = [n for n in buttons if n.name == "MP4"]
        if not mp4 or not mp4[0].getState().contains(pyatspi.STATE_CHECKED):
            failures.append("MP4 is not reported as checked")
        checked = [n.name for n in buttons if n.getRole() == pyatspi.ROLE_RADIO_BUTTON
                   and n.getState().contains(pyatspi.STATE_CHECKED)]
        if sorted(checked) != ["MP4", "Video"]:
            failures.append("checked radio buttons: %s, expected MP4 and Video" % checked)
        # The preset lists are the combo boxes below "Convert to:" (the page's other one
        # chooses the number of simultaneous conversions, 'Auto' or a number).
        lists = [n for n in nodes if n.getRole() == pyatspi.ROLE_COMBO_BOX
                 and not (n.name == "Auto" or n.name.isdigit())]
        described = [n.description for n in lists]
        if described != ["MP4 presets"]:
            failures.append("%d showing preset lists: %s" % (len(lists), described))
        print("output page: %d showing buttons, checked %s, preset lists %s"
              % (len(buttons), checked, described))

        # Convert: the run's progress is announced as it changes.
        heard = []

        def on_event(event):
            try:
                heard.append((event.type, event.source.name, event.source.getRole()))
            except Exception:
                pass

        listener = Atspi.EventListener.new(on_event)
        listener.register("object:property-change:accessible-value")
        listener.register("object:property-change:accessible-name")
        context = GLib.MainContext.default()

        def pump():
            while context.iteration(False):
                pass

        folder = one(pyatspi.ROLE_TEXT, "Output directory:")
        if folder is not None:
            text = folder.queryEditableText()
            text.setTextContents(os.path.join(work, "out"))
        convert = wait_for("Convert", lambda: one(pyatspi.ROLE_PUSH_BUTTON, "Convert"))
        convert.queryAction().doAction(0)
        wait_for("the summary page",
                 lambda: one(pyatspi.ROLE_PUSH_BUTTON, "Finish"), pump=pump)
        pump()
        progress = [h for h in heard if h[0].endswith("accessible-value")
                    and h[2] == pyatspi.ROLE_PROGRESS_BAR]
        percent = [h for h in heard if h[0].endswith("accessible-name") and h[1].endswith("%")]
        print("announced: %d progress values, %d percent texts" % (len(progress), len(percent)))
        if not progress:
            failures.append("no value change of the progress bar was announced")
        if not percent:
            failures.append("no change of the percent label was announced")
        outputs = os.listdir(os.path.join(work, "out"))
        if outputs != ["clip.mp4"]:
            failures.append("outputs: %s" % outputs)
    except Failure as e:
        failures.append(str(e))
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if failures:
            for name in ("quillet.log", "at-spi.log", "xvfb.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    print("---- %s" % name)
                    print(open(path, errors="replace").read()[-4000:])
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
