"""What a window manager sees of the program's windows on the X display: the title bars
(_NET_WM_NAME, else WM_NAME, as `xdotool getwindowname` reads them), and closing a window
as a window manager's close button does (WM_DELETE_WINDOW), never by destroying it."""

import subprocess

from Xlib import X, display, protocol  # Debian's python3-xlib


def _xdotool(*args):
    result = subprocess.run(["xdotool", *args], stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=10)
    return result.stdout.decode("utf-8", "replace")


def title_bars():
    """{window id: title bar text} of every visible top-level window."""
    titles = {}
    for window in _xdotool("search", "--onlyvisible", "--name", "").split():
        titles[int(window)] = _xdotool("getwindowname", window).rstrip("\n")
    return titles


def window_titled(title):
    """The id of a visible window whose title bar reads exactly title, else None."""
    for window, text in title_bars().items():
        if text == title:
            return window
    return None


def close_like_window_manager(window):
    """Asks the window to close, as the close button of a window manager does."""
    d = display.Display()
    try:
        target = d.create_resource_object("window", window)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=X.NoEventMask)
        d.flush()
    finally:
        d.close()


def start_window_manager(timeout=30.0):
    """Starts openbox on the display and waits until it manages windows (it has set
    _NET_SUPPORTING_WM_CHECK on the root window); returns its process."""
    import os
    import time
    process = subprocess.Popen(["openbox", "--sm-disable"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = display.Display()
    try:
        check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
        deadline = time.monotonic() + timeout
        while d.screen().root.get_full_property(check, X.AnyPropertyType) is None:
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                raise RuntimeError("openbox does not manage the display %s" %
                                   os.environ.get("DISPLAY"))
            time.sleep(0.05)
    finally:
        d.close()
    return process


def frame_extents(window):
    """(left, right, top, bottom) of the frame the window manager drew around window."""
    d = display.Display()
    try:
        target = d.create_resource_object("window", window)
        prop = target.get_full_property(d.intern_atom("_NET_FRAME_EXTENTS"), X.AnyPropertyType)
        return tuple(prop.value) if prop is not None else (0, 0, 0, 0)
    finally:
        d.close()


def geometry(window):
    """(x, y, width, height) of window's client area on the screen."""
    out = _xdotool("getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))


def maximize(window):
    """Asks the window manager to maximise window, as its title bar's button does."""
    d = display.Display()
    try:
        root = d.screen().root
        target = d.create_resource_object("window", window)
        state = d.intern_atom("_NET_WM_STATE")
        event = protocol.event.ClientMessage(
            window=target, client_type=state,
            data=(32, [1, d.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                       d.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1, 0]))
        root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        d.flush()
    finally:
        d.close()


def is_maximized(window):
    """True when the window manager shows window maximised both ways."""
    d = display.Display()
    try:
        target = d.create_resource_object("window", window)
        prop = target.get_full_property(d.intern_atom("_NET_WM_STATE"), X.AnyPropertyType)
        names = {d.get_atom_name(a) for a in (prop.value if prop is not None else [])}
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= names
    finally:
        d.close()
