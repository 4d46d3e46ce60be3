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
