#!/usr/bin/env python3
"""What scripts/quickstart does in the repository file and on the network.

Usage: quickstart-helper.py COMMAND ...
  computer-name                  the computer name the programs register under
  port-free PORT                 exit 0 when PORT can be listened on, else 1
  password                       a new random console password
  is-repository FILE             exit 0 when FILE holds a repository, else 1
  http-port FILE                 the port of the quickstart's HTTP connection (empty: none)
  add-rows FILE COMPUTER PORT URL
                                 the quickstart's package, HTTP connection and HTTP
                                 monitor, added or brought up to date
  node-status FILE COMPUTER NAME...
                                 the NODE_STATUS rows of the named services on COMPUTER
  shut-down FILE COMPUTER NAME...
                                 exit 0 when each named service's row there is stamped SHUT_DOWN
The repository is the embedded one: an SQLite database file.
"""
import bz2
import datetime
import os
import secrets
import socket
import sqlite3
import string
import sys

PACKAGE_ID = 9001
PACKAGE_NAME = "Quickstart package"
CONNECTION_ID = 9002
CONNECTION_NAME = "Quickstart HTTP port"
MONITOR_ID = 9001
MONITOR_DESCRIPTION = "Quickstart HTTP monitor"
HTTP_MONITOR_TYPE = 383
PACKAGE_TYPE = 300
CONNECTION_TYPE = 320
PACKAGES_ROOT = 1
CONNECTIONS_ROOT = 2
PLATFORM = "Windows (32-bit)"
USER = "quickstart"

# The kinds of the connection parameter text's positions 0 to 38 (Port):
# T text (empty), anything else a number, flag or ordinal (0).
POSITION_KINDS = "OBTTTBTTCCTTTTTBTTTBTIBTBCCCTTTOOTTTBOI"
PORT_POSITION = 38
UTF8_BOM = b"\xef\xbb\xbf"


def fail(text):
    print(f"quickstart: {text}", file=sys.stderr)
    sys.exit(1)


def computer_name():
    # As the programs name this computer: TESSALY_COMPUTERNAME, else the host
    # name up to its first ".", at most 64 characters.
    name = os.environ.get("TESSALY_COMPUTERNAME") or socket.gethostname()
    return name.split(".")[0][:64] or "Unknown"


def port_free(port):
    for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        try:
            sock = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue  # no IPv6 on this machine
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            sock.bind((address, port))
            sock.listen(1)
        except OSError:
            return False
        finally:
            sock.close()
    return True


def new_password():
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(20))


# Compressed blob text: bzip2 (blocks of 500 kB) of the UTF-8 text with its
# byte-order mark.
def compress(text):
    return bz2.compress(UTF8_BOM + text.encode("utf-8"), 5)


def decompress(data):
    if data is None:
        return ""
    if isinstance(data, str):
        return data
    try:
        raw = bz2.decompress(data)
    except (OSError, ValueError):
        return data.decode("utf-8", "replace")
    return raw[len(UTF8_BOM):].decode("utf-8") if raw.startswith(UTF8_BOM) else raw.decode("cp1252")


def connection_text(port):
    items = ["" if kind == "T" else "0" for kind in POSITION_KINDS]
    items[PORT_POSITION] = str(port)
    return "OP=" + ",".join(items)


def now_text():
    # The form in which the SQLite ODBC driver stores time stamps.
    return datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S.%f")[:-3]


def open_repository(path):
    if not os.path.isfile(path):
        fail(f"{path}: no such repository file")
    return sqlite3.connect(path, timeout=60, isolation_level=None)


def is_repository(path):
    if not os.path.isfile(path):
        return False
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
            names = {row[0].upper() for row in db.execute(
                "select name from sqlite_master where type='table'")}
    except sqlite3.DatabaseError:
        return False
    return {"ID_GENERATOR", "QUEUE", "EVENT_MONITORS", "CONNECTIONS", "NODE_STATUS"} <= names


def http_port(path):
    db = open_repository(path)
    row = db.execute("select CONNECTION_PARAMETERS from CONNECTIONS where OBJECT_ID=?",
                     (CONNECTION_ID,)).fetchone()
    if row is None:
        return ""
    text = decompress(row[0])
    if text.startswith("OP="):
        text = text[3:]
    items = text.split(",")
    return items[PORT_POSITION] if len(items) > PORT_POSITION else ""


def upsert(db, table, key, values, created):
    """Adds the row `values` to `table`, or rewrites the row with the same
    `key` columns (its creation stamps kept)."""
    where = " and ".join(f"{column}=?" for column in key)
    exists = db.execute(f"select count(*) from {table} where {where}",
                        [values[column] for column in key]).fetchone()[0]
    if exists:
        columns = [column for column in values if column not in key and column not in created]
        db.execute(f"update {table} set " + ", ".join(f"{column}=?" for column in columns) +
                   f" where {where}",
                   [values[column] for column in columns] + [values[column] for column in key])
        return "kept"
    columns = list(values)
    db.execute(f"insert into {table} ({', '.join(columns)}) values ({', '.join('?' * len(columns))})",
               [values[column] for column in columns])
    return "added"


def add_rows(path, computer, port, url):
    db = open_repository(path)
    now = now_text()
    stamps = {"CREATED": now, "CREATED_BY": USER, "CHANGED": now, "CHANGED_BY": USER}
    created = ("CREATED", "CREATED_BY")
    db.execute("begin immediate")
    try:
        # The package: what the monitor queues. The object lookup of the queue
        # insert needs its tree row, its object row and a known object type.
        upsert(db, "OBJECTS_TREE", ["OBJECT_ID"],
               {"OBJECT_ID": PACKAGE_ID, "PARENT_ID": PACKAGES_ROOT, "NAME": PACKAGE_NAME,
                "OBJECT_TYPE": PACKAGE_TYPE, "READ_ONLY": 0, "OBJECT_TYPE_GROUP": PACKAGE_TYPE},
               created)
        package = upsert(db, "OBJECTS", ["OBJECT_ID"],
                         {"OBJECT_ID": PACKAGE_ID, "OBJECT_TYPE": PACKAGE_TYPE,
                          "PARENT_ID": PACKAGES_ROOT, "OBJECT_NAME": PACKAGE_NAME, **stamps},
                         created)
        # The connection that names the monitor's port, found by its OBJECT_ID.
        upsert(db, "OBJECTS_TREE", ["OBJECT_ID"],
               {"OBJECT_ID": CONNECTION_ID, "PARENT_ID": CONNECTIONS_ROOT,
                "NAME": CONNECTION_NAME, "OBJECT_TYPE": CONNECTION_TYPE, "READ_ONLY": 0,
                "OBJECT_TYPE_GROUP": CONNECTION_TYPE}, created)
        connection = upsert(db, "CONNECTIONS", ["CONNECTION_ID"],
                            {"CONNECTION_ID": CONNECTION_ID, "CONNECTION_TYPE": 0,
                             "OBJECT_ID": CONNECTION_ID, "CONNECTION_NAME": CONNECTION_NAME,
                             "CONNECTION_PARAMETERS": compress(connection_text(port)),
                             **stamps}, created)
        # The monitor: the request target is item 2 of its parameters.
        monitor = upsert(db, "EVENT_MONITORS", ["EVENT_MONITOR_ID"],
                         {"EVENT_MONITOR_ID": MONITOR_ID,
                          "EVENT_MONITOR_DESCRIPTION": MONITOR_DESCRIPTION,
                          "EVENT_MONITOR_TYPE": HTTP_MONITOR_TYPE, "ENABLE_EXECUTION": 1,
                          "CONNECTION_ID": CONNECTION_ID, "COMPUTER_TO_MONITOR": computer,
                          "EVENT_MONITOR_PARAMETERS": compress(",," + url),
                          "OBJECT_ID": PACKAGE_ID, "COMPUTER_TO_EXECUTE_ON": computer,
                          "APPLICATION_PLATFORM": PLATFORM, **stamps}, created)
        db.execute("commit")
    except Exception:
        db.execute("rollback")
        raise
    print(f"package {PACKAGE_ID} {package}, connection {CONNECTION_ID} {connection}, "
          f"HTTP monitor {MONITOR_ID} {monitor}")


def node_rows(path, computer, names):
    db = open_repository(path)
    rows = {}
    for name in names:
        rows[name] = db.execute(
            "select STARTED, LAST_HART_BEAT, SHUT_DOWN from NODE_STATUS where NODE_NAME=? and "
            "APPLICATION_NAME=? and APPLICATION_PLATFORM=?", (computer, name, PLATFORM)).fetchone()
    return rows


def main(args):
    if not args:
        fail("no command (see the top of this file)")
    command, rest = args[0], args[1:]
    if command == "computer-name" and not rest:
        print(computer_name())
    elif command == "port-free" and len(rest) == 1:
        sys.exit(0 if port_free(int(rest[0])) else 1)
    elif command == "password" and not rest:
        print(new_password())
    elif command == "is-repository" and len(rest) == 1:
        sys.exit(0 if is_repository(rest[0]) else 1)
    elif command == "http-port" and len(rest) == 1:
        print(http_port(rest[0]))
    elif command == "add-rows" and len(rest) == 4:
        add_rows(rest[0], rest[1], int(rest[2]), rest[3])
    elif command in ("node-status", "shut-down") and len(rest) >= 3:
        rows = node_rows(rest[0], rest[1], rest[2:])
        if command == "shut-down":
            sys.exit(0 if all(row and row[2] for row in rows.values()) else 1)
        for name, row in rows.items():
            if row is None:
                print(f"    {name}: no row")
            else:
                print(f"    {name}: STARTED {row[0] or '-'}, LAST_HART_BEAT {row[1] or '-'}, "
                      f"SHUT_DOWN {row[2] or '-'}")
    else:
        fail(f"unknown command or wrong arguments: {' '.join(args)}")


if __name__ == "__main__":
    main(sys.argv[1:])
