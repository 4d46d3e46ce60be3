"""A round of the desktop program under a window manager: a work folder of its own and
openbox on the display for the round's length, a failure told with the last lines of
the program's output (work/zuzi.log)."""

import os
import shutil
import subprocess
import sys
import tempfile

import x11_windows
from atspi_driver import DriverError
from sample_service import ServiceError


def print_tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            tail = f.read().decode("utf-8", "replace").splitlines()[-lines:]
    except OSError:
        return
    print("--- the last lines of %s:" % os.path.basename(path), file=sys.stderr)
    print("\n".join(tail), file=sys.stderr)


def run_managed_round(prefix, body):
    """Runs body(work) with openbox managing the display; returns the exit status (0 when
    body returned, 1 when it failed)."""
    work = tempfile.mkdtemp(prefix=prefix)
    manager = x11_windows.start_window_manager()
    try:
        body(work)
        return 0
    except (DriverError, ServiceError, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        print_tail(os.path.join(work, "zuzi.log"))
        return 1
    finally:
        manager.terminate()
        shutil.rmtree(work, ignore_errors=True)


START_TIMEOUT = 180
CLOSE_TRIES = 4
CLOSE_WAIT = 15


def title_bar(app, title, timeout=START_TIMEOUT):
    """The X window whose title bar reads exactly title, once there is one."""
    return app.wait_until(lambda: x11_windows.window_titled(title),
                          "a title bar reading %r" % title, timeout)


def close_from_title_bar(app, window, title):
    """Closes a window as its title bar's close box does and waits until it is gone. On a
    loaded machine Qt's X11 back end now and then never sees a WM_DELETE_WINDOW that
    arrives while a WebEngine page is starting up (it reaches neither the window nor Qt's
    event log): like a user whose click did nothing, the round clicks again."""
    for attempt in range(1, CLOSE_TRIES + 1):
        x11_windows.close_like_window_manager(title_bar(app, title))
        try:
            app.window_gone(window, CLOSE_WAIT if attempt < CLOSE_TRIES else 60)
            return
        except DriverError:
            if attempt == CLOSE_TRIES:
                raise
            print("%r still shown after closing it: closing it again" % window.name,
                  file=sys.stderr)


def start_on_sample(desktop, bin_dir, work, service):
    """zuzi with a state of its own (work/gui) pointed at the service, its output in
    work/zuzi.log, the desktop shortcut offer answered "不用再提示". Returns (application,
    main window, environment, state folder)."""
    from sample_service import fresh_environment, write_config
    from zuzi_windows import MAIN_TITLE, SHORTCUT_OFFER
    config = os.path.join(work, "zuzi.json")
    write_config(config, service.origin)
    env, state, _ = fresh_environment(os.path.join(work, "gui"), config)
    log = open(os.path.join(work, "zuzi.log"), "ab")
    app = desktop.start([os.path.join(bin_dir, "zuzi")], env=env, stdout=log, stderr=log,
                        timeout=START_TIMEOUT)
    main = app.window(MAIN_TITLE, START_TIMEOUT)
    offer = app.message_box(SHORTCUT_OFFER, title="询问")
    offer.press("不用再提示")
    app.window_gone(offer)
    return app, main, env, state
