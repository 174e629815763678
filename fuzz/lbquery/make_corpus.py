#!/usr/bin/env python3
"""Writes the crafted seed datagrams of the protocol fuzzers into corpus/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(s, nul=True):
    return s.encode("utf-16-le") + (b"\0\0" if nul else b"")


def a8(s, nul=True):
    return s.encode("latin-1") + (b"\0" if nul else b"")


def group(v, name, program, workdir="", enabled=1, protocols=1):
    b = struct.pack("<III", enabled, protocols, 0x11)
    if v >= 2:
        b += struct.pack("<I", 0x22)
    text = a8 if v == 1 else u16
    b += text(name) + text(program)
    if v >= 4:
        b += u16(workdir)
    return b


def app(v, name, program, workdir=""):
    b = u16(name) + u16(program)
    if v >= 4:
        b += u16(workdir)
    return b


def lst(t, count, v, total, records):
    return bytes([t, count]) + struct.pack("<H", v) + bytes([0, total, 0, 0]) + records


def besthost(version, t, n, host, number, text):
    return struct.pack("<H", version) + bytes([t, n, 0, 0]) + struct.pack("<4sI", host, number) + text


seeds = {
    "greeting": {
        "v4": bytes([2, 0]) + struct.pack("<H4sI", 4, bytes([127, 0, 0, 1]), 0),
        "extra_max": bytes([2, 0]) + struct.pack("<H4sI", 4, bytes([10, 1, 2, 3]), 0xFFFFFFFF),
        "short": bytes([2, 0, 4, 0, 1, 2, 3]),
        "qs_zero": bytes([2, 0]) + struct.pack("<HII", 1, 0, 25),
    },
    "group": {
        "v1": lst(8, 2, 1, 1, group(1, "Sales", "excel.exe") + group(1, "G\xe9", "")),
        "v2_type16": lst(16, 1, 2, 2, group(2, "Office", "")),
        "v4": lst(8, 2, 4, 1, group(4, "Alpha", "a.exe", "\\w") + group(4, "Beta", "", "")),
        "v4_full": lst(8, 12, 4, 1, b"".join(group(4, "Group%02d" % i, "prog%02d.exe" % i, "\\d")
                                               for i in range(12)))[:512],
        "cut": lst(8, 3, 4, 1, group(4, "A", "b", "c") + group(4, "D", "e", "f")[:-3]),
        "no_nul": lst(8, 1, 2, 1, struct.pack("<IIII", 1, 1, 0, 0) + u16("x" * 40, nul=False)),
        "long_name": lst(8, 1, 4, 1, group(4, "n" * 200, "p" * 20, "w")),
        "none": lst(8, 0, 4, 1, b""),
        "head_only": bytes([8, 1, 4, 0, 0]),
    },
    "app": {
        "v2": lst(24, 2, 2, 1, app(2, "Calc", "calc.exe") + app(2, "Mail", "")),
        "v4": lst(24, 1, 4, 2, app(4, "Word", "winword /q", "\\docs")),
        "long_program": lst(24, 1, 4, 1, app(4, "A", "p" * 240, "w")),
        "odd": lst(24, 1, 2, 1, app(2, "A", "b"))[:-1],
        "none": bytes([24, 0]),
    },
    "besthost": {
        "v1": besthost(1, 4, 9, bytes([10, 0, 0, 9]), 7, a8("C:\\\xe9xe.exe", nul=False)),
        "v2": besthost(2, 14, 16, bytes([10, 0, 0, 9]), 7, u16("program.exe")),
        "v4": besthost(4, 14, 0, bytes([10, 0, 0, 9]), 7, u16("calc.exe") + u16("\\work")),
        "v4_no_nul": besthost(4, 14, 0, bytes([10, 0, 0, 9]), 7, u16("p" * 300, nul=False)[:480]),
        "host0": besthost(4, 14, 0, bytes(4), 0, u16("") + u16("")),
        "short": struct.pack("<H", 4) + bytes([14, 0, 0, 0, 1, 2]),
    },
}

for target, files in seeds.items():
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data[:512])
