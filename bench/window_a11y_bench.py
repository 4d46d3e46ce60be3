#!/usr/bin/python3
"""BM_WindowPackVsCli of window_bench as on a desktop with assistive technology running:
inside Xvfb and a D-Bus session of its own, with the accessibility bus launched, Qt's
bridge always on (xcb platform), and a client registered for every object event on the
bus, as a screen reader is. Prints the benchmark's counters; the goal is vs_cli at most
1.15, as without the bridge.

usage: window_a11y_bench.py --bin-dir BUILD/bin [benchmark options...]
"""
import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import atspi_driver  # noqa: E402

LISTENER = """
import pyatspi, sys
count = [0]
def on_event(event):
    count[0] += 1
pyatspi.Registry.registerEventListener(on_event, "object:", "window:", "focus:")
print("listening", flush=True)
try:
    pyatspi.Registry.start()
finally:
    print("events=%d" % count[0], file=sys.stderr, flush=True)
"""


def main(_desktop):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    args, rest = parser.parse_known_args()
    listener = subprocess.Popen([sys.executable, "-c", LISTENER], stdout=subprocess.PIPE,
                                text=True)
    try:
        if listener.stdout.readline().strip() != "listening":
            raise atspi_driver.DriverError("the event listener did not start")
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "ZUZI_WINDOW_BENCH_BUS": "1",
        })
        bench = os.path.join(args.bin_dir, "window_bench")
        started = time.monotonic()
        result = subprocess.run([bench, "--benchmark_filter=BM_WindowPackVsCli", *rest],
                                env=env)
        print("window_bench took %.0f s" % (time.monotonic() - started), file=sys.stderr)
        return result.returncode
    finally:
        listener.terminate()
        try:
            listener.wait(10)
        except subprocess.TimeoutExpired:
            listener.kill()


if __name__ == "__main__":
    atspi_driver.desktop_session(main)
