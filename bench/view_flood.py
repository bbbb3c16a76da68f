#!/usr/bin/env python3
"""zorvante view under a flood, over raw sockets: the time a real request takes (a 64x36 frame and
the page) while 2000 idle and 16 slow clients without the token are connected, the server's
resident memory (now and at its peak) through each flood, and how long a SIGINT takes to stop it
with all of them connected. Run by bench/view.sh (or alone: --zorvante, --clip).
"""
import argparse
import http.client
import re
import resource
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

MB = 1 << 20


class Viewer:
    def __init__(self, zorvante, clip, *args):
        self.process = subprocess.Popen([zorvante, "view", clip, *args, "--port", "0"], stdout=subprocess.PIPE,
                                        text=True)
        url = re.search(r"http://\S+", self.process.stdout.readline()).group(0)
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def timed_get(self, path):
        start = time.perf_counter()
        connection = http.client.HTTPConnection(self.host, self.port, timeout=120)
        connection.request("GET", path)
        response = connection.getresponse()
        response.read()
        connection.close()
        return response.status, (time.perf_counter() - start) * 1000

    def memory(self):
        fields = dict(line.split(":", 1) for line in open(f"/proc/{self.process.pid}/status"))
        return int(fields["VmRSS"].split()[0]) / 1024, int(fields["VmHWM"].split()[0]) / 1024

    def connect(self):
        return socket.create_connection((self.host, self.port), timeout=30)


def real_requests(viewer, n):
    frame, page, statuses = [], [], []
    for k in range(n):
        status, ms = viewer.timed_get(f"/frame?token={viewer.token}&k={k % 10}&w=64&h=36")
        statuses.append(status)
        frame.append(ms)
        status, ms = viewer.timed_get(f"/?token={viewer.token}")
        statuses.append(status)
        page.append(ms)
    return frame, page, statuses


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorvante", required=True)
    parser.add_argument("--clip", required=True, help="the first frame of a sequence")
    parser.add_argument("--requests", type=int, default=20)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))

    viewer = Viewer(args.zorvante, args.clip, "--sequence")
    rows = []
    quiet_frame, quiet_page, _ = real_requests(viewer, args.requests)
    rows.append(("no other clients", quiet_frame, quiet_page, []))

    # Two connections sending header lines as fast as they can, 10 million lines each at most.
    def headers():
        sock = viewer.connect()
        sock.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
        sent = 0
        try:
            while sent < 10_000_000:
                sock.sendall(b"X-Filler: a\r\n" * 10_000)
                sent += 10_000
        except OSError:
            pass
        sock.close()
        return sent

    header_threads = [threading.Thread(target=headers) for _ in range(2)]
    for thread in header_threads:
        thread.start()
    for thread in header_threads:
        thread.join()
    after_headers = viewer.memory()

    idle = [viewer.connect() for _ in range(2000)]
    stop = threading.Event()

    def trickle(sock):
        for byte in b"GET /frame?k=0&w=8&h=8 HTTP/1.1\r\nHost: " + b"x" * 10_000:
            if stop.wait(0.5):
                return
            try:
                sock.send(bytes([byte]))
            except OSError:
                return

    slow = [viewer.connect() for _ in range(16)]
    for sock in slow:
        threading.Thread(target=trickle, args=(sock,), daemon=True).start()
    time.sleep(1)
    flood_frame, flood_page, statuses = real_requests(viewer, args.requests)
    rows.append(("2000 idle and 16 slow clients connected", flood_frame, flood_page, statuses))
    during_flood = viewer.memory()

    # Sixteen 8192x4096 frames asked for by clients that do not read.
    big = []
    for n in range(16):
        sock = viewer.connect()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.sendall(f"GET /frame?token={viewer.token}&k=0&w=8192&h=4096&view=v{n} HTTP/1.1\r\n"
                     f"Host: {viewer.host}:{viewer.port}\r\n\r\n".encode())
        big.append(sock)
    answers = [sock.recv(12) for sock in big]
    busy = sum(1 for a in answers if a.startswith(b"HTTP/1.1 503"))
    with_big = viewer.memory()
    time.sleep(7)  # past the time a write waits on a client that does not read
    after_big = viewer.memory()

    asked = time.perf_counter()
    viewer.process.send_signal(signal.SIGINT)
    status = viewer.process.wait(timeout=120)
    stop_ms = (time.perf_counter() - asked) * 1000
    stop.set()
    for sock in idle + slow + big:
        sock.close()

    print("| real request | median ms | slowest ms | answers |")
    print("|---|---:|---:|---|")
    for label, frame, page, codes in rows:
        answered = f"{codes.count(200)} of {len(codes)} 200" if codes else "all 200"
        print(f"| 64x36 frame, {label} | {statistics.median(frame):.2f} | {max(frame):.2f} | {answered} |")
        print(f"| the page, {label} | {statistics.median(page):.2f} | {max(page):.2f} | |")
    print()
    print("| after | resident MB | peak resident MB so far |")
    print("|---|---:|---:|")
    print(f"| 2 connections sending header lines until cut off | {after_headers[0]:.0f} | {after_headers[1]:.0f} |")
    print(f"| 2000 idle and 16 slow clients, {args.requests * 2} real requests | {during_flood[0]:.0f} | "
          f"{during_flood[1]:.0f} |")
    print(f"| 16 frames of 8192x4096 not read ({busy} answered 503) | {with_big[0]:.0f} | {with_big[1]:.0f} |")
    print(f"| 7 s later | {after_big[0]:.0f} | {after_big[1]:.0f} |")
    print()
    print(f"SIGINT with every client still connected: stopped in {stop_ms:.0f} ms, status {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
