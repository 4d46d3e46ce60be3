#!/usr/bin/python3
"""One whole round of the desktop program as a seller does it, on the real window under
Xvfb, driven from outside the process through the accessibility bus:

zuzi-service on the sample; zuzi with a fresh HOME, XDG folders and ZUZI_HOME; the desktop
shortcut offer answered "不用再提示"; the item address dialog given the sample's addresses;
the rows awaited; a package generated into a fresh folder through the save dialog; the
question about opening its folder answered "否". The package must equal the one that
zuzi-cli pack makes of the same items with a state folder of its own: the same file names
and bytes in the picture and desc folders, and the same CSV lines once the package folder
is replaced by a mark, apart from the first item's price, which the round types into
its cell before the job (F2, the new price, Enter) and finds in the package. Then the package is checked through the menu 数据包 > 检查数据包…:
the open dialog given its CSV, a box saying it is sound, the summary in the log. Last the
category dialog and the browser window of its login are opened and closed as a window
manager closes them. On the way, every window's title bar is read from the X server as a
window manager reads it, and must be exactly the window's title.

    /usr/bin/python3 tests/gui/desktop_round_test.py [--bin-dir build/bin] [--keep]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
# The helpers are imported from the source tree, which stays as it is: no byte code.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))

import atspi_driver  # noqa: E402
import x11_windows  # noqa: E402
from zuzi_windows import (BROWSER_TITLE, DONE_COUNTS, DONE_QUESTION, ITEM_LIST_ROLES, LOGIN_OPTION,  # noqa: E402
                          MAIN_TITLE, SAVE_TITLE, SHORTCUT_OFFER)
from atspi_driver import DriverError  # noqa: E402
from sample_service import SampleService, ServiceError, fresh_environment, write_config  # noqa: E402
from managed_round import close_from_title_bar, print_tail  # noqa: E402

PROMPT = "输入宝贝地址，一行一个："
# The package job of the sample takes seconds; these only end a hung run.
START_TIMEOUT = 180
LOAD_TIMEOUT = 180
JOB_TIMEOUT = 600


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    parser.add_argument("--keep", action="store_true",
                        help="keep the work folder and say where it is")
    return parser.parse_args()


def run_cli(bin_dir, args, folder, config):
    """zuzi-cli with a state folder and HOME of its own; returns its standard output."""
    env, _, _ = fresh_environment(folder, config)
    result = subprocess.run([os.path.join(bin_dir, "zuzi-cli"), *args], env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=JOB_TIMEOUT)
    if result.returncode != 0:
        raise DriverError("zuzi-cli %s ended with %d:\n%s" %
                          (args[0], result.returncode, result.stderr.decode("utf-8", "replace")))
    return result.stdout.decode("utf-8")


def package_files(folder):
    """{relative path: bytes} of every file in a package folder."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def csv_text(csv_path, package_folder):
    """The CSV's text (UCS-2LE) with the package folder replaced by a mark."""
    with open(csv_path, "rb") as f:
        return f.read().decode("utf-16-le").replace(package_folder, "<package>")


def sorted_lines(text):
    """The lines of a text as a sorted list (repeats kept)."""
    return sorted(text.split("\n"))


def expect_title_bar(app, title):
    """Waits for a window whose title bar, as the X server holds it for a window manager,
    reads exactly title (Qt's own windowTitle() may differ from it); returns its id."""
    return app.wait_until(lambda: x11_windows.window_titled(title),
                          "a title bar reading exactly %r (seen: %s)" %
                          (title, sorted(set(x11_windows.title_bars().values()))))


PRICE_FIELD = 7  # the price column of a package record
SKU_FIELD = 30  # the SKUs: "price:quantity::properties;" each


def csv_records(text):
    """The records of a package CSV as lists of fields, as written (quotes kept): a quoted
    field ends at a quote that is not doubled, and tabs and line breaks inside it are
    its own."""
    records, fields, field, quoted = [], [], [], False
    i = 0
    while i < len(text):
        ch = text[i]
        if quoted:
            if ch == '"' and text[i + 1:i + 2] == '"':
                field.append('""')
                i += 2
                continue
            if ch == '"':
                quoted = False
            field.append(ch)
        elif ch == '"':
            quoted = True
            field.append(ch)
        elif ch == "\t":
            fields.append("".join(field))
            field = []
        elif ch == "\n":
            fields.append("".join(field))
            records.append(fields)
            fields, field = [], []
        else:
            field.append(ch)
        i += 1
    if field or fields:
        fields.append("".join(field))
        records.append(fields)
    return records


def undo_edit(gui_text, cli_text, title, price):
    """The package text of zuzi with the item titled title given back the price and SKUs
    zuzi-cli wrote for it, once its price and every SKU price are found to be price."""
    def find(records, who):
        for record in records:
            if len(record) > SKU_FIELD and record[0] == '"%s"' % title:
                return record
        raise DriverError("no package record of %s for the item %s" % (who, title))

    gui_records = csv_records(gui_text)
    edited = find(gui_records, "zuzi")
    original = find(csv_records(cli_text), "zuzi-cli")
    sku_prices = [piece.split(":")[0] for piece in edited[SKU_FIELD].strip('"').split(";")
                  if "::" in piece]
    if edited[PRICE_FIELD] != price or any(p != price for p in sku_prices):
        raise DriverError("the edited item %s went into the package with the price %r and "
                          "the SKU prices %s, not %s" %
                          (title, edited[PRICE_FIELD], sku_prices, price))
    edited[PRICE_FIELD] = original[PRICE_FIELD]
    edited[SKU_FIELD] = original[SKU_FIELD]
    ending = "\n" if gui_text.endswith("\n") else ""
    return "\n".join("\t".join(record) for record in gui_records) + ending


def type_into_cell(cell, keys_text):
    """Edits a list cell as a user does: a click on it, F2, the old text selected and
    replaced by typing, Enter."""
    x, y, w, h = cell.extents()
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                   check=True, timeout=10)
    subprocess.run(["xdotool", "key", "F2", "ctrl+a"], check=True, timeout=10)
    subprocess.run(["xdotool", "type", "--delay", "20", keys_text], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)


def compare_packages(gui_csv, cli_csv, edited=None):
    gui_folder = gui_csv[:-len(".csv")]
    cli_folder = cli_csv[:-len(".csv")]
    gui_files = package_files(gui_folder)
    cli_files = package_files(cli_folder)
    if sorted(gui_files) != sorted(cli_files):
        only_gui = sorted(set(gui_files) - set(cli_files))
        only_cli = sorted(set(cli_files) - set(gui_files))
        raise DriverError("the package folders differ: only from zuzi %s; only from zuzi-cli %s" %
                          (only_gui[:10], only_cli[:10]))
    differing = [name for name in gui_files if gui_files[name] != cli_files[name]]
    if differing:
        raise DriverError("files of the package differ in their bytes: %s" % differing[:10])
    if not any(name.startswith("desc" + os.sep) for name in gui_files):
        raise DriverError("the package has no desc pictures")
    gui_text = csv_text(gui_csv, gui_folder)
    cli_text = csv_text(cli_csv, cli_folder)
    if edited is not None:
        # The seller's edit is in the package; apart from it, the packages are the same.
        gui_text = undo_edit(gui_text, cli_text, *edited)
    gui_lines = sorted_lines(gui_text)
    cli_lines = sorted_lines(cli_text)
    if gui_lines != cli_lines:
        only_gui = [l for l in gui_lines if l not in cli_lines]
        only_cli = [l for l in cli_lines if l not in gui_lines]
        raise DriverError("the CSV lines differ:\nonly from zuzi:\n%s\nonly from zuzi-cli:\n%s" %
                          ("\n".join(l[:300] for l in only_gui[:3]),
                           "\n".join(l[:300] for l in only_cli[:3])))
    return len(gui_files), len(gui_lines)


def round_trip(desktop, args, work):
    bin_dir = os.path.abspath(args.bin_dir)
    sample = os.path.join(SOURCE_DIR, "service", "sample")
    items_path = os.path.join(sample, "items.txt")
    with open(items_path, encoding="utf-8") as f:
        addresses = f.read()

    service = SampleService(os.path.join(bin_dir, "zuzi-service"), sample,
                            os.path.join(work, "service.log"))
    try:
        config = os.path.join(work, "zuzi.json")
        write_config(config, service.origin)

        # What zuzi-cli makes of the same addresses, each run with a state of its own.
        loaded = run_cli(bin_dir, ["load", items_path], os.path.join(work, "cli-load"), config)
        expected_rows = [line.split("\t")[1:3] + [""] for line in loaded.splitlines() if line]
        cli_out = os.path.join(work, "cli-out")
        os.makedirs(cli_out)
        cli_csv = os.path.join(cli_out, "pkg.csv")
        packed = run_cli(bin_dir, ["pack", "--items", items_path, "--out", cli_csv],
                         os.path.join(work, "cli-pack"), config)
        counts = dict(line.split("=", 1) for line in packed.splitlines() if "=" in line)

        env, state, home = fresh_environment(os.path.join(work, "gui"), config)
        log = open(os.path.join(work, "zuzi.log"), "wb")
        app = desktop.start([os.path.join(bin_dir, "zuzi")], env=env, stdout=log, stderr=log,
                            timeout=START_TIMEOUT)
        main = app.window(MAIN_TITLE, START_TIMEOUT)
        expect_title_bar(app, MAIN_TITLE)

        # The shortcut offer, answered so that it never comes again.
        offer = app.message_box(SHORTCUT_OFFER, title="询问")
        expect_title_bar(app, "询问")
        for label in ("是(&Y)", "不用再提示", "否(&N)"):
            offer.button(label)
        offer.press("不用再提示")
        app.window_gone(offer)
        marker = os.path.join(state, "no_shortcut.txt")
        app.wait_until(lambda: os.path.isfile(marker), "the marker %s" % marker)

        item_list = main.find(ITEM_LIST_ROLES)
        status_bar = main.find("status bar")
        app.wait_until(lambda: any(l.name == "0 个宝贝" for l in status_bar.all("label")),
                       "the status text 0 个宝贝")

        # The item address dialog: the sample's addresses pasted and added.
        main.press("添加宝贝")
        dialog = app.window("添加宝贝")
        expect_title_bar(app, "添加宝贝")
        # The box is named by its prompt, as a screen reader announces it.
        dialog.find("label", PROMPT)
        address_box = dialog.find("text", PROMPT)
        if address_box.text() != "\n" * 10:
            raise DriverError("the address box starts with %r, not ten empty lines" %
                              address_box.text())
        address_box.set_text(addresses)
        dialog.press("添加到宝贝列表")
        app.window_gone(dialog, LOAD_TIMEOUT)
        rows = app.wait_until(
            lambda: (lambda r: r if len(r) == len(expected_rows) else None)(
                item_list.table_rows()),
            "%d rows in the item list" % len(expected_rows), LOAD_TIMEOUT)
        if rows != expected_rows:
            raise DriverError("the item list differs from zuzi-cli load:\n%s\n%s" %
                              (rows, expected_rows))
        count_text = "%d 个宝贝" % len(expected_rows)
        app.wait_until(lambda: any(l.name == count_text for l in status_bar.all("label")),
                       "the status text %s" % count_text)

        # The seller's own price for the first item, typed into its cell.
        edited_title = rows[0][0]
        type_into_cell(item_list.cell(0, 1), "12.34")
        app.wait_until(lambda: item_list.table_rows()[0][1] == "12.34",
                       "the first item's price edited to 12.34")

        # The package job into a fresh folder.
        gui_out = os.path.join(work, "gui-out")
        os.makedirs(gui_out)
        main.press("生成淘宝数据包(CSV)")
        app.save_file(SAVE_TITLE, os.path.join(gui_out, "pkg"))
        done_text = DONE_QUESTION + "\n\n" + DONE_COUNTS % (counts["items"], counts["failed"],
                                                            counts["refused"])
        done = app.message_box(done_text, title="完成", timeout=JOB_TIMEOUT)
        # While the box is open the bar and the status bar still show the job's counts.
        bar = main.find("progress bar").acc.queryValue()
        if (int(bar.currentValue), int(bar.maximumValue)) != (len(rows), len(rows)):
            raise DriverError("the progress bar shows %s of %s, not %d of %d" %
                              (bar.currentValue, bar.maximumValue, len(rows), len(rows)))
        job_status = "已完成 %d 个宝贝，图片失败 %s 张，用时 " % (len(rows), counts["failed"])
        if not any(l.name.startswith(job_status) for l in status_bar.all("label")):
            raise DriverError("no status text %r:\n%s" % (job_status, status_bar.describe()))
        done.press("否(&N)")
        app.window_gone(done)
        gui_csv = os.path.join(gui_out, "pkg.csv")
        log_view = main.find("text")
        app.wait_until(lambda: ("淘宝数据包已生成，存放在 " + gui_csv) in log_view.text(),
                       "the log line naming %s" % gui_csv)
        # The job has ended: the window is ready for the next one.
        app.wait_until(lambda: main.button("生成淘宝数据包(CSV)").enabled(),
                       "the generate button enabled again")
        # Each row keeps what the job made of it; the refused ones need editing.
        states = [r[2] for r in item_list.table_rows()]
        if not all(s == "完成" or s == "需修改" or re.fullmatch(r"图片失败 \d+ 张", s)
                   for s in states) or states.count("需修改") != int(counts["refused"]):
            raise DriverError("the rows' states %s do not match refused=%s" %
                              (states, counts["refused"]))

        desktop_dir = os.path.join(home, "Desktop")
        if os.path.exists(os.path.join(desktop_dir, "zuzi.desktop")):
            raise DriverError("a launcher was made although the offer was declined")

        files, lines = compare_packages(gui_csv, cli_csv, (edited_title, "12.34"))

        # The package checked from the menu: the summary in the log, a box saying it is sound.
        main.choose_menu("数据包", "检查数据包…")
        app.open_file("选择淘宝数据包(CSV)", gui_csv)
        sound = app.message_box(title="检查数据包")
        if not any(l.name.startswith("数据包没有发现问题") for l in sound.all("label")):
            raise DriverError("the check found something:\n%s" % sound.describe())
        expect_title_bar(app, "检查数据包")
        sound.press("确定")
        app.window_gone(sound)
        app.wait_until(lambda: "个问题" in log_view.text() and
                       " 张描述图片，0 个问题" in log_view.text(),
                       "the check's summary with 0 个问题 in the log")

        # The category dialog and the browser window of its login: their title bars, and
        # each closed as a window manager closes it.
        main.press("添加宝贝分类")
        category = app.window("添加宝贝分类")
        expect_title_bar(app, "添加宝贝分类")
        option = category.find("check box", LOGIN_OPTION)
        if not option.acc.getState().contains(atspi_driver._pyatspi().STATE_CHECKED):
            option.do_action(("Toggle", "Press"))
        category.press("登录淘宝网")
        browser = app.window(BROWSER_TITLE, START_TIMEOUT)
        expect_title_bar(app, BROWSER_TITLE)
        close_from_title_bar(app, browser, BROWSER_TITLE)
        close_from_title_bar(app, category, "添加宝贝分类")

        app.stop()
        print("the package of zuzi equals that of zuzi-cli apart from the edited price: "
              "%d files, %d CSV lines; checked from the menu: sound" % (files, lines))
    finally:
        service.stop()


def main(desktop):
    args = parse_args()
    work = tempfile.mkdtemp(prefix="zuzi-desktop-round-")
    try:
        round_trip(desktop, args, work)
        return 0
    except (DriverError, ServiceError, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        for name in ("zuzi.log", "service.log"):
            print_tail(os.path.join(work, name))
        return 1
    finally:
        if args.keep:
            print("work folder kept: %s" % work, file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    atspi_driver.desktop_session(main)
