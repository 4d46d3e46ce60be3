#!/usr/bin/python3
"""The main window grows and remembers, on the real program under Xvfb with a window
manager (openbox), driven from outside the process through the accessibility bus and
the X server:

the sample's items listed; Tab from the list reaching the buttons and F10 opening the
menus; the window resized and moved as a window manager does it, the
list growing with it; the title column widened by dragging its header's edge; a package
chosen in the check's open dialog from a folder of its own; the window closed from its
title bar. The next start has the same size, the same place (within the frame the window
manager draws), the same column width, and the open dialog starts in that folder. Then
maximised, closed, started again: maximised. Last, a place on no screen written into
window.ini: the next start shows the window on the screen.

    /usr/bin/python3 tests/gui/window_memory_round_test.py [--bin-dir build/bin] [--shots DIR]

--shots keeps screenshots of the resized and the maximised window in DIR.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

import atspi_driver  # noqa: E402
import x11_windows  # noqa: E402
from atspi_driver import DriverError  # noqa: E402
from managed_round import run_managed_round  # noqa: E402
from sample_service import SampleService, fresh_environment, write_config  # noqa: E402
from zuzi_windows import ITEM_LIST_ROLES, MAIN_TITLE, SHORTCUT_OFFER  # noqa: E402

PROMPT = "输入宝贝地址，一行一个："
START_TIMEOUT = 180
OPEN_TITLE = "选择淘宝数据包(CSV)"
SIZE = (1100, 820)
PLACE = (120, 70)
WIDER = 80
SCREEN = (1280, 1024)  # the session's display


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=30,
                   stdout=subprocess.DEVNULL)


def start(desktop, bin_dir, env, work):
    log = open(os.path.join(work, "zuzi.log"), "ab")
    app = desktop.start([os.path.join(bin_dir, "zuzi")], env=env, stdout=log, stderr=log,
                        timeout=START_TIMEOUT)
    main = app.window(MAIN_TITLE, START_TIMEOUT)
    bar = app.wait_until(lambda: x11_windows.window_titled(MAIN_TITLE),
                         "the main window's title bar", START_TIMEOUT)
    return app, main, bar


def close_main(app, bar):
    """Closes the main window from its title bar: with no job the program ends. A click
    that a loaded machine loses is repeated, as a user repeats it."""
    for attempt in range(4):
        x11_windows.close_like_window_manager(bar)
        try:
            status = app.wait_for_exit(15 if attempt < 3 else 60)
            break
        except DriverError:
            if attempt == 3:
                raise
            print("the main window still shown after closing it: closing it again",
                  file=sys.stderr)
    if status != 0:
        raise DriverError("the program ended with %s when its window was closed" % status)


def maximize(app, bar):
    """Maximises the window as its title bar's button does; a request that a loaded
    machine loses is repeated, as a user repeats a click."""
    for attempt in range(4):
        x11_windows.maximize(bar)
        try:
            app.wait_until(lambda: x11_windows.is_maximized(bar), "the window maximised",
                           15 if attempt < 3 else 60)
            return
        except DriverError:
            if attempt == 3:
                raise
            print("the window not maximised: asking again", file=sys.stderr)


def header_width(main):
    """The title column's width as the list's first column header shows it."""
    headers = [n for n in main.all(("column header", "table column header"))
               if n.name == "宝贝标题"]
    if not headers:
        raise DriverError("no column header 宝贝标题:\n%s" % main.describe())
    return headers[0].extents()[2]


def load_items(app, main, addresses):
    main.press("添加宝贝")
    dialog = app.window("添加宝贝")
    dialog.find("text", PROMPT).set_text(addresses)
    dialog.press("添加到宝贝列表")
    app.window_gone(dialog, START_TIMEOUT)
    item_list = main.find(ITEM_LIST_ROLES)
    return app.wait_until(lambda: len(item_list.table_rows()), "rows in the list")


def folder_shown(app, folder):
    """Opens the check's dialog and tells whether it starts in folder; closes it."""
    dialog = app.window(OPEN_TITLE)
    found = any(folder == n.name or folder == n.text() for n in dialog.all(showing_only=False))
    outline = dialog.describe()
    dialog.find("push button", "取消").press()
    app.window_gone(dialog)
    return found, outline


def round_trip(desktop, bin_dir, work, shots):
    sample = os.path.join(SOURCE_DIR, "service", "sample")
    with open(os.path.join(sample, "items.txt"), encoding="utf-8") as f:
        addresses = f.read()
    service = SampleService(os.path.join(bin_dir, "zuzi-service"), sample,
                            os.path.join(work, "service.log"))
    try:
        config = os.path.join(work, "zuzi.json")
        write_config(config, service.origin)
        env, state, _ = fresh_environment(os.path.join(work, "gui"), config)
        app, main, bar = start(desktop, bin_dir, env, work)
        offer = app.message_box(SHORTCUT_OFFER, title="询问")
        offer.press("不用再提示")
        app.window_gone(offer)
        rows = load_items(app, main, addresses)

        # The keyboard: from a row of the list, Tab reaches the first button; F10 opens
        # the menu bar, whose second entry is the about box.
        first_row = main.find(ITEM_LIST_ROLES).cell(0, 0)
        cx, cy, cw, ch = first_row.extents()
        xdotool("mousemove", cx + cw // 2, cy + ch // 2, "click", 1)
        xdotool("key", "Tab")
        add_button = main.button("添加宝贝")
        focused = atspi_driver._pyatspi().STATE_FOCUSED
        app.wait_until(lambda: add_button.acc.getState().contains(focused),
                       "Tab from the list to reach 添加宝贝")
        xdotool("key", "F10", "Right", "Return")
        about = app.message_box(title="关于")
        about.press("确定")
        app.window_gone(about)

        # Resized and moved as a window manager does it: the list takes the room.
        item_list = main.find(ITEM_LIST_ROLES)
        _, _, list_w, list_h = item_list.extents()
        client_w, client_h = x11_windows.geometry(bar)[2:]
        xdotool("windowsize", bar, *SIZE)
        xdotool("windowmove", bar, *PLACE)
        grown_w = list_w + SIZE[0] - client_w
        grown_h = list_h + (SIZE[1] - client_h) * 2 // 3
        app.wait_until(lambda: abs(item_list.extents()[2] - grown_w) <= 1 and
                       abs(item_list.extents()[3] - grown_h) <= 1,
                       "the list %dx%d in the resized window (it is %s)" %
                       (grown_w, grown_h, item_list.extents()))
        if shots:
            main.screenshot(os.path.join(shots, "resized.png"))

        # The title column widened by dragging its header's right edge.
        before = header_width(main)
        hx, hy, hw, hh = [n for n in main.all(("column header", "table column header"))
                          if n.name == "宝贝标题"][0].extents()
        edge = hx + hw - 1
        xdotool("mousemove", edge, hy + hh // 2, "mousedown", 1)
        xdotool("mousemove", edge + WIDER // 2, hy + hh // 2)
        xdotool("mousemove", edge + WIDER, hy + hh // 2, "mouseup", 1)
        app.wait_until(lambda: header_width(main) >= before + WIDER - 2,
                       "the title column widened by %d" % WIDER)
        widened = header_width(main)

        # A package chosen in the check's open dialog, from a folder of its own.
        folder = os.path.join(work, "packages")
        os.makedirs(folder)
        package = os.path.join(folder, "pkg.csv")
        with open(package, "wb") as f:
            f.write(b"\xff\xfe")
        main.choose_menu("数据包", "检查数据包…")
        app.open_file(OPEN_TITLE, package)
        box = app.message_box(title="检查数据包")
        box.press("确定")
        app.window_gone(box)

        geometry = x11_windows.geometry(bar)
        left, right, top, bottom = x11_windows.frame_extents(bar)
        close_main(app, bar)
        if not os.path.isfile(os.path.join(state, "window.ini")):
            raise DriverError("no window.ini in the state folder")

        # The next start: the same size, place, column and folder.
        app, main, bar = start(desktop, bin_dir, env, work)
        again = app.wait_until(lambda: (lambda g: g if g[2:] == geometry[2:] else None)(
            x11_windows.geometry(bar)), "the window at its size %s" % (geometry[2:],))
        if abs(again[0] - geometry[0]) > left + right or abs(again[1] - geometry[1]) > top + bottom:
            raise DriverError("the window came back at %s, not at %s (frame %s)" %
                              (again[:2], geometry[:2], (left, right, top, bottom)))
        if header_width(main) != widened:
            raise DriverError("the title column is %d wide, not %d" % (header_width(main), widened))
        main.choose_menu("数据包", "检查数据包…")
        found, outline = folder_shown(app, folder)
        if not found:
            raise DriverError("the open dialog does not start in %s:\n%s" % (folder, outline))

        # Maximised, and maximised again at the next start.
        item_list = main.find(ITEM_LIST_ROLES)
        normal_w = item_list.extents()[2]
        maximize(app, bar)
        app.wait_until(lambda: item_list.extents()[2] > normal_w,
                       "the maximised window's wider list")
        load_items(app, main, addresses)
        if shots:
            main.screenshot(os.path.join(shots, "maximised.png"))
        close_main(app, bar)
        app, main, bar = start(desktop, bin_dir, env, work)
        app.wait_until(lambda: x11_windows.is_maximized(bar), "the window maximised again")
        close_main(app, bar)

        # A place on no screen (a monitor since unplugged) is not restored.
        ini = os.path.join(state, "window.ini")
        with open(ini, encoding="utf-8") as f:
            lines = [l for l in f.read().splitlines()
                     if not l.startswith(("pos=", "maximized="))]
        lines.insert(lines.index("[MainWindow]") + 1, "pos=@Point(5000 4000)")
        with open(ini, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        app, main, bar = start(desktop, bin_dir, env, work)
        x, y, w, h = app.wait_until(lambda: (lambda g: g if g[2:] == geometry[2:] else None)(
            x11_windows.geometry(bar)), "the window at its size %s" % (geometry[2:],))
        if x < 0 or y < 0 or x + w > SCREEN[0] or y + h > SCREEN[1]:
            raise DriverError("a place on no screen was restored: the window is at %s" %
                              ((x, y, w, h),))
        app.stop()
        print("%d rows; resized to %s, column %d wide, folder, maximised: all back at the "
              "next start; a place on no screen not restored" % (rows, SIZE, widened))
    finally:
        service.stop()


def main(desktop):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    parser.add_argument("--shots", help="a folder for the screenshots")
    args = parser.parse_args()
    shots = os.path.abspath(args.shots) if args.shots else None
    if shots:
        os.makedirs(shots, exist_ok=True)
    bin_dir = os.path.abspath(args.bin_dir)
    return run_managed_round("zuzi-window-memory-",
                             lambda work: round_trip(desktop, bin_dir, work, shots))


if __name__ == "__main__":
    atspi_driver.desktop_session(main)
