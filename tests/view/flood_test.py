#!/usr/bin/env python3
"""zorvante view against hostile and careless clients, over raw sockets: endless request heads,
idle and slow connections, huge frames nobody reads, a second viewer on the same port, a Host
header naming localhost, and a stop whatever the clients do.

The bounds checked here are far above what the viewer needs: they tell a server that holds from
one that is starved or swollen, and measure nothing (bench/view_bench.py has the figures).
"""
import argparse
import http.client
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

ARGS = None
WAIT = 20  # seconds anything may take before it counts as hung
MB = 1 << 20


class Viewer:
    """zorvante view on a loopback port, its URL read from the line it prints."""

    def __init__(self, clip, *args, port=0, memory_limit=None):
        def limit():
            if memory_limit:
                resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))

        self.process = subprocess.Popen([ARGS.zorvante, "view", clip, *args, "--port", str(port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        preexec_fn=limit)
        line = self.process.stdout.readline()
        match = re.search(r"http://\S+", line)
        if not match:
            self.process.kill()
            raise RuntimeError(f"zorvante view printed no URL: {line!r} {self.process.stderr.read()!r}")
        self.url = match.group(0)
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def get(self, path, host=None, timeout=WAIT):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        connection.putrequest("GET", path, skip_host=True)
        connection.putheader("Host", host if host is not None else f"{self.host}:{self.port}")
        connection.endheaders()
        response = connection.getresponse()
        body = response.read()
        headers = dict(response.getheaders())
        connection.close()
        return response.status, headers, body

    def frame(self, w=8, h=8, k=0, **params):
        query = urllib.parse.urlencode({"token": self.token, "k": k, "w": w, "h": h, **params})
        return self.get(f"/frame?{query}")

    def memory(self):
        """(resident now, peak resident) in bytes."""
        fields = {}
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024

    def stop(self, sig=signal.SIGTERM):
        """Stops the viewer with sig: (status, standard output, standard error). A viewer still
        running WAIT seconds later has hung: it is killed and the test fails."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            out, err = self.process.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise AssertionError(f"zorvante view was still running {WAIT} s after {signal.Signals(sig).name}")
        return self.process.returncode, out, err

    def connect(self):
        sock = socket.create_connection((self.host, self.port), timeout=WAIT)
        return sock


def closed_by_server(sock, payload, limit):
    """Sends payload over and over; the number of bytes sent when the server closed, or None when
    it took limit bytes without closing."""
    sent = 0
    try:
        while sent < limit:
            sock.sendall(payload)
            sent += len(payload)
    except OSError:
        return sent
    return None


class Flood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sample = os.path.join(ARGS.work, "sample")
        subprocess.run([ARGS.make_sample, sample], check=True, stdout=subprocess.DEVNULL)
        cls.still = os.path.join(sample, "stills", "badge32.tga")
        cls.clip = os.path.join(sample, "sequence", "SHOT00.TGA")

    def test_endless_request_heads_are_cut_off_before_they_cost_memory(self):
        viewer = Viewer(self.still)
        try:
            cases = (("endless header lines", b"GET / HTTP/1.1\r\nHost: x\r\n", b"X-Filler: a\r\n"),
                     ("one endless header", b"GET / HTTP/1.1\r\nX-Long: ", b"a" * 4096),
                     ("an endless request line", b"GET /", b"a" * 4096),
                     ("endless header lines with the token",
                      f"GET /?token={viewer.token} HTTP/1.1\r\nHost: {viewer.host}:{viewer.port}\r\n".encode(),
                      b"X-Filler: a\r\n"))
            results = {}

            def flood(name, head, line):
                sock = viewer.connect()
                sock.sendall(head)
                results[name] = closed_by_server(sock, line * 1000, 200 * MB)
                sock.close()

            threads = [threading.Thread(target=flood, args=case) for case in cases for _ in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(WAIT * 3)
            for name, _, _ in cases:
                with self.subTest(name):
                    self.assertIsNotNone(results.get(name), "the server read 200 MB of one request head")
            if not ARGS.sanitized:
                _, peak = viewer.memory()
                self.assertLess(peak, 150 * MB)
            self.assertEqual(viewer.frame()[0], 200)
        finally:
            viewer.stop()

    def test_idle_and_slow_clients_do_not_lock_out_a_real_request_or_a_stop(self):
        viewer = Viewer(self.clip, "--sequence")
        idle, slow = [], []
        stop_slow = threading.Event()
        try:
            for _ in range(2000):
                try:
                    idle.append(viewer.connect())
                except OSError:
                    break
            self.assertGreater(len(idle), 1000)

            started = threading.Semaphore(0)

            def trickle(sock):
                # One byte of a request head every half second, for as long as the socket lasts.
                for n, byte in enumerate(b"GET /frame?k=0&w=8&h=8 HTTP/1.1\r\nHost: " + b"x" * 200):
                    if n > 0 and stop_slow.wait(0.5):
                        return
                    try:
                        sock.send(bytes([byte]))
                    except OSError:
                        return
                    finally:
                        if n == 0:
                            started.release()

            for _ in range(16):
                sock = viewer.connect()
                slow.append(sock)
                threading.Thread(target=trickle, args=(sock,), daemon=True).start()
            for _ in slow:
                self.assertTrue(started.acquire(timeout=WAIT), "a slow client could not send its first byte")
            for round in range(3):
                with self.subTest(round=round):
                    status, _, body = viewer.frame(64, 36, k=round)
                    self.assertEqual(status, 200, body[:200])
                    self.assertEqual(len(body), 64 * 36 * 4)
                    status, _, body = viewer.get(f"/?token={viewer.token}")
                    self.assertEqual(status, 200, body[:200])
            # Every idle and slow client is still connected when the stop comes.
            status, out, err = viewer.stop(signal.SIGINT)
            self.assertEqual(status, 130, err)
            self.assertIn("stopped by SIGINT", out)
        finally:
            stop_slow.set()
            for sock in idle + slow:
                sock.close()
            viewer.stop()

    def wait_for_memory(self, viewer, most):
        if ARGS.sanitized:
            return
        deadline = time.monotonic() + WAIT
        while viewer.memory()[0] > most and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertLess(viewer.memory()[0], most)

    def test_huge_frames_nobody_reads_are_bounded_busy_and_given_back(self):
        viewer = Viewer(self.still)
        socks = []
        try:
            base, _ = viewer.memory()
            request = (f"GET /frame?token={viewer.token}&k=0&w=8192&h=4096&view=v{{}} HTTP/1.1\r\n"
                       f"Host: {viewer.host}:{viewer.port}\r\n\r\n")
            for n in range(16):
                sock = viewer.connect()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.sendall(request.format(n).encode())
                socks.append(sock)
            # Frames are drawn while the clients do not read; those beyond the memory set aside for
            # frames being sent are answered busy at once.
            busy = 0
            for sock in socks:
                sock.settimeout(WAIT)
                head = sock.recv(256)
                self.assertNotIn(b"bad_alloc", head)
                if head.startswith(b"HTTP/1.1 503"):
                    busy += 1
                else:
                    self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
            self.assertGreater(busy, 0)
            _, peak = viewer.memory()
            if not ARGS.sanitized:
                self.assertLess(peak, 1000 * MB)
            # The server gives up on the clients that do not read, and gives their memory back.
            self.wait_for_memory(viewer, base + 100 * MB)
            deadline = time.monotonic() + WAIT
            status, _, body = viewer.frame(8192, 4096)
            while status == 503 and ARGS.sanitized and time.monotonic() < deadline:  # writes still giving up
                time.sleep(0.5)
                status, _, body = viewer.frame(8192, 4096)
            self.assertEqual((status, len(body)), (200, 8192 * 4096 * 4))
            self.wait_for_memory(viewer, base + 100 * MB)
        finally:
            for sock in socks:
                sock.close()
            viewer.stop()

    def test_out_of_memory_is_a_plain_503(self):
        if ARGS.sanitized:
            self.skipTest("the sanitizers cannot run under an address space limit")
        viewer = Viewer(self.still, memory_limit=600 * MB)
        try:
            for _ in range(3):
                status, headers, body = viewer.frame(8192, 4096)
                self.assertIn(status, (200, 503))
                text = (str(headers) + body[:300].decode("latin-1")).lower()
                self.assertNotIn("bad_alloc", text)
                self.assertNotIn("exception", text)
                if status == 503:
                    self.assertTrue(body.startswith(b"busy: "), body[:200])
            self.assertEqual(viewer.frame()[0], 200)
        finally:
            viewer.stop()

    def test_port_host_and_stop(self):
        viewer = Viewer(self.still)
        try:
            second = subprocess.run([ARGS.zorvante, "view", self.still, "--port", str(viewer.port)],
                                    capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(second.returncode, 1)
            self.assertEqual(second.stdout, "")
            self.assertEqual(len(second.stderr.splitlines()), 1, second.stderr)
            self.assertIn(f"port {viewer.port}: the port is in use", second.stderr)
            # Every request still reaches the first viewer.
            for _ in range(20):
                self.assertEqual(viewer.frame()[0], 200)
            for host, status in ((f"localhost:{viewer.port}", 200), (f"LOCALHOST:{viewer.port}", 200),
                                 (f"localhost:{viewer.port + 1}", 403), ("localhost", 403),
                                 (f"localhost.:{viewer.port}", 403), (f"x.localhost:{viewer.port}", 403)):
                with self.subTest(host=host):
                    self.assertEqual(viewer.get(f"/?token={viewer.token}", host)[0], status)
        finally:
            viewer.stop()
        for sig, name, code in ((signal.SIGINT, "SIGINT", 130), (signal.SIGTERM, "SIGTERM", 143)):
            with self.subTest(signal=name):
                viewer = Viewer(self.still)
                held = viewer.connect()  # a client that sends nothing does not hold the stop
                status, out, err = viewer.stop(sig)
                held.close()
                self.assertEqual(status, code, err)
                self.assertIn(f"stopped by {name}", out)
                self.assertEqual(err, "")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--zorvante", required=True)
    parser.add_argument("--make-sample", required=True)
    parser.add_argument("--sanitized", action="store_true", help="the programs are built with the sanitizers")
    ARGS, rest = parser.parse_known_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    with tempfile.TemporaryDirectory(prefix="kerva-flood-") as work:
        ARGS.work = work
        result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
