#!/usr/bin/env python3
"""Figures for the server's limits, against the real qelmediaserver binary:

1. idle: 10,000 connections that send nothing; the server's resident memory
   and descriptors with them open, and getSystemInfo latency meanwhile;
2. damaged: getMediaInfo of an MP4 whose fragment claims 16,777,216 samples
   in 47 KB (a new path spelling each time, so each opens the file), with
   getSystemInfo latency measured at the same time;
3. flood: the server started with a descriptor limit of 256 and 400 idle
   connections; what a new client gets, and how long after the idle clients
   leave the server answers again;
4. spellings: 300 and 1000 spellings of one path (/a/./x.mp4, /a/././x.mp4,
   ...), each asked for its media information, its playlist and its first
   segment; the server's resident memory and descriptors afterwards.

Usage (fixed ports 8064/8065: run it in a network namespace of its own):
    unshare -n sh -c 'ip link set lo up && bench/limits-bench.py build/release [case...] [--media file.mp4]'
The cases are idle, damaged, flood and spellings (all when none is named);
--media names the movie of the spellings case (the 25-s fixture by default).
"""
import json
import os
import resource
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
PORT = 8064


def start_server(binary, nofile=None):
    prefix = ["prlimit", "--nofile=%d" % nofile] if nofile else []
    server = subprocess.Popen(prefix + [binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    server.stdout.readline()  # "QelMediaServer is running"
    return server


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def idle_client(index):
    """A connection from 127.0.0.<2 + index // 200>: the server lets one client
    address hold only so many connections, and these stand for many clients."""
    source = "127.0.0.%d" % (2 + index // 200)
    return socket.create_connection(("127.0.0.1", PORT), source_address=(source, 0))


def request(raw, timeout=10.0):
    """Sends raw bytes on a new connection; returns (status, seconds)."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1 ") else 0
    return status, time.monotonic() - start


SYSTEM_INFO = b"GET /system/getSystemInfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def media_info(path):
    body = ('{"path":"%s"}' % path).encode()
    return (b"POST /media/getMediaInfo HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def idle_connections(binary, count=10000):
    server = start_server(binary)
    time.sleep(0.5)
    base_rss, base_fds = rss_kib(server.pid), fds(server.pid)
    sockets = []
    for _ in range(count):
        sockets.append(idle_client(len(sockets)))
    time.sleep(2)
    held_rss, held_fds = rss_kib(server.pid), fds(server.pid)
    latencies = [request(SYSTEM_INFO)[1] for _ in range(200)]
    for s in sockets:
        s.close()
    server.terminate()
    server.wait()
    print("idle: %d connections: server RSS %.1f -> %.1f MiB (+%.1f MiB, %.0f bytes each), "
          "descriptors %d -> %d; getSystemInfo meanwhile p50 %.2f ms, max %.2f ms"
          % (count, base_rss / 1024, held_rss / 1024, (held_rss - base_rss) / 1024,
             (held_rss - base_rss) * 1024 / count, base_fds, held_fds,
             statistics.median(latencies) * 1000, max(latencies) * 1000))


def damaged_file(binary, seconds=10):
    data = bytearray(open(os.path.join(FIXTURES, "fragmented.mp4"), "rb").read())
    trun = data.find(b"trun") + 4
    data[trun:trun + 4] = bytes([0, 0, 0, 1])  # flags: data offset only
    data[trun + 4:trun + 8] = struct.pack(">I", 16777216)
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "damaged.mp4")
    open(path, "wb").write(data)
    server = start_server(binary)
    stop = time.monotonic() + seconds
    opened = []

    def open_damaged():
        n = 0
        while time.monotonic() < stop:
            spelling = folder + "/." * (n % 500 + 1) + "/damaged.mp4"
            opened.append(request(media_info(spelling))[1])
            n += 1

    threads = [threading.Thread(target=open_damaged) for _ in range(4)]
    for t in threads:
        t.start()
    latencies = []
    while time.monotonic() < stop:
        latencies.append(request(SYSTEM_INFO)[1])
        time.sleep(0.01)
    for t in threads:
        t.join()
    peak = rss_kib(server.pid)
    server.terminate()
    server.wait()
    print("damaged: %d getMediaInfo of the damaged file in %d s (p50 %.2f ms, max %.2f ms); "
          "getSystemInfo meanwhile: %d requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
          "server RSS at the end %.1f MiB"
          % (len(opened), seconds, statistics.median(opened) * 1000, max(opened) * 1000,
             len(latencies), statistics.median(latencies) * 1000,
             percentile(latencies, 0.99) * 1000, max(latencies) * 1000, peak / 1024))


def flood(binary, limit=256, count=400):
    server = start_server(binary, nofile=limit)
    time.sleep(0.5)
    sockets = []
    for _ in range(count):
        sockets.append(idle_client(len(sockets)))
    time.sleep(1)
    status, took = request(SYSTEM_INFO)
    cpu_before = sum(os.times()[:2])
    ticks_before = open("/proc/%d/stat" % server.pid).read().split()[13:15]
    time.sleep(2)
    ticks_after = open("/proc/%d/stat" % server.pid).read().split()[13:15]
    cpu = (sum(map(int, ticks_after)) - sum(map(int, ticks_before))) / os.sysconf("SC_CLK_TCK") / 2
    for s in sockets:
        s.close()
    released = time.monotonic()
    while True:
        try:
            if request(SYSTEM_INFO, timeout=1.0)[0] == 200:
                break
        except OSError:
            pass
        time.sleep(0.01)
    recovered = time.monotonic() - released
    server.terminate()
    server.wait()
    print("flood: server limited to %d descriptors, %d idle clients: a new client got %d in "
          "%.1f ms; server CPU while flooded %.0f%%; answered 200 again %.0f ms after the idle "
          "clients left" % (limit, count, status, took * 1000, cpu * 100, recovered * 1000))


def fetch(raw):
    """Sends raw bytes on a new connection (Connection: close); returns (status, body)."""
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as s:
        s.sendall(raw)
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/1.1 ") else 0
    return status, body


def spellings(binary, media, counts=(300, 1000)):
    folder, name = os.path.split(os.path.abspath(media))
    for count in counts:
        server = start_server(binary)
        time.sleep(0.5)
        base_rss, base_fds = rss_kib(server.pid), fds(server.pid)
        start = time.monotonic()
        segment_bytes = set()
        for n in range(count):
            spelling = folder + "/." * (n + 1) + "/" + name
            status, body = fetch(media_info(spelling))
            uri = json.loads(body)["data"][0]["uri"]
            target = uri[uri.index("/media/"):]
            fetch(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target.encode())
            segment = target.replace("playlist.m3u8", "0.ts").encode()
            status, body = fetch(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                                 % segment)
            segment_bytes.add(body if status == 200 else b"")
        took = time.monotonic() - start
        held_rss, held_fds = rss_kib(server.pid), fds(server.pid)
        server.terminate()
        server.wait()
        print("spellings: %d spellings of %s (getMediaInfo, playlist, 0.ts each) in %.1f s: "
              "server RSS %.1f -> %.1f MiB (+%.1f MiB), descriptors %d -> %d; %d distinct "
              "segment answer(s)"
              % (count, name, took, base_rss / 1024, held_rss / 1024, (held_rss - base_rss) / 1024,
                 base_fds, held_fds, len(segment_bytes)))


def main():
    binary = os.path.join(os.path.abspath(sys.argv[1]), "app", "qelmediaserver")
    args = sys.argv[2:]
    media = os.path.join(FIXTURES, "h264_aac.mp4")
    if "--media" in args:
        at = args.index("--media")
        media = args[at + 1]
        del args[at:at + 2]
    cases = args or ["idle", "damaged", "flood", "spellings"]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if "idle" in cases:
        idle_connections(binary)
    if "damaged" in cases:
        damaged_file(binary)
    if "flood" in cases:
        flood(binary)
    if "spellings" in cases:
        spellings(binary, media)


if __name__ == "__main__":
    main()
