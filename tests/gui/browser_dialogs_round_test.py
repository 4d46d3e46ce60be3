#!/usr/bin/python3
"""The browser window and the dialogs around it, on the real program under Xvfb with a
window manager (openbox), driven from outside the process through the accessibility bus:

the category dialog opened, its login option ticked, 登录淘宝网 pressed, the browser window
closed from its title bar, the dialog closed with Esc, and all again, ten times; then every
dialog and box of the main window opened and closed twice, each way a seller closes it
(Esc, the title bar's close box, the dialog's own button). The program must stay up and
the main window answer all along.

    /usr/bin/python3 tests/gui/browser_dialogs_round_test.py [--bin-dir build/bin] [--rounds N]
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
from managed_round import (START_TIMEOUT, close_from_title_bar, run_managed_round,  # noqa: E402
                           start_on_sample, title_bar)
from sample_service import SampleService  # noqa: E402
from zuzi_windows import BROWSER_TITLE, LOGIN_OPTION  # noqa: E402


def press_escape(app, window, title):
    """Esc in the window, once the window manager has made it the active one."""
    bar = title_bar(app, title)
    subprocess.run(["xdotool", "windowactivate", "--sync", str(bar)], timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True, timeout=30)
    app.window_gone(window)


def open_category(app, main):
    main.press("添加宝贝分类")
    return app.window("添加宝贝分类", START_TIMEOUT)


def browser_then_escape(app, main):
    """The steps that once ended the program: the login's browser window closed from its
    title bar, the dialog closed with Esc, the dialog opened again."""
    category = open_category(app, main)
    option = category.find("check box", LOGIN_OPTION)
    if not option.acc.getState().contains(atspi_driver._pyatspi().STATE_CHECKED):
        option.do_action(("Toggle", "Press"))
    category.press("登录淘宝网")
    browser = app.window(BROWSER_TITLE, START_TIMEOUT)
    close_from_title_bar(app, browser, BROWSER_TITLE)
    press_escape(app, category, "添加宝贝分类")


def each_dialog_twice(app, main):
    """Every dialog and box of the main window, opened and closed twice."""
    for _ in range(2):
        main.press("添加宝贝")
        dialog = app.window("添加宝贝")
        press_escape(app, dialog, "添加宝贝")

        category = open_category(app, main)
        close_from_title_bar(app, category, "添加宝贝分类")

        main.choose_menu("数据包", "检查数据包…")
        chooser = app.window("选择淘宝数据包(CSV)")
        press_escape(app, chooser, "选择淘宝数据包(CSV)")

        main.choose_menu("数据包", "移动数据包…")
        move = app.window("移动数据包")
        close_from_title_bar(app, move, "移动数据包")

        main.choose_menu("数据包", "批量修改宝贝…")
        rules = app.window("批量修改宝贝")
        press_escape(app, rules, "批量修改宝贝")

        about = main.all(("menu item", "menu"), "关于软件")[0]
        about.do_action()
        box = app.message_box(title="关于")
        box.press("确定")
        app.window_gone(box)


def round_trip(desktop, bin_dir, work, rounds):
    sample = os.path.join(SOURCE_DIR, "service", "sample")
    service = SampleService(os.path.join(bin_dir, "zuzi-service"), sample,
                            os.path.join(work, "service.log"))
    try:
        app, main, _, _ = start_on_sample(desktop, bin_dir, work, service)

        for _ in range(rounds):
            browser_then_escape(app, main)
        each_dialog_twice(app, main)
        # The program is still there and its window answers.
        open_category(app, main)
        app.stop()
        print("%d rounds of the browser window and Esc, then every dialog twice: the "
              "program stayed up" % rounds)
    finally:
        service.stop()


def main(desktop):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    parser.add_argument("--rounds", type=int, default=10)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    return run_managed_round(
        "zuzi-browser-dialogs-", lambda work: round_trip(desktop, bin_dir, work, args.rounds))


if __name__ == "__main__":
    atspi_driver.desktop_session(main)
