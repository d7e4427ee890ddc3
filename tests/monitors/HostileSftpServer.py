#!/usr/bin/env python3
# A hostile SFTP server (protocol version 3) on standard input and output,
# run by sshd as its sftp subsystem: it opens any folder and answers each
# read of it with more entries, never with the end of the listing.
#   endless: large batches of entries, sent at once;
#   trickle: one entry per answer, a few bytes at a time (each answer well
#            within a one-second time-out, the listing never done).
# Every other request is answered "unsupported".
import struct
import sys
import time

MODE = sys.argv[1] if len(sys.argv) > 1 else "endless"
INPUT = sys.stdin.buffer
OUTPUT = sys.stdout.buffer

FXP_INIT, FXP_VERSION = 1, 2
FXP_OPENDIR, FXP_READDIR, FXP_CLOSE = 11, 12, 4
FXP_STATUS, FXP_HANDLE, FXP_NAME = 101, 102, 104
FX_OK, FX_OP_UNSUPPORTED = 0, 8
ATTR_ACMODTIME = 0x00000008


def read_exact(count):
    data = b""
    while len(data) < count:
        chunk = INPUT.read(count - len(data))
        if not chunk:
            sys.exit(0)
        data += chunk
    return data


def string(value):
    return struct.pack(">I", len(value)) + value


def packet(kind, payload):
    body = bytes([kind]) + payload
    return struct.pack(">I", len(body)) + body


def send(data, trickle=False):
    if not trickle:
        OUTPUT.write(data)
        OUTPUT.flush()
        return
    for start in range(0, len(data), 4):
        OUTPUT.write(data[start:start + 4])
        OUTPUT.flush()
        time.sleep(0.02)


def entries(count):
    mtime = int(time.time())
    records = b""
    for number in range(count):
        name = b"data-%06d.csv" % number
        records += (string(name) + string(b"-rw-r--r-- 1 u g 10 Dec 17 12:00 " + name) +
                    struct.pack(">III", ATTR_ACMODTIME, mtime, mtime))
    return struct.pack(">I", count) + records


BATCH = entries(1 if MODE == "trickle" else 400)

while True:
    length = struct.unpack(">I", read_exact(4))[0]
    body = read_exact(length)
    kind = body[0]
    if kind == FXP_INIT:
        send(packet(FXP_VERSION, struct.pack(">I", 3)))
        continue
    request = body[1:5]
    if kind == FXP_OPENDIR:
        send(packet(FXP_HANDLE, request + string(b"folder")))
    elif kind == FXP_READDIR:
        send(packet(FXP_NAME, request + BATCH), trickle=(MODE == "trickle"))
    elif kind == FXP_CLOSE:
        send(packet(FXP_STATUS, request + struct.pack(">I", FX_OK) + string(b"") + string(b"")))
    else:
        send(packet(FXP_STATUS,
                    request + struct.pack(">I", FX_OP_UNSUPPORTED) + string(b"unsupported") +
                    string(b"")))
