#!/usr/bin/env python3
"""What writing one segment's bytes into a loopback TCP socket costs the sender.

    python3 bench/loopback-send.py [bytes-per-send]

Sends 96 times 6,662,720 bytes (one 720p segment) to a reader that throws them
away (bash's /dev/tcp and cat), in sends of the given size (default: the whole
segment at once), and prints the sender's CPU time per segment: the part of a
server's cost that no muxing adds. Run it in a network namespace of its own:
unshare -n sh -c 'ip link set lo up && python3 bench/loopback-send.py 131072'
"""
import os
import socket
import subprocess
import sys
import time

SEGMENT = 6662720
ROUNDS = 96


def main():
    data = os.urandom(SEGMENT)
    piece = int(sys.argv[1]) if len(sys.argv) > 1 else SEGMENT
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    port = server.getsockname()[1]
    reader = subprocess.Popen(
        ["bash", "-c", f"exec 3<>/dev/tcp/127.0.0.1/{port}; cat <&3 > /dev/null"])
    connection, _ = server.accept()
    view = memoryview(data)
    before, start = os.times(), time.time()
    for _ in range(ROUNDS):
        for offset in range(0, SEGMENT, piece):
            connection.sendall(view[offset:offset + piece])
    after, end = os.times(), time.time()
    connection.close()
    reader.wait()
    cpu = (after.user + after.system - before.user - before.system) * 1000 / ROUNDS
    print(f"sends of {piece} bytes: sender CPU {cpu:.2f} ms per segment, "
          f"{ROUNDS / (end - start):.1f} segments/s")


if __name__ == "__main__":
    main()
