#!/usr/bin/python3
"""A stand-in for Hyprland's IPC socket that is not the compositor, in a sway session: it listens
at the given path and answers "j/clients" as Hyprland would, with sway's windows (their class and
title, read from sway's tree), every one of them said to belong to the PID given.

    stand_in_hyprland_ipc.py SOCKET_PATH SWAY_SOCKET_PATH PID

Writes "ready" once it listens and "connected" for each connection it takes; ends when its
standard input closes.
"""
import json
import os
import socket
import struct
import sys
import threading

MAGIC = b"i3-ipc"
GET_TREE = 4


def receive(connection, length):
    data = b""
    while len(data) < length:
        chunk = connection.recv(length - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def sway_tree(sway_path):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sway:
        sway.connect(sway_path)
        sway.sendall(MAGIC + struct.pack("=II", 0, GET_TREE))
        header = receive(sway, len(MAGIC) + 8)
        length, _ = struct.unpack("=II", header[len(MAGIC):])
        return json.loads(receive(sway, length))


def views(node):
    if not isinstance(node, dict):
        return
    if node.get("pid"):
        properties = node.get("window_properties") or {}
        yield node.get("app_id") or properties.get("class") or "", node.get("name") or ""
    for children in ("nodes", "floating_nodes"):
        for child in node.get(children, []):
            yield from views(child)


def serve(client, sway_path, pid):
    with client:
        request = client.recv(4096)
        if not request:
            return
        if request == b"j/clients":
            clients = [{"class": app_id, "title": title, "pid": pid}
                       for app_id, title in views(sway_tree(sway_path))]
            client.sendall(json.dumps(clients).encode())
        else:
            client.sendall(b"unknown request")


def main():
    path, sway_path, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    said = threading.Lock()

    def accept_forever():
        while True:
            client, _ = listener.accept()
            with said:
                print("connected", flush=True)
            threading.Thread(target=serve, args=(client, sway_path, pid), daemon=True).start()

    threading.Thread(target=accept_forever, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    os._exit(0)


main()
