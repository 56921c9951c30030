#!/usr/bin/python3
"""A stand-in for sway's IPC socket that is not the compositor: it listens at a path of the
test's own and answers each request with sway's own answer, every "pid" in it changed to the
one given.

    stand_in_sway_ipc.py SOCKET_PATH SWAY_SOCKET_PATH PID

Writes "ready" once it listens; ends when its standard input closes.
"""
import json
import os
import socket
import struct
import sys
import threading

MAGIC = b"i3-ipc"
HEADER = len(MAGIC) + 8


def receive(connection, length):
    data = b""
    while len(data) < length:
        chunk = connection.recv(length - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def renamed(node, pid):
    if isinstance(node, dict):
        return {key: pid if key == "pid" else renamed(value, pid) for key, value in node.items()}
    if isinstance(node, list):
        return [renamed(item, pid) for item in node]
    return node


def serve(client, sway_path, pid):
    with client:
        header = receive(client, HEADER)
        length, _ = struct.unpack("=II", header[len(MAGIC):])
        request = header + receive(client, length)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sway:
            sway.connect(sway_path)
            sway.sendall(request)
            reply_header = receive(sway, HEADER)
            reply_length, reply_type = struct.unpack("=II", reply_header[len(MAGIC):])
            body = receive(sway, reply_length)
        answer = json.dumps(renamed(json.loads(body), pid)).encode()
        client.sendall(MAGIC + struct.pack("=II", len(answer), reply_type) + answer)


def main():
    path, sway_path, pid = sys.argv[1], sys.argv[2], int(sys.argv[3])
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)

    def accept_forever():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, sway_path, pid), daemon=True).start()

    threading.Thread(target=accept_forever, daemon=True).start()
    print("ready", flush=True)
    sys.stdin.read()
    os._exit(0)


main()
