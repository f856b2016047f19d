#!/usr/bin/env python3
"""Does to an X window what a person would: waits for a top-level window whose
title starts with PREFIX, lets it run for DELAY seconds, then presses a key in
it or asks it to close, as a window manager's close button does.

usage: window_action.py PREFIX DELAY (key NAME | close)
"""
import sys
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest


def find_window(d, prefix, deadline):
    while time.time() < deadline:
        pending = [d.screen().root]
        while pending:
            w = pending.pop()
            try:
                name = w.get_wm_name()
                children = w.query_tree().children
            except Exception:  # the window went away while we looked
                continue
            if isinstance(name, str) and name.startswith(prefix):
                return w
            pending.extend(children)
        time.sleep(0.1)
    sys.exit(f"no window titled '{prefix}...' appeared")


def main():
    prefix, delay, action = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    d = display.Display()
    w = find_window(d, prefix, time.time() + 60)
    time.sleep(delay)
    if action == "key":
        keycode = d.keysym_to_keycode(XK.string_to_keysym(sys.argv[4]))
        w.set_input_focus(X.RevertToParent, X.CurrentTime)
        d.sync()
        time.sleep(0.2)
        xtest.fake_input(d, X.KeyPress, keycode)
        xtest.fake_input(d, X.KeyRelease, keycode)
    elif action == "close":
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=w, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(event)
    else:
        sys.exit(f"unknown action {action}")
    d.sync()


if __name__ == "__main__":
    main()
