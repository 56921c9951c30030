#!/usr/bin/python3
# A child for the tests: an X client written with python-xlib, which (like Go's xgb) reaches a
# local display through the socket in /tmp/.X11-unix rather than the abstract one. It creates
# one titled top-level window, writes "WINDOW-ID SERVER-ADDRESS" and keeps the window until its
# standard input closes.
# Usage: python_xlib_window.py TITLE
import sys

from Xlib import display as xdisplay

def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: python_xlib_window.py TITLE\n")
        return 2
    connection = xdisplay.Display()
    screen = connection.screen()
    window = screen.root.create_window(0, 0, 120, 80, 0, screen.root_depth)
    title = sys.argv[1].encode()
    window.change_property(connection.intern_atom("_NET_WM_NAME"),
                           connection.intern_atom("UTF8_STRING"), 8, title)
    connection.sync()
    address = connection.display.socket.getpeername()
    if isinstance(address, bytes):
        address = address.decode(errors="replace").replace("\0", "@")
    print(window.id, address, flush=True)
    sys.stdin.read()
    connection.close()
    return 0

sys.exit(main())
