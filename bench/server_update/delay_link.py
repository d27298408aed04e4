#!/usr/bin/env python3
"""A point-to-point link with a fixed one-way delay between two network namespaces.

    delay_link.py NS_A TUN_A NS_B TUN_B DELAY_MS SECONDS

Attaches to the tun device TUN_A of namespace NS_A and TUN_B of NS_B (both
created beforehand with "ip tuntap add ... mode tun") and carries every IP
packet from one to the other DELAY_MS milliseconds after it was sent, in
order, so that TCP across the link sees a round trip of twice that. Used where
the kernel has no delaying queue discipline; rate shaping stays with "tc" on
the devices. Ends by itself after SECONDS, or on SIGTERM.
"""

import collections
import ctypes
import fcntl
import os
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000

libc = ctypes.CDLL(None, use_errno=True)


def enter_namespace(name):
    fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
    try:
        if libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns {name}: {os.strerror(err)}")
    finally:
        os.close(fd)


def open_tun(namespace, device):
    enter_namespace(namespace)
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", device.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def main():
    if len(sys.argv) != 7:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ns_a, tun_a, ns_b, tun_b = sys.argv[1:5]
    delay = float(sys.argv[5]) / 1000.0
    deadline = time.monotonic() + float(sys.argv[6])
    ends = [open_tun(ns_a, tun_a), open_tun(ns_b, tun_b)]
    peer = {ends[0]: ends[1], ends[1]: ends[0]}
    # Packets on their way to each end: (due time, bytes), oldest first. The
    # delay is the same for all, so each queue stays in time order.
    queues = {fd: collections.deque() for fd in ends}
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)

    while True:
        now = time.monotonic()
        if now >= deadline:
            return 0
        for fd, queue in queues.items():
            while queue and queue[0][0] <= now:
                try:
                    os.write(fd, queue[0][1])
                except BlockingIOError:
                    break
                except OSError:
                    pass  # the device refused the packet: dropped, as on a wire
                queue.popleft()
        due = [queue[0][0] for queue in queues.values() if queue]
        timeout = max(0.0, min(due) - now) if due else 0.2
        readable, _, _ = select.select(ends, [], [], min(timeout, deadline - now))
        arrival = time.monotonic() + delay
        for fd in readable:
            for _ in range(256):
                try:
                    packet = os.read(fd, 65536)
                except BlockingIOError:
                    break
                queues[peer[fd]].append((arrival, packet))


if __name__ == "__main__":
    sys.exit(main())
