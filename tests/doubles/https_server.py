#!/usr/bin/env python3
"""Scriptable local HTTP(S) peer for the tests: relay, mirror and download servers.

Started by a test (also from inside Wine, where Windows programs can start Linux
ones) with a folder that both sides share:

  port            written once the server listens (the test waits for it)
  scenario.json   read again for every request; says how to answer (README.md)
  requests.jsonl  one record per request, appended by the server
  connections.jsonl  (mode "mute") one record per connection taken and per one closed
  stop            created by the test; the server then ends

The server also ends when the process that started it ends.
"""
import argparse
import errno
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--dir", required=True)
parser.add_argument("--mode", choices=["https", "http", "silent", "mute"], default="https")
parser.add_argument("--cert")
parser.add_argument("--key")
args = parser.parse_args()

folder = args.dir
lock = threading.Lock()
counters = {}


last_scenario = [None]


def scenario():
    """The scenario as it is now; a new scenario starts its "responses" lists over."""
    try:
        with open(os.path.join(folder, "scenario.json"), encoding="utf-8") as f:
            text = f.read()
        plan = json.loads(text)
    except (OSError, ValueError):
        return {}
    with lock:
        if text != last_scenario[0]:
            last_scenario[0] = text
            counters.clear()
    return plan


def record(entry):
    with lock:
        with open(os.path.join(folder, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class Bytes:
    """A body held in memory."""

    def __init__(self, data):
        self.data = data
        self.size = len(data)

    def read(self, start, end):
        return self.data[start:end]


class FileBody:
    """A body read from disk piece by piece, never held whole (large files)."""

    def __init__(self, path):
        self.path = path
        self.size = os.path.getsize(path)
        self.file = None

    def read(self, start, end):
        if self.file is None:
            self.file = open(self.path, "rb")
        self.file.seek(start)
        return self.file.read(end - start)


def body_of(rule):
    if "body" in rule:
        return Bytes(rule["body"].encode("utf-8"))
    if "body_hex" in rule:
        return Bytes(bytes.fromhex(rule["body_hex"]))
    if "body_repeat" in rule:
        return Bytes(rule["body_repeat"]["text"].encode("utf-8") * int(rule["body_repeat"]["count"]))
    if "body_file" in rule:
        return FileBody(rule["body_file"])
    return Bytes(b"")


def wait_for_release(name):
    """Marks the stall ("<name>.waiting") and waits until the test creates <name>
    (or stops the server): a stalled body is released by the test, not by time."""
    marker = os.path.join(folder, name + ".waiting")
    with open(marker, "w"):
        pass
    while (os.path.isdir(folder) and not os.path.exists(os.path.join(folder, name))
           and not os.path.exists(os.path.join(folder, "stop"))):
        time.sleep(0.02)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        request_body = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        record({"method": self.command, "path": self.path, "headers": dict(self.headers.items()),
                "body": request_body.decode("utf-8", "replace"), "time": time.time()})
        plan = scenario()
        routes = plan.get("routes", {})
        rule = routes.get(path, plan.get("default", {"status": 404, "body": "not found"}))
        if "responses" in rule:
            with lock:
                index = counters.get(path, 0)
                counters[path] = index + 1
            rule = rule["responses"][min(index, len(rule["responses"]) - 1)]
        if rule.get("close_without_response"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        time.sleep(rule.get("delay_ms", 0) / 1000)
        body = body_of(rule)
        start, end = 0, body.size
        status = int(rule.get("status", 200))
        headers = dict(rule.get("headers", {}))
        etag = rule.get("etag")
        if etag:
            headers["ETag"] = etag
        range_header = self.headers.get("Range")
        if rule.get("honor_range") and range_header and range_header.startswith("bytes="):
            if_range = self.headers.get("If-Range")
            if if_range is None or if_range == etag:
                first = int(range_header[6:].split("-", 1)[0])
                if first < body.size:
                    headers["Content-Range"] = "bytes %d-%d/%d" % (first, body.size - 1, body.size)
                    start = first
                    status = 206
                else:
                    headers["Content-Range"] = "bytes */%d" % body.size
                    start, status = body.size, 416
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if rule.get("omit_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        elif rule.get("chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(rule.get("declared_length", end - start)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if "trickle_ms" in rule:
            self.trickle(body.read(start, end), rule)
            return
        # Positions below count the bytes of this answer's body.
        cut = rule.get("cut_after")
        stall_after = rule.get("stall_after")
        sent = 0
        length = end - start
        chunk = int(rule.get("chunk", 65536))
        while sent < length:
            if cut is not None and sent >= cut:
                break
            if stall_after is not None and sent >= stall_after:
                if "stall_until" in rule:
                    wait_for_release(rule["stall_until"])
                else:
                    time.sleep(rule.get("stall_ms", 60000) / 1000)
                stall_after = None
            piece_end = min(length, sent + chunk)
            if cut is not None:
                piece_end = min(piece_end, cut)
            if stall_after is not None and stall_after > sent:
                piece_end = min(piece_end, stall_after)
            self.wfile.write(body.read(start + sent, start + piece_end))
            self.wfile.flush()
            sent = piece_end
            if rule.get("chunk_delay_ms"):
                time.sleep(rule["chunk_delay_ms"] / 1000)
        if cut is not None and cut < length:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)

    def trickle(self, data, rule):
        """Sends the body one byte at a time, "trickle_ms" apart, until it is sent or
        the client has gone. With "chunked" the body is one chunk whose size line
        carries "chunk_ext", then the last chunk; the bytes of the coding trickle too."""
        if rule.get("chunked"):
            data = (b"%x%s\r\n" % (len(data), rule.get("chunk_ext", "").encode("utf-8")) + data +
                    (b"\r\n0\r\n\r\n" if data else b"\r\n"))
        for i in range(len(data)):
            try:
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
            except OSError:
                self.close_connection = True
                return
            time.sleep(rule["trickle_ms"] / 1000)

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_wrap(server):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)


def bind_both(make4, make6):
    """Listens on 127.0.0.1 and ::1 with one port number. "localhost" may reach
    either address, so a port whose ::1 side belongs to another listener is given
    up and another one tried; without IPv6 only 127.0.0.1 is served."""
    for _ in range(100):
        first = make4(0)
        port = first.getsockname()[1] if isinstance(first, socket.socket) else first.server_address[1]
        try:
            return port, [first, make6(port)]
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                return port, [first]
            first.close() if isinstance(first, socket.socket) else first.server_close()
    raise SystemExit("no port free on both loopback addresses")


def listening_socket(family, address, port):
    sock = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    sock.bind((address, port))
    sock.listen(64)
    return sock


def hold_mute(sock):
    """Reads and drops what a connection sends, never answering; notes when the
    client has closed it."""
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass
    sock.close()
    record_connection("closed")


def record_connection(event):
    with lock:
        with open(os.path.join(folder, "connections.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"event": event, "time": time.time()}) + "\n")


def accept_mute(listener):
    while True:
        sock, unused = listener.accept()
        record_connection("accepted")
        threading.Thread(target=hold_mute, args=(sock,), daemon=True).start()


def serve():
    if args.mode in ("silent", "mute"):
        # Accepts TCP connections in the kernel's backlog but never answers: a TLS
        # handshake against it never completes.
        port, keep = bind_both(lambda p: listening_socket(socket.AF_INET, "127.0.0.1", p),
                               lambda p: listening_socket(socket.AF_INET6, "::1", p))
        # "mute" takes each connection and holds it without a word (a TLS handshake
        # never completes either), noting in connections.jsonl when the client ends it.
        if args.mode == "mute":
            for listener in keep:
                threading.Thread(target=accept_mute, args=(listener,), daemon=True).start()
    else:
        class Server6(Server):
            address_family = socket.AF_INET6

        port, servers = bind_both(lambda p: Server(("127.0.0.1", p), Handler),
                                  lambda p: Server6(("::1", p), Handler))
        for server in servers:
            if args.mode == "https":
                tls_wrap(server)
            threading.Thread(target=server.serve_forever, daemon=True).start()
    temporary = os.path.join(folder, "port.tmp")
    with open(temporary, "w") as f:
        f.write(str(port))
    os.replace(temporary, os.path.join(folder, "port"))
    parent = os.getppid()
    # A test under load may remove its folder before this loop sees the stop file.
    while (os.path.isdir(folder) and not os.path.exists(os.path.join(folder, "stop"))
           and os.getppid() == parent):
        time.sleep(0.1)
    os._exit(0)


serve()
