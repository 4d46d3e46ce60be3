"""Drives a program's windows from outside its process through the accessibility bus,
as a screen reader does.

A script calls desktop_session(main) at its top. Outside a session this runs the same
script again under `xvfb-run -a` and `dbus-run-session`, in a process group of its own
that is ended when the script ends (also on failure or when the script is killed), and
exits with the script's status. Inside the session it starts the accessibility bus
(`at-spi-bus-launcher --launch-immediately`), waits for the X display, and calls
main(desktop) with a Desktop.

Desktop.start() runs a program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and finds it on the
bus by its process id. Windows are found by their title, buttons by their text (a
mnemonic '&' is dropped: "否(&N)" is "否(N)", as the accessible name reads), pressed with
their "Press" action; an edit takes text through its editable-text interface; labels,
list cells and the text of an edit are read back as text.

Every wait polls the accessibility tree; the time-outs are safety nets, and a time-out
raises DriverError with a dump of the program's windows.

Run with Debian's /usr/bin/python3 (python3-pyatspi).
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

SESSION_MARK = "ZUZI_ATSPI_SESSION"
POLL_SECONDS = 0.05
DEFAULT_TIMEOUT = 60.0
# The accept button of Qt's file dialog, with Qt's Chinese translation loaded or without.
SAVE_BUTTON_NAMES = ("保存(S)", "Save")
OPEN_BUTTON_NAMES = ("打开(O)", "Open")
MENU_ROLES = ("menu item", "menu")


class DriverError(Exception):
    pass


def strip_mnemonic(text):
    """The text a button's accessible name reads: "否(&N)" -> "否(N)", "a&&b" -> "a&b"."""
    out = []
    i = 0
    while i < len(text):
        if text[i] == "&":
            if i + 1 < len(text) and text[i + 1] == "&":
                out.append("&")
                i += 2
                continue
            i += 1
            continue
        out.append(text[i])
        i += 1
    return "".join(out)


# --- the session -------------------------------------------------------------------------


def _end_group(pgid):
    """Ends every process of the group: SIGTERM, then SIGKILL for what is left."""
    try:
        os.killpg(pgid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        time.sleep(POLL_SECONDS)
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _run_session_outside(screen):
    """Runs this script again inside Xvfb and a D-Bus session; returns its exit status."""
    env = dict(os.environ)
    env[SESSION_MARK] = "1"
    # The buses and the session's programs keep their sockets and caches in a folder of
    # this run (the accessibility bus would otherwise go to ~/.cache/at-spi).
    session_folder = tempfile.mkdtemp(prefix="zuzi-desktop-session-")
    home = os.path.join(session_folder, "home")
    runtime = os.path.join(session_folder, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env.update({
        "HOME": home,
        "XDG_RUNTIME_DIR": runtime,
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
    })
    command = [
        "xvfb-run", "-a", "-s", "-screen 0 %s" % screen,
        "dbus-run-session", "--",
        sys.executable, os.path.abspath(sys.argv[0]), *sys.argv[1:],
    ]
    child = subprocess.Popen(command, env=env, start_new_session=True)

    def forward(signum, _frame):
        _end_group(child.pid)
        shutil.rmtree(session_folder, ignore_errors=True)
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, forward)
    signal.signal(signal.SIGINT, forward)
    signal.signal(signal.SIGHUP, forward)
    try:
        status = child.wait()
    finally:
        # Whatever the script left running (Xvfb, the buses, the program under test).
        _end_group(child.pid)
        shutil.rmtree(session_folder, ignore_errors=True)
    return status


def _wait_for_display(timeout):
    display = os.environ.get("DISPLAY", "")
    if not display.startswith(":"):
        raise DriverError("no local X display in DISPLAY=%r" % display)
    number = display[1:].split(".")[0]
    path = "/tmp/.X11-unix/X" + number
    deadline = time.monotonic() + timeout
    while True:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            try:
                s.connect(path)
                return
            except OSError:
                pass
        if time.monotonic() > deadline:
            raise DriverError("the X display %s does not answer" % display)
        time.sleep(POLL_SECONDS)


def inside_session():
    """True in the run that desktop_session made inside Xvfb and D-Bus."""
    return os.environ.get(SESSION_MARK) == "1"


def desktop_session(main, screen="1280x1024x24"):
    """Runs main(desktop) inside a fresh X display and D-Bus session; exits the process
    with main's result (None: 0) or 1 on a DriverError."""
    if not inside_session():
        sys.exit(_run_session_outside(screen))
    # Inside: our own process group was made by the outer run; every child below shares
    # it, so the outer run ends them all. Its SIGTERM ends this script through its
    # clean-up code (work folders removed).
    def leave(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, leave)
    _wait_for_display(DEFAULT_TIMEOUT)
    launcher = subprocess.Popen(
        ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
        stdout=subprocess.DEVNULL)
    desktop = None
    status = 1
    try:
        desktop = Desktop(launcher)
        result = main(desktop)
        status = 0 if result is None else int(result)
    except DriverError as e:
        print("FAILED: %s" % e, file=sys.stderr)
        status = 1
    except Exception:
        traceback.print_exc()
        status = 1
    finally:
        if desktop is not None:
            desktop.close()
        launcher.terminate()
        try:
            launcher.wait(10)
        except subprocess.TimeoutExpired:
            launcher.kill()
    sys.exit(status)


# --- the accessibility tree ---------------------------------------------------------------


def _pyatspi():
    import pyatspi  # noqa: imported late: only inside the session, where the bus exists
    return pyatspi


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def _name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def _children(node):
    try:
        count = node.childCount
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


def _walk(node):
    stack = [node]
    while stack:
        current = stack.pop(0)
        yield current
        stack[0:0] = _children(current)


def _has_state(node, state):
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def text_of(node):
    """The whole text of a node with a text interface (an edit, the log), else its name."""
    try:
        text = node.queryText()
    except Exception:
        return _name(node)
    try:
        return text.getText(0, -1)
    except Exception:
        return ""


def describe(node, depth=0, limit=400):
    """A readable outline of a subtree, for failure messages."""
    lines = []

    def visit(n, d):
        if len(lines) >= limit:
            return
        extra = ""
        try:
            n.queryText()
            t = text_of(n)
            extra = " text=%r" % (t if len(t) < 120 else t[:60] + "..." + t[-60:])
        except Exception:
            pass
        flags = []
        if not _has_state(n, _pyatspi().STATE_ENABLED):
            flags.append("disabled")
        if not _has_state(n, _pyatspi().STATE_SHOWING):
            flags.append("hidden")
        lines.append("%s%s %r%s%s" % ("  " * d, _role(n), _name(n), extra,
                                       (" [" + ",".join(flags) + "]") if flags else ""))
        for c in _children(n):
            visit(c, d + 1)

    visit(node, depth)
    return "\n".join(lines)


class Node:
    """One accessible object of the program, with the operations a test needs."""

    def __init__(self, app, acc):
        self.app = app
        self.acc = acc

    @property
    def name(self):
        return _name(self.acc)

    @property
    def role(self):
        return _role(self.acc)

    def text(self):
        return text_of(self.acc)

    def enabled(self):
        return _has_state(self.acc, _pyatspi().STATE_ENABLED)

    def showing(self):
        return _has_state(self.acc, _pyatspi().STATE_SHOWING)

    def children(self):
        return [Node(self.app, c) for c in _children(self.acc)]

    def all(self, role=None, name=None, showing_only=True):
        """Every node below (and including) this one with the role (a role name or a
        tuple of them) and name given."""
        roles = (role,) if isinstance(role, str) else role
        out = []
        for n in _walk(self.acc):
            if roles is not None and _role(n) not in roles:
                continue
            if name is not None and _name(n) != name:
                continue
            if showing_only and not _has_state(n, _pyatspi().STATE_SHOWING):
                continue
            out.append(Node(self.app, n))
        return out

    def find(self, role=None, name=None, timeout=DEFAULT_TIMEOUT, showing_only=True):
        """Waits for the first node with the role and name given."""
        what = "%s %r in %s %r" % (role or "node", name, self.role, self.name)
        return self.app.wait_until(
            lambda: (self.all(role, name, showing_only) or [None])[0], what, timeout)

    def button(self, text, timeout=DEFAULT_TIMEOUT):
        return self.find("push button", strip_mnemonic(text), timeout)

    def press(self, text=None, timeout=DEFAULT_TIMEOUT):
        """Presses the button with this text (or this node itself) once it is enabled."""
        target = self.button(text, timeout) if text is not None else self
        self.app.wait_until(target.enabled, "%r to be enabled" % target.name, timeout)
        action = target.acc.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "Press":
                if not action.doAction(i):
                    raise DriverError("pressing %r failed" % target.name)
                return target
        raise DriverError("%r has no Press action" % target.name)

    def do_action(self, names=("Press", "Click", "ShowMenu", "Toggle")):
        """Runs the first of the named actions this node offers."""
        action = self.acc.queryAction()
        offered = [action.getName(i) for i in range(action.nActions)]
        for wanted in names:
            if wanted in offered:
                if not action.doAction(offered.index(wanted)):
                    raise DriverError("%s of %r failed" % (wanted, self.name))
                return self
        raise DriverError("%r offers none of %s, only %s" % (self.name, names, offered))

    def choose_menu(self, menu, entry, timeout=DEFAULT_TIMEOUT):
        """Opens the menu bar's menu and chooses its entry, as a screen reader user does."""
        top = self.app.wait_until(
            lambda: next((n for n in self.all() if n.role in MENU_ROLES and n.name == menu), None),
            "the menu %r" % menu, timeout)
        top.do_action()
        item = self.app.wait_until(
            lambda: next((n for n in self.app.all_nodes() if n.role == "menu item" and
                          n.name == entry and n.enabled()), None),
            "the menu entry %r" % entry, timeout)
        item.do_action()
        return item

    def set_text(self, text):
        """Replaces the whole text of an edit through its editable-text interface."""
        editable = self.acc.queryEditableText()
        if not editable.setTextContents(text):
            raise DriverError("the edit %r refused its text" % self.name)
        self.app.wait_until(lambda: self.text() == text, "the edit %r to hold the text" % self.name)

    def extents(self):
        """(x, y, width, height) on the screen."""
        box = self.acc.queryComponent().getExtents(_pyatspi().DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def screenshot(self, path):
        """Saves what the screen shows of this node (a window) as a PNG. The program is
        asked twice more before, so that what it painted for the state just awaited is
        on the screen."""
        for _ in range(2):
            self.app._refresh()
            self.extents()
        x, y, w, h = self.extents()
        if w <= 0 or h <= 0:
            raise DriverError("%r has no area on the screen" % self.name)
        subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y),
                        "+repage", path], check=True)

    def cell(self, row, column):
        """The cell of a list or table at row and column."""
        cell = self.acc.queryTable().getAccessibleAt(row, column)
        if cell is None:
            raise DriverError("%r has no cell at %d, %d" % (self.name, row, column))
        return Node(self.app, cell)

    def table_rows(self):
        """The cells of a list or table as rows of texts."""
        table = self.acc.queryTable()
        rows = []
        for r in range(table.nRows):
            row = []
            for c in range(table.nColumns):
                cell = table.getAccessibleAt(r, c)
                row.append(_name(cell) if cell is not None else "")
            rows.append(row)
        return rows

    def describe(self):
        return describe(self.acc)


class Application:
    """A program started by Desktop.start and its windows on the accessibility bus."""

    def __init__(self, desktop, process, name):
        self.desktop = desktop
        self.process = process
        self.label = name
        self.acc = None

    def _find_on_bus(self):
        registry = _pyatspi().Registry
        desktop = registry.getDesktop(0)
        for app in _children(desktop):
            try:
                if app.get_process_id() == self.process.pid and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    def _refresh(self):
        """Drops what the client library cached, so that each poll reads the program."""
        if self.acc is not None:
            try:
                self.acc.clear_cache()
            except Exception:
                pass

    def exited(self):
        return self.process.poll() is not None

    def wait_until(self, probe, what, timeout=DEFAULT_TIMEOUT):
        """Polls probe() until it returns something true and returns that; fails when the
        program ends first or the safety time-out passes."""
        deadline = time.monotonic() + timeout
        while True:
            self._refresh()
            try:
                result = probe()
            except DriverError:
                raise
            except Exception:
                result = None
            if result:
                return result
            if self.exited():
                raise DriverError("%s ended (status %s) while waiting for %s" %
                                  (self.label, self.process.returncode, what))
            if time.monotonic() > deadline:
                raise DriverError("no %s after %.0f s; the windows of %s:\n%s" %
                                  (what, timeout, self.label, self.describe()))
            time.sleep(POLL_SECONDS)

    def windows(self):
        if self.acc is None:
            return []
        return [Node(self, w) for w in _children(self.acc)
                if _has_state(w, _pyatspi().STATE_SHOWING)]

    def window(self, title, timeout=DEFAULT_TIMEOUT):
        """Waits for a shown top-level window (main window, dialog, message box) with this
        title."""
        return self.wait_until(
            lambda: next((w for w in self.windows() if w.name == title), None),
            "window %r" % title, timeout)

    def message_box(self, text=None, title=None, timeout=DEFAULT_TIMEOUT):
        """Waits for a message box (role alert) with this title and/or text shown in one
        of its labels."""

        def probe():
            for w in self.windows():
                if w.role != "alert" or (title is not None and w.name != title):
                    continue
                if text is None or any(l.name == text for l in w.all("label")):
                    return w
            return None

        return self.wait_until(probe, "message box %r %r" % (title, text), timeout)

    def window_gone(self, window, timeout=DEFAULT_TIMEOUT):
        def probe():
            return all(w.acc != window.acc for w in self.windows())

        self.wait_until(probe, "window %r to close" % window.name, timeout)

    def save_file(self, title, path, timeout=DEFAULT_TIMEOUT):
        """Answers the program's save dialog (Qt's own file dialog) titled title with
        path: the file name edit takes the path, then the dialog's save button is
        pressed; waits until the dialog has closed."""
        self._answer_file_dialog(title, path, SAVE_BUTTON_NAMES, timeout)

    def open_file(self, title, path, timeout=DEFAULT_TIMEOUT):
        """The same for an open dialog and its open button."""
        self._answer_file_dialog(title, path, OPEN_BUTTON_NAMES, timeout)

    def all_nodes(self):
        """Every node of the program's windows, shown or not."""
        found = []
        for window in self.windows():
            found.extend(window.all(showing_only=False))
        return found

    def _answer_file_dialog(self, title, path, button_names, timeout):
        dialog = self.window(title, timeout)
        edits = [c for c in dialog.children() if c.role == "text"]
        if len(edits) != 1:
            raise DriverError("the file dialog %r has %d file name edits:\n%s" %
                              (title, len(edits), dialog.describe()))
        edits[0].set_text(path)
        buttons = [b for b in dialog.all("push button") if b.name in button_names]
        if not buttons:
            raise DriverError("the file dialog %r has none of the buttons %s:\n%s" %
                              (title, button_names, dialog.describe()))
        buttons[0].press()
        self.window_gone(dialog, timeout)

    def describe(self):
        if self.acc is None:
            return "(not on the accessibility bus)"
        return describe(self.acc)

    def wait_for_exit(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise DriverError("%s did not end within %.0f s" % (self.label, timeout))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Desktop:
    """The session: starts programs and tears them down."""

    def __init__(self, launcher):
        self.launcher = launcher
        self.apps = []
        # The bus launcher publishes the accessibility bus; the first question to the
        # registry waits for it.
        pyatspi = _pyatspi()
        deadline = time.monotonic() + DEFAULT_TIMEOUT
        while True:
            try:
                pyatspi.Registry.getDesktop(0).childCount
                break
            except Exception:
                if time.monotonic() > deadline:
                    raise DriverError("the accessibility bus does not answer")
                time.sleep(POLL_SECONDS)

    def start(self, argv, env=None, stdout=None, stderr=None, name=None,
              timeout=DEFAULT_TIMEOUT):
        """Starts a program with accessibility on and waits until its first window is on
        the bus."""
        full_env = dict(os.environ if env is None else env)
        full_env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        full_env["QT_QPA_PLATFORM"] = "xcb"
        full_env["DISPLAY"] = os.environ["DISPLAY"]
        if "XAUTHORITY" in os.environ:
            full_env["XAUTHORITY"] = os.environ["XAUTHORITY"]
        full_env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        process = subprocess.Popen(argv, env=full_env, stdin=subprocess.DEVNULL,
                                   stdout=stdout, stderr=stderr)
        app = Application(self, process, name or os.path.basename(argv[0]))
        self.apps.append(app)
        app.acc = app.wait_until(app._find_on_bus, "%s on the accessibility bus" % app.label,
                                 timeout)
        return app

    def close(self):
        for app in self.apps:
            app.stop()
