#!/usr/bin/python3
"""A program of the test's own that holds one raw connection to the Wayland compositor's socket
and shows no window. Writes "connected", then waits for its standard input to close.
"""
import os
import socket
import sys

name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
path = name if name.startswith("/") else os.path.join(os.environ["XDG_RUNTIME_DIR"], name)
connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
connection.connect(path)
print("connected", flush=True)
sys.stdin.read()
