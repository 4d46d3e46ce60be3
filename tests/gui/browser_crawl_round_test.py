#!/usr/bin/python3
"""Browser crawls on the sample marketplace as a seller runs them, on the real program
under Xvfb with a window manager (openbox), driven from outside the process: the
dialogs through the accessibility bus, the web page with the keyboard (its content is
not on the bus) and watched in the picture.

The category dialog with its login option ticked crawls the members-only category: the
login page comes up in the browser window, the seller logs in (Tab, a name, Enter) and
passes the security check (Tab, Enter); the crawl then finishes with the category's
items, and a crawl of each other category with items after it does too. A category the site
answers 404 to, the site answering late, ends the crawl with its message, and the
dialog, opened again, crawls again.

    /usr/bin/python3 tests/gui/browser_crawl_round_test.py [--bin-dir build/bin] [--crawls N]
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
from managed_round import (START_TIMEOUT, close_from_title_bar, run_managed_round,  # noqa: E402
                           start_on_sample)
from sample_service import SampleService  # noqa: E402
from zuzi_windows import BROWSER_TITLE, LOGIN_OPTION  # noqa: E402

CRAWL_TIMEOUT = 120
SECURITY_TITLE = "提示：请根据网页提示操作..."
MEMBERS_ONLY = "/site/shop/demo-shop.taobao.com/category.htm?cid=104"
MEMBERS_ONLY_ITEMS = 3
# Ten items on three pages: one crawl reads three pages.
HOME_GOODS = "/site/shop/demo-shop.taobao.com/category.htm?cid=101"
HOME_GOODS_ITEMS = 10
# The crawls after the first, in turn: each category's address and items; each count
# differs from the one before, so that each crawl's end is its own.
ROTATION = [
    (HOME_GOODS, HOME_GOODS_ITEMS),
    ("/site/shop/demo-shop.taobao.com/category.htm?cid=102", 5),  # the list loaded later
    ("/site/shop/demo.tmall.com/category.htm?cid=201", 7),
    ("/site/shop/demo.tmall.com/category.htm?cid=202", 3),
    ("/site/shop/demo.tmall.com/category.htm?cid=204", 2),  # members only
]
MISSING = "/site/shop/demo-shop.taobao.com/category.htm?cid=999"
LATE_MS = 1500
READ_ERROR = "错误: html_get_element_contents() return -1"


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def painted(window):
    """True once the window shows more than a blank page."""
    result = subprocess.run(["import", "-window", str(window), "-format", "%k", "info:"],
                            capture_output=True, timeout=30)
    try:
        return int(result.stdout.decode().strip() or "0") > 8
    except ValueError:
        return False


def keys_in_page(app, title, *keys, text=None):
    """Once the browser window titled so shows its page: the keys (and text typed after
    the first of them) in it."""
    bar = app.wait_until(lambda: x11_windows.window_titled(title),
                         "a browser window titled %r" % title, START_TIMEOUT)
    app.wait_until(lambda: painted(bar), "the page painted in %r" % title, START_TIMEOUT)
    xdotool("windowactivate", "--sync", bar)
    xdotool("key", "--clearmodifiers", keys[0])
    if text is not None:
        xdotool("type", "--delay", "30", text)
    for key in keys[1:]:
        xdotool("key", "--clearmodifiers", key)
    return bar


def count_text(category):
    counts = [l.name for l in category.all("label") if l.name.startswith("共 ")]
    return counts[0] if counts else ""


def crawl_ended(app, category, expected):
    """Waits until the crawl has ended (the fetch button back with the count expected,
    or an error in the messages); returns (count text, messages)."""
    messages = [t for t in category.all("text") if t.name != "宝贝分类地址："][0]

    def ended():
        if not category.button("批量获取宝贝地址").enabled():
            return None
        return count_text(category) == expected or "错误" in messages.text()

    app.wait_until(ended, "the crawl's end", CRAWL_TIMEOUT)
    return count_text(category), messages.text()


def crawl(category, address):
    category.find("text", "宝贝分类地址：").set_text(address)
    category.press("批量获取宝贝地址")


def open_category(app, main):
    main.press("添加宝贝分类")
    category = app.window("添加宝贝分类", START_TIMEOUT)
    option = category.find("check box", LOGIN_OPTION)
    if not option.acc.getState().contains(atspi_driver._pyatspi().STATE_CHECKED):
        option.do_action(("Toggle", "Press"))
    return category


def expect_items(app, category, items, what):
    expected = "共 %d 个宝贝" % items
    count, messages = crawl_ended(app, category, expected)
    if count != expected or "错误" in messages:
        raise DriverError("%s ended with %r:\n%s" % (what, count, messages))


def round_trip(desktop, bin_dir, work, crawls):
    sample = os.path.join(SOURCE_DIR, "service", "sample")
    service = SampleService(os.path.join(bin_dir, "zuzi-service"), sample,
                            os.path.join(work, "service.log"))
    try:
        app, main, _, _ = start_on_sample(desktop, bin_dir, work, service)

        # The browser window opened once from the login button and closed without a
        # login; then the crawl of the members-only category meets the login page: the
        # seller logs in and passes the security check in the window the crawl shows,
        # and the crawl goes on by itself to the category's items.
        category = open_category(app, main)
        category.press("登录淘宝网")
        close_from_title_bar(app, app.window(BROWSER_TITLE, START_TIMEOUT), BROWSER_TITLE)
        crawl(category, service.origin + MEMBERS_ONLY)
        keys_in_page(app, BROWSER_TITLE, "Tab", "Return", text="seller")
        keys_in_page(app, SECURITY_TITLE, "Tab", "Return")
        expect_items(app, category, MEMBERS_ONLY_ITEMS, "the crawl through the login")

        # More crawls of the sample's categories of either marketplace and every form.
        for n in range(2, crawls + 1):
            address, items = ROTATION[(n - 2) % len(ROTATION)]
            crawl(category, service.origin + address)
            expect_items(app, category, items, "crawl %d" % n)
        # A category page answering 404 from a site answering 1.5 s late: the window
        # shows the page; once the seller has closed it, the crawl has ended with its
        # message. The dialog, opened again, crawls again.
        late = SampleService(os.path.join(bin_dir, "zuzi-service"), sample,
                             os.path.join(work, "late-service.log"), latency_ms=LATE_MS)
        try:
            crawl(category, late.origin + MISSING)
            close_from_title_bar(app, app.window(BROWSER_TITLE, CRAWL_TIMEOUT), BROWSER_TITLE)
            messages = [t for t in category.all("text") if t.name != "宝贝分类地址："][0]
            app.wait_until(lambda: READ_ERROR in messages.text(),
                           "the message %r" % READ_ERROR, CRAWL_TIMEOUT)
        finally:
            late.stop()
        close_from_title_bar(app, category, "添加宝贝分类")
        category = open_category(app, main)
        app.wait_until(lambda: category.button("批量获取宝贝地址").enabled(),
                       "the fetch button enabled in the dialog opened again")
        crawl(category, service.origin + HOME_GOODS)
        expect_items(app, category, HOME_GOODS_ITEMS, "the crawl after the 404")
        print("%d browser crawls after the login and the security check: each found its "
              "items; the 404 crawl ended with its message, and the dialog crawled again"
              % crawls)
        app.stop()
    finally:
        service.stop()


def main(desktop):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    parser.add_argument("--crawls", type=int, default=6)
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)
    return run_managed_round(
        "zuzi-browser-crawl-", lambda work: round_trip(desktop, bin_dir, work, args.crawls))


if __name__ == "__main__":
    atspi_driver.desktop_session(main)
