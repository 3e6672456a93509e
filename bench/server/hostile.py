#!/usr/bin/env python3
"""Runs each attack against a running service while a legitimate client of
another company asks and checks, and prints, per attack, the legitimate
client's p50, p99 and worst latency of each, the service's peak memory and
the disk its folders and spool took, and whether any acknowledged question
is missing from the store. Called by hostile.sh, which starts the service.

  hostile.py URL DB PID WORKDIR LEGIT_KEY ATTACKER_KEY SECONDS

The attackers connect from 127.0.0.2, the legitimate client from 127.0.0.1:
the per-address limits tell them apart as they would two machines."""

import multiprocessing
import os
import socket
import sqlite3
import ssl
import sys
import threading
import time
import urllib.parse

url, db_path, pid, work, legit_key, attacker_key, seconds = sys.argv[1:8]
seconds = float(seconds)
parsed = urllib.parse.urlparse(url)
HOST, PORT = parsed.hostname, parsed.port
ATTACKER = "127.0.0.2"

context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE


def connect(source="127.0.0.1", handshake=True, timeout=10):
    raw = socket.create_connection((HOST, PORT), timeout=timeout, source_address=(source, 0))
    return context.wrap_socket(raw, server_hostname="localhost") if handshake else raw


def head(method, path, key, extra=""):
    return (f"{method} {path} HTTP/1.1\r\nHost: localhost\r\nX-App-Key: {key}\r\n"
            f"X-Device-Id: bench-hostile\r\nX-App-Version: 1.0.0\r\n{extra}")


def read_status(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return 0
        data += piece
    header, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in header.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        piece = sock.recv(65536)
        if not piece:
            break
        rest += piece
    return int(header.split(b" ")[1])


def form(key, path, fields):
    body = urllib.parse.urlencode(fields).encode()
    return (head("POST", path, key, "Content-Type: application/x-www-form-urlencoded\r\n"
                 f"Content-Length: {len(body)}\r\n\r\n").encode() + body)


def multipart(key, session, photo, text="what is this"):
    body = (f"--b0\r\nContent-Disposition: form-data; name=\"sessionId\"\r\n\r\n{session}\r\n"
            f"--b0\r\nContent-Disposition: form-data; name=\"text\"\r\n\r\n{text}\r\n"
            "--b0\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n").encode() + photo + b"\r\n--b0--\r\n"
    return head("POST", "/api/ask", key, "Content-Type: multipart/form-data; boundary=b0\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode() + body


class Legit:
    """Asks (a short question, another company's session) and checks in
    turn on kept-alive connections, timing each whole request."""

    def __init__(self):
        self.asks, self.checks, self.acknowledged, self.failed = [], [], 0, 0
        # A session of its own for each question, so each acknowledged one
        # must be found in the store: a session keeps only its latest.
        self.prefix = os.urandom(8).hex()
        self.stop = threading.Event()

    def one(self, sock, request):
        started = time.monotonic()
        sock.sendall(request)
        status = read_status(sock)
        return status, time.monotonic() - started

    def run(self):
        sock = None
        n = 0
        while not self.stop.is_set():
            try:
                if sock is None:
                    sock = connect()
                n += 1
                session = f"{self.prefix}{n:016x}"
                status, took = self.one(sock, form(legit_key, "/api/ask", {"sessionId": session, "text": "motor hums"}))
                self.asks.append(took)
                if status == 200:
                    self.acknowledged += 1
                else:
                    self.failed += 1
                status, took = self.one(sock, head("GET", "/api/check", legit_key, "\r\n").encode())
                self.checks.append(took)
                if status != 200:
                    self.failed += 1
            except (OSError, ValueError, IndexError):
                self.failed += 1
                sock = None
            time.sleep(0.02)


def quantile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def rss_kb():
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def disk_bytes():
    total = 0
    for root, _, files in os.walk(work):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    # The spool's files have no name: they are found among the service's.
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if "(deleted)" in os.readlink(f"/proc/{pid}/fd/{fd}") or "#" in os.readlink(f"/proc/{pid}/fd/{fd}"):
                total += os.stat(f"/proc/{pid}/fd/{fd}").st_blocks * 512
        except OSError:
            pass
    return total


# The attacks: each runs until stop is set.

def trickle(stop):
    """16 uploads of 2 MiB at 20 KB/s each, just above the minimum pace."""
    def one():
        while not stop.is_set():
            try:
                sock = connect(ATTACKER)
                session = os.urandom(16).hex()
                empty = multipart(attacker_key, session, b"").split(b"\r\n\r\n", 1)[1]
                photo = b"\xff\xd8" + os.urandom(2 * 1024 * 1024 - len(empty) - 4) + b"\xff\xd9"
                request = multipart(attacker_key, session, photo)
                for at in range(0, len(request), 2048):
                    if stop.is_set():
                        break
                    sock.sendall(request[at:at + 2048])
                    time.sleep(0.1)
                sock.close()
            except OSError:
                time.sleep(0.1)
    return [threading.Thread(target=one) for _ in range(16)]


def asking(stop, photo, clients, timeout=10):
    """Clients each asking with the photo, one ask after another."""
    def one():
        while not stop.is_set():
            try:
                sock = connect(ATTACKER, timeout=timeout)
                sock.sendall(multipart(attacker_key, os.urandom(16).hex(), photo))
                read_status(sock)
                sock.close()
            except OSError:
                time.sleep(0.05)
    return [threading.Thread(target=one) for _ in range(clients)]


def bombs(stop):
    """Asks with a progressive JPEG of a few hundred bytes claiming 10000 x 10000."""
    def segment(marker, body):
        return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + body
    frame = bytes([8]) + (10000).to_bytes(2, "big") * 2 + bytes([3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])
    huffman = bytes([0, 1]) + bytes(15) + bytes(1)
    bomb = (b"\xff\xd8" + segment(0xDB, bytes(1) + bytes([1] * 64)) + segment(0xC2, frame) +
            segment(0xC4, huffman) + segment(0xDA, bytes([3, 1, 0, 2, 0, 3, 0, 0, 0, 0])) + bytes(200) + b"\xff\xd9")
    return asking(stop, bomb, 32)


def fill_disk(stop):
    """Uploads of 12 MB as fast as they go, each in a new session."""
    photo = b"\xff\xd8" + os.urandom(12 * 1024 * 1024 - 4096) + b"\xff\xd9"
    return asking(stop, photo, 40, timeout=30)


def slots(stop):
    """Connections that send 3 bytes and wait, as many as will open."""
    held = []

    def one():
        while not stop.is_set():
            try:
                sock = connect(ATTACKER, handshake=False)
                sock.sendall(b"\x16\x03\x01")
                held.append(sock)
            except OSError:
                time.sleep(0.01)
            if len(held) > 3000:
                held.pop(0).close()
    return [threading.Thread(target=one) for _ in range(8)]


def wrong_keys(stop):
    """Checks with made-up keys as fast as they go."""
    def one():
        sock = None
        while not stop.is_set():
            try:
                if sock is None:
                    sock = connect(ATTACKER)
                sock.sendall(head("GET", "/api/check", os.urandom(32).hex(), "\r\n").encode())
                if read_status(sock) == 0:
                    sock = None
            except OSError:
                sock = None
    return [threading.Thread(target=one) for _ in range(16)]


def acknowledged_in_store(prefix):
    with sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=30) as db:
        return db.execute("SELECT COUNT(DISTINCT session_id) FROM session_exchanges WHERE session_id LIKE ?",
                          (prefix + "%",)).fetchone()[0]


ATTACKS = {"none": lambda stop: [], "trickle": trickle, "bombs": bombs, "disk": fill_disk, "slots": slots,
           "wrong-keys": wrong_keys}


def attack_process(name, stop):
    # In a process of its own, so the attack's threads never delay the
    # legitimate client's.
    threads = ATTACKS[name](stop)
    for thread in threads:
        thread.daemon = True
        thread.start()
    stop.wait()
    for thread in threads:
        thread.join(timeout=15)


print(f"{'attack':<12} {'ask p50':>8} {'ask p99':>8} {'ask max':>8} {'check p50':>9} {'check p99':>9} "
      f"{'failed':>6} {'peak RSS':>9} {'peak disk':>9} {'lost':>5}")
for name in os.environ.get("TARVEX_BENCH_ATTACKS", " ".join(ATTACKS)).split():
    stop = multiprocessing.Event()
    legit = Legit()
    attacker = multiprocessing.Process(target=attack_process, args=(name, stop))
    attacker.start()
    time.sleep(1)  # let the attack take hold
    runner = threading.Thread(target=legit.run, daemon=True)
    runner.start()
    peak_rss = peak_disk = 0
    ends = time.monotonic() + seconds
    while time.monotonic() < ends:
        peak_rss = max(peak_rss, rss_kb())
        peak_disk = max(peak_disk, disk_bytes())
        time.sleep(0.2)
    legit.stop.set()
    runner.join()
    stop.set()
    attacker.join(timeout=20)
    if attacker.is_alive():
        attacker.kill()
    lost = legit.acknowledged - acknowledged_in_store(legit.prefix)
    print(f"{name:<12} {quantile(legit.asks, .5) * 1000:7.0f}ms {quantile(legit.asks, .99) * 1000:7.0f}ms "
          f"{max(legit.asks or [0]) * 1000:7.0f}ms {quantile(legit.checks, .5) * 1000:8.1f}ms "
          f"{quantile(legit.checks, .99) * 1000:8.1f}ms {legit.failed:>6} {peak_rss / 1024:7.0f}MB "
          f"{peak_disk / 2**20:7.0f}MB {max(lost, 0):>5}", flush=True)
    time.sleep(3)  # what the attack left ends before the next
