#!/usr/bin/env python3
"""Floods a running program's loopback host with connections that carry no key.

    loopback_flood.py PROGRAM.exe [COUNT...]

Starts the program under Wine (`wine` on the path, the prefix from the
environment), reads its page URL from its first line of output, and for each
count (default 1000 and 4000) and each kind of flood (idle: connect and send
nothing; bodies: a request for an unknown host declaring a 64 KiB body, with as
much of the body as the connection takes) reports the program's resident memory
and the latency of the page's own requests (a page file, and a keyed call of
`companion_release_installation_authorization`) before the flood, while its
connections are all open, and after they were closed. A request that gets no
answer within 30 s counts as 30 s ("timeout"), and ends that series.""" 
import os
import resource
import signal
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse

TIMEOUT = 30.0
SAMPLES = 9
BODY = 64 * 1024


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


class Host:
    def __init__(self, url):
        parsed = urllib.parse.urlsplit(url)
        self.port = parsed.port
        self.key = urllib.parse.parse_qs(parsed.fragment)["ipc-key"][0]
        self.origin = f"http://velowyn.localhost:{self.port}"

    def page_request(self):
        return (f"GET /companion.html HTTP/1.1\r\nHost: velowyn.localhost:{self.port}\r\n"
                "Connection: close\r\n\r\n").encode()

    def call_request(self):
        return (f"POST /invoke/companion_release_installation_authorization HTTP/1.1\r\n"
                f"Host: ipc.localhost:{self.port}\r\nOrigin: {self.origin}\r\nX-Velowyn-Key: {self.key}\r\n"
                "Content-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}").encode()

    def flood_request(self):
        return (f"POST /invoke/companion_inspect HTTP/1.1\r\nHost: flood.example\r\n"
                f"Content-Type: application/json\r\nContent-Length: {BODY}\r\n\r\n").encode()


def timed(port, request):
    """Seconds until the whole answer (the host closes the connection); TIMEOUT when none."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as connection:
            connection.settimeout(max(0.1, TIMEOUT - (time.monotonic() - start)))
            connection.sendall(request)
            answer = b""
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
                connection.settimeout(max(0.1, TIMEOUT - (time.monotonic() - start)))
        if not answer.startswith(b"HTTP/1.1 200"):
            return TIMEOUT
        return time.monotonic() - start
    except OSError:
        return TIMEOUT


def samples(port, request):
    # After one time-out the rest would time out too: one is enough to tell.
    taken = []
    for _ in range(SAMPLES):
        taken.append(timed(port, request))
        if taken[-1] >= TIMEOUT:
            break
    return taken


def latency(host):
    page = samples(host.port, host.page_request())
    call = samples(host.port, host.call_request())

    def show(samples):
        worst = max(samples)
        worst_text = "timeout" if worst >= TIMEOUT else f"{worst * 1000:.0f}"
        return f"{statistics.median(samples) * 1000:6.1f} ms median, {worst_text:>7} max"

    return f"page {show(page)}; call {show(call)}"


def open_flood(host, count, bodies):
    connections = []
    request = host.flood_request()
    filler = b"{" * BODY
    for _ in range(count):
        try:
            connection = socket.create_connection(("127.0.0.1", host.port), timeout=TIMEOUT)
        except OSError:
            continue
        connection.setblocking(False)
        if bodies:
            # As much of the request as the connection takes now; the rest waits.
            data = request + filler
            try:
                connection.send(data)
            except OSError:
                pass
        connections.append(connection)
    return connections


def main():
    program = sys.argv[1]
    counts = [int(arg) for arg in sys.argv[2:]] or [1000, 4000]
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    child = subprocess.Popen(["wine", program], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        line = child.stdout.readline().decode().strip()
        if not line:
            sys.exit(f"{program} ended without its page URL")
        host = Host(line)
        time.sleep(3)  # let start-up settle before the first figures
        print(f"{'':30} {'resident':>9}  latency of the page's requests ({SAMPLES} each)")
        for count in counts:
            for bodies in (False, True):
                kind = f"{count} {'holding bodies' if bodies else 'idle'}"
                print(f"{kind + ', before':30} {resident_mib(child.pid):6.1f} MiB  {latency(host)}")
                start = time.monotonic()
                flood = open_flood(host, count, bodies)
                opened = time.monotonic() - start
                time.sleep(1)
                print(f"{kind + ', during':30} {resident_mib(child.pid):6.1f} MiB  {latency(host)}"
                      f"  ({len(flood)} opened in {opened:.1f} s)")
                for connection in flood:
                    connection.close()
                time.sleep(3)
                print(f"{kind + ', after':30} {resident_mib(child.pid):6.1f} MiB  {latency(host)}")
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.wait()


main()
