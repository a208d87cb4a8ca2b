#!/usr/bin/env python3
"""Hostile peers for the server's listeners, on 127.0.0.1 only, bounded in count
and time. Each mode prints one line "<mode>: ..." with what it saw.

  net_attack.py idle PORT COUNT SECONDS        framed connections that send nothing
  net_attack.py stall PORT COUNT SECONDS       framed connections stuck inside a frame
  net_attack.py slowloris PORT COUNT SECONDS   HTTP headers dribbled a byte at a time
  net_attack.py tlsidle PORT COUNT SECONDS     TCP to the HTTPS port, no handshake
  net_attack.py bigframes PORT COUNT MIB       COUNT frames of MIB MiB, one connection each
  net_attack.py pieces PORT MIB PIECES         one frame of MIB MiB sent in PIECES valid pieces
  net_attack.py nested PORT COUNT MIB HOLD     COUNT connections at once, each a frame of MIB
                                               MiB of nested elements; then idle for HOLD s
  net_attack.py deepcard PORT DEPTH SECONDS    one Bill whose card nests DEPTH elements deep;
                                               how long until its reply, within SECONDS
  net_attack.py flat PORT NODES SECONDS        one Bill of NODES empty elements; how long
                                               until its reply, within SECONDS, and how long
                                               another client waits meanwhile
  net_attack.py amplify PORT COUNT SECONDS     COUNT connections at once, each a 16 MiB frame
                                               whose userdata is all ">" (each escaped in the
                                               reply); never reads, holds for SECONDS
  net_attack.py exchange PORT                  one framed exchange; exit 0 when answered,
                                               prints how long it waited in ms
"""
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
STX, ETX = b"\x02", b"\x03"


def connect(port, timeout=5.0):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setblocking(False)
    return s


def still_open(s):
    """True while the server has neither closed nor reset the connection."""
    try:
        data = s.recv(65536)
        return data != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def open_many(port, count, first=b""):
    socks, failed = [], 0
    for _ in range(count):
        try:
            s = connect(port)
            if first:
                s.send(first)
            socks.append(s)
        except OSError:
            failed += 1
    return socks, failed


def hold(mode, port, count, seconds, first=b"", drip=None):
    socks, failed = open_many(port, count, first)
    end = time.monotonic() + seconds
    step = 0
    while time.monotonic() < end:
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        if drip is not None:
            for s in socks:
                try:
                    s.send(drip[step % len(drip):step % len(drip) + 1])
                except OSError:
                    pass
            step += 1
    held = sum(1 for s in socks if still_open(s))
    print(f"{mode}: {count} tried, {len(socks)} connected, {failed} refused, "
          f"{held} still open after {seconds} s", flush=True)
    for s in socks:
        s.close()


def exchange(port, text=b"<a/>", timeout=10.0):
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(STX + text + ETX)
        got = b""
        while not got.endswith(ETX):
            part = s.recv(65536)
            if not part:
                return None
            got += part
        return got


def send_all(s, data, deadline):
    view = memoryview(data)
    while view:
        if time.monotonic() > deadline:
            raise TimeoutError("send timed out")
        try:
            n = s.send(view)
            view = view[n:]
        except BlockingIOError:
            time.sleep(0.001)


def read_frame(s, deadline):
    got = b""
    while not got.endswith(ETX):
        if time.monotonic() > deadline:
            return None
        try:
            part = s.recv(1 << 20)
            if not part:
                return None
            got += part
        except BlockingIOError:
            time.sleep(0.001)
    return got


def big_frames(port, count, mib):
    filler = b"x" * (mib * 1024 * 1024 - 16)
    answered = 0
    for _ in range(count):
        try:
            s = connect(port, 30.0)
            deadline = time.monotonic() + 60
            send_all(s, STX + b"<a>" + filler + b"</a>" + ETX, deadline)
            if read_frame(s, deadline) is not None:
                answered += 1
            s.close()
        except OSError:
            pass
    print(f"bigframes: {count} frames of {mib} MiB sent, {answered} answered", flush=True)


def pieces(port, mib, count):
    # The first piece is a whole document; every further one is a comment after its
    # root, so each ETX hands over the whole kept text and it stays well-formed.
    size = mib * 1024 * 1024 // count
    s = connect(port, 30.0)
    deadline = time.monotonic() + 300
    answered = 0
    for i in range(count):
        piece = (STX + b"<a/>" + b" " * (size - 5)) if i == 0 else (b"<!--" + b"y" * (size - 7) + b"-->")
        send_all(s, piece + ETX, deadline)
        if read_frame(s, deadline) is None:
            break
        answered += 1
    s.close()
    print(f"pieces: {mib} MiB in {count} pieces, {answered} answered", flush=True)


def nested(port, count, mib, hold_seconds):
    depth = mib * 1024 * 1024 // 7
    frame = STX + b"<e>" * depth + b"</e>" * depth + ETX
    results, socks = [], []

    def one():
        try:
            s = connect(port, 30.0)
            socks.append(s)
            deadline = time.monotonic() + 120
            send_all(s, frame, deadline)
            results.append(read_frame(s, deadline) is not None)
        except OSError:
            results.append(False)

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"nested: {count} frames of {mib} MiB at once, {sum(results)} answered; "
          f"idle for {hold_seconds} s", flush=True)
    time.sleep(hold_seconds)
    for s in socks:
        s.close()


BILL_START = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n<package><header><name>Bill</name>'
              b"<version>1.0</version></header><parameters>")
BILL_END = b"</parameters><userdata>u</userdata></package>\r\n"


def timed_exchange(port, text, seconds):
    """(milliseconds, how it ended, the reply or None) of one framed exchange."""
    started = time.monotonic()
    reply = None
    try:
        s = connect(port, 30.0)
        deadline = started + seconds
        send_all(s, STX + text + ETX, deadline)
        reply = read_frame(s, deadline)
        s.close()
        ended = "answered" if reply is not None else "no reply"
    except OSError as error:
        ended = f"failed ({error.__class__.__name__})"
    return (time.monotonic() - started) * 1000, ended, reply


def deep_card(port, depth, seconds):
    text = BILL_START + b"<card>" + b"<e>" * depth + b"C" + b"</e>" * depth + b"</card>" + BILL_END
    ms, ended, reply = timed_exchange(port, text, seconds)
    # The bench's rule answers a card of text "C" with result 87.
    if reply is not None:
        ended += ", result 87 (the rule matched)" if b"<result>87</result>" in reply else \
            ", not by the rule"
    print(f"deepcard: {depth} levels ({len(text)} bytes): {ended} after {ms:.0f} ms", flush=True)


def flat(port, nodes, seconds):
    text = BILL_START + b"<e/>" * nodes + BILL_END
    result = []
    request = threading.Thread(target=lambda: result.append(timed_exchange(port, text, seconds)))
    request.start()
    time.sleep(0.2)
    other_ms, other, _ = timed_exchange(port, b"<a/>", seconds)
    request.join()
    ms, ended, _ = result[0]
    print(f"flat: {nodes} nodes ({len(text)} bytes): {ended} after {ms:.0f} ms; another client "
          f"meanwhile: {other} after {other_ms:.0f} ms", flush=True)


def amplify(port, count, hold_seconds):
    head = (b"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Barcode"
            b"</name><version>1.0</version></header><parameters/><userdata>")
    tail = b"</userdata></package>"
    # The whole text at the receiver's limit of 16 MiB.
    fill = 16 * 1024 * 1024 - len(head) - len(tail)
    frame = STX + head + b">" * fill + tail + ETX
    socks, sent = [], []

    def one():
        try:
            s = connect(port, 30.0)
            socks.append(s)
            send_all(s, frame, time.monotonic() + 120)
            sent.append(True)
        except (OSError, TimeoutError):
            pass

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"amplify: {count} frames of 16 MiB, {len(sent)} sent whole; not reading", flush=True)
    time.sleep(hold_seconds)
    held = sum(1 for s in socks if still_open(s))
    print(f"amplify: {held} of {len(socks)} connections still open after {hold_seconds} s",
          flush=True)
    for s in socks:
        s.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "exchange":
        started = time.monotonic()
        try:
            reply = exchange(port)
        except OSError:
            reply = None
        waited = (time.monotonic() - started) * 1000
        print("exchange: " + ("answered" if reply else "no answer") + f" after {waited:.1f} ms",
              flush=True)
        sys.exit(0 if reply else 1)
    a, b = int(sys.argv[3]), int(sys.argv[4])
    if mode == "idle":
        hold(mode, port, a, b)
    elif mode == "stall":
        hold(mode, port, a, b, first=STX + b"<a>started but never ended")
    elif mode == "slowloris":
        hold(mode, port, a, b, first=b"POST / HTTP/1.1\r\n",
             drip=b"X-Padding-Header: slowly-slowly-slowly-slowly\r\n")
    elif mode == "tlsidle":
        hold(mode, port, a, b)
    elif mode == "bigframes":
        big_frames(port, a, b)
    elif mode == "pieces":
        pieces(port, a, b)
    elif mode == "amplify":
        amplify(port, a, b)
    elif mode == "nested":
        nested(port, a, b, float(sys.argv[5]))
    elif mode == "deepcard":
        deep_card(port, a, b)
    elif mode == "flat":
        flat(port, a, b)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
