#!/usr/bin/env python3
"""A one-service mDNS responder for the discovery test, written apart from the library's codec.

usage: fake_mdns_responder.py ADDRESS PORT

Answers every query that reaches UDP port 5353 with a _scpi-raw._tcp instance whose SRV record
names PORT on host kxsim.local, and an A record giving ADDRESS. Runs until killed.
"""
import socket
import struct
import sys

address, port = sys.argv[1], int(sys.argv[2])


def name(text):
    out = b""
    for label in text.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(owner, rtype, data):
    return owner + struct.pack(">HHIH", rtype, 0x8001, 120, len(data)) + data


service, instance, host = name("_scpi-raw._tcp.local"), name("KX sim._scpi-raw._tcp.local"), name("kxsim.local")
answers = [
    record(service, 12, instance),
    record(instance, 33, struct.pack(">HHH", 0, 0, port) + host),
    record(host, 1, socket.inet_aton(address)),
]
packet = struct.pack(">HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 5353))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(9000)
    if len(data) >= 12 and not (data[2] & 0x80):
        s.sendto(packet, peer)
