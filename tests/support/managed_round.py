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
