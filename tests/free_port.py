#!/usr/bin/env python3
"""Prints a loopback TCP port that is free now, from 20000 to 32767: below the
range Linux hands out for outgoing connections and for servers bound to port
0, so that those do not take it later."""
import random
import socket
import sys

ports = list(range(20000, 32768))
random.shuffle(ports)
for port in ports:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
    print(port)
    sys.exit(0)
sys.exit("no free loopback port from 20000 to 32767")
