#!/usr/bin/python3
"""The desktop program without its browser plugin, on the real window under Xvfb driven
through the accessibility bus: the program is copied alone into a folder of its own, so
that zuzi-browser.so is neither beside it nor in ../lib/zuzi/plugins/. The main window
and the category dialog work; the login button says in a box that the browser cannot be
loaded, and the fetch button with the login option ticked says so too and gives the
fetch controls back.

    /usr/bin/python3 tests/gui/browser_plugin_missing_test.py [--bin-dir build/bin]
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

import atspi_driver  # noqa: E402
from atspi_driver import DriverError  # noqa: E402
from sample_service import SampleService, ServiceError, fresh_environment, write_config  # noqa: E402
from zuzi_windows import LOGIN_OPTION, MAIN_TITLE, SHORTCUT_OFFER  # noqa: E402

CANNOT_LOAD = "无法加载浏览器组件 zuzi-browser.so"
START_TIMEOUT = 180


def cannot_load_box(app):
    """The error box saying the browser cannot be loaded, answered."""
    box = app.message_box(title="错误")
    if not any(label.name.startswith(CANNOT_LOAD) for label in box.all("label")):
        raise DriverError("the box does not say the browser cannot be loaded:\n%s" %
                          box.describe())
    box.press("确定")
    app.window_gone(box)


def round_trip(desktop, bin_dir, work):
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    shutil.copy2(os.path.join(bin_dir, "zuzi"), alone)
    sample = os.path.join(SOURCE_DIR, "service", "sample")
    service = SampleService(os.path.join(bin_dir, "zuzi-service"), sample,
                            os.path.join(work, "service.log"))
    try:
        config = os.path.join(work, "zuzi.json")
        write_config(config, service.origin)
        env, _, _ = fresh_environment(os.path.join(work, "gui"), config)
        log = open(os.path.join(work, "zuzi.log"), "wb")
        app = desktop.start([os.path.join(alone, "zuzi")], env=env, stdout=log, stderr=log,
                            timeout=START_TIMEOUT)
        main = app.window(MAIN_TITLE, START_TIMEOUT)
        offer = app.message_box(SHORTCUT_OFFER, title="询问")
        offer.press("否(&N)")
        app.window_gone(offer)

        main.press("添加宝贝分类")
        category = app.window("添加宝贝分类")
        option = category.find("check box", LOGIN_OPTION)
        if not option.acc.getState().contains(atspi_driver._pyatspi().STATE_CHECKED):
            option.do_action(("Toggle", "Press"))
        category.press("登录淘宝网")
        cannot_load_box(app)

        # The fetch button with the login option: the same box, the controls back.
        address = category.find("text", "宝贝分类地址：")
        address.set_text(service.origin + "/site/shop/demo-shop.taobao.com/category.htm?cid=104")
        category.press("批量获取宝贝地址")
        cannot_load_box(app)
        app.wait_until(lambda: category.button("批量获取宝贝地址").enabled(),
                       "the fetch button enabled again")
        app.stop()
        print("without its browser plugin the program says so and goes on")
    finally:
        service.stop()


def main(desktop):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zuzi-browser-plugin-")
    try:
        round_trip(desktop, os.path.abspath(args.bin_dir), work)
        return 0
    except (DriverError, ServiceError) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    atspi_driver.desktop_session(main)
