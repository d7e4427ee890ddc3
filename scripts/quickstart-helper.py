#!/usr/bin/env python3
"""What scripts/quickstart does in the repository file and on the network.

Usage: quickstart-helper.py COMMAND ...
  computer-name                  the computer name the programs register under
  port-free PORT                 exit 0 when PORT can be listened on, else 1
  password                       a new random console password
  is-repository REPOSITORY       exit 0 when REPOSITORY holds a repository, else 1
  http-port REPOSITORY COMPUTER  the port of COMPUTER's quickstart HTTP connection (empty: none)
  add-rows REPOSITORY COMPUTER PORT URL
                                 the quickstart's package, and COMPUTER's HTTP connection
                                 and HTTP monitor, added or brought up to date
  node-status REPOSITORY COMPUTER NAME...
                                 the NODE_STATUS rows of the named services on COMPUTER
  shut-down REPOSITORY COMPUTER NAME...
                                 exit 0 when each named service's row there is stamped SHUT_DOWN
REPOSITORY is the file of an embedded repository (an SQLite database), or
"current": the current repository of the settings, read with tslyreg (the
program named by TSLYREG, else the one on PATH). A repository of another type
than "MS Access" is reached through the ODBC data source that its settings
name, with their user and password, as the services reach it (Python's pyodbc).
"""
import bz2
import datetime
import os
import secrets
import socket
import sqlite3
import string
import subprocess
import sys

PACKAGE_ID = 9001
PACKAGE_NAME = "Quickstart package"
CONNECTION_ID = 9002
CONNECTION_NAME = "Quickstart HTTP port"  # and the computer's name
MONITOR_ID = 9001
MONITOR_DESCRIPTION = "Quickstart HTTP monitor"
HTTP_MONITOR_TYPE = 383
PACKAGE_TYPE = 300
CONNECTION_TYPE = 320
PACKAGES_ROOT = 1
CONNECTIONS_ROOT = 2
PLATFORM = "Windows (32-bit)"
USER = "quickstart"
SETTINGS_ROOT = "SOFTWARE\\Norvale Systems\\Tessaly Pro"
TABLES = ("ID_GENERATOR", "QUEUE", "EVENT_MONITORS", "CONNECTIONS", "NODE_STATUS")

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


def setting(name):
    """A value under the settings root, read with tslyreg ("" when it is not set)."""
    program = os.environ.get("TSLYREG") or "tslyreg"
    try:
        done = subprocess.run([program, "get", f"{SETTINGS_ROOT}\\{name}"], capture_output=True,
                              text=True, check=False)
    except OSError as error:
        fail(f"cannot run {program}: {error}")
    return done.stdout.rstrip("\n") if done.returncode == 0 else ""


def odbc_value(value):
    # A connection string value in braces when it holds what ends or quotes one.
    if any(c in value for c in ";{}=") or value != value.strip():
        return "{" + value.replace("}", "}}") + "}"
    return value


class Repository:
    """The repository's rows, on an SQLite file or through an ODBC data source.
    Both take "?" parameters; time stamps are written as each driver stores them."""

    def __init__(self, spec, must_exist=True):
        self.sqlite = spec != "current"
        if not self.sqlite:
            name = setting("TAppPropDlgFrm\\cbRepList_Text")
            if not name:
                fail("the settings name no current repository")
            key = f"Repository\\{name}\\"
            kind = setting(key + "cbDbType_Text")
            if kind == "MS Access":
                spec, self.sqlite = setting(key + "feAccess_Text"), True
            else:
                self.db = self.connect_odbc(name, key)
                return
        if not os.path.isfile(spec):
            if must_exist:
                fail(f"{spec}: no such repository file")
            raise FileNotFoundError(spec)
        self.db = sqlite3.connect(spec, timeout=60, isolation_level=None)

    @staticmethod
    def connect_odbc(name, key):
        source = setting(key + "cbTdServer_Text")
        if not source:
            fail(f"the settings of the repository \"{name}\" name no ODBC data source")
        try:
            import pyodbc  # pylint: disable=import-outside-toplevel
        except ImportError:
            fail("reaching a repository that is not embedded needs pyodbc "
                 "(Debian package python3-pyodbc)")
        text = f"DSN={odbc_value(source)}"
        user = setting(key + "tdUserEdt_Text")
        password = setting(key + "tdPasswordEdt_Text")
        if user:
            text += f";UID={odbc_value(user)}"
        if password:
            text += f";PWD={odbc_value(password)}"
        try:
            return pyodbc.connect(text, autocommit=False, timeout=60)
        except pyodbc.Error as error:
            # The driver's message never repeats the password.
            fail(f"cannot connect to the repository \"{name}\" (data source {source}): "
                 f"{error.args[-1]}")
        return None

    def rows(self, sql, params=()):
        return [tuple(row) for row in self.db.execute(sql, params).fetchall()]

    def value(self, sql, params=()):
        found = self.rows(sql, params)
        return found[0][0] if found else None

    def execute(self, sql, params=()):
        self.db.execute(sql, params)

    def now(self):
        # The SQLite ODBC driver stores time stamps as text of this form.
        stamp = datetime.datetime.now()
        return stamp.strftime("%Y-%m-%d %H:%M:%S.%f")[:-3] if self.sqlite else stamp

    def begin(self):
        if self.sqlite:
            self.db.execute("begin immediate")

    def commit(self):
        self.db.execute("commit") if self.sqlite else self.db.commit()

    def rollback(self):
        self.db.execute("rollback") if self.sqlite else self.db.rollback()


def is_repository(spec):
    try:
        repository = Repository(spec, must_exist=False)
    except (FileNotFoundError, sqlite3.DatabaseError):
        return False
    try:
        for table in TABLES:
            repository.rows(f"select * from {table} where 1=0")
    except Exception:  # pylint: disable=broad-except
        return False
    return True


def quickstart_monitor(repository, computer):
    """(monitor id, connection id) of the computer's quickstart HTTP monitor, or None."""
    found = repository.rows("select EVENT_MONITOR_ID, CONNECTION_ID from EVENT_MONITORS where "
                            "EVENT_MONITOR_DESCRIPTION=? and COMPUTER_TO_MONITOR=?",
                            (MONITOR_DESCRIPTION, computer))
    return (int(found[0][0]), int(found[0][1])) if found else None


def http_port(spec, computer):
    repository = Repository(spec)
    monitor = quickstart_monitor(repository, computer)
    if monitor is None:
        return ""
    text = decompress(repository.value(
        "select CONNECTION_PARAMETERS from CONNECTIONS where CONNECTION_ID=?", (monitor[1],)))
    if text.startswith("OP="):
        text = text[3:]
    items = text.split(",")
    return items[PORT_POSITION] if len(items) > PORT_POSITION else ""


def new_ids(repository):
    """Identifiers for another computer's monitor and connection: the first
    computer's are fixed, the next ones follow the highest in use."""
    def highest(sql):
        return int(repository.value(sql) or 0)
    monitor = MONITOR_ID
    if repository.value("select count(*) from EVENT_MONITORS where EVENT_MONITOR_ID=?",
                        (MONITOR_ID,)):
        monitor = max(MONITOR_ID, highest("select max(EVENT_MONITOR_ID) from EVENT_MONITORS")) + 1
    connection = CONNECTION_ID
    if repository.value("select count(*) from OBJECTS_TREE where OBJECT_ID=?", (CONNECTION_ID,)) \
            or repository.value("select count(*) from CONNECTIONS where CONNECTION_ID=?",
                                (CONNECTION_ID,)):
        connection = max(CONNECTION_ID, highest("select max(OBJECT_ID) from OBJECTS_TREE"),
                         highest("select max(OBJECT_ID) from OBJECTS"),
                         highest("select max(CONNECTION_ID) from CONNECTIONS")) + 1
    return monitor, connection


def upsert(repository, table, key, values, created):
    """Adds the row `values` to `table`, or rewrites the row with the same
    `key` columns (its creation stamps kept)."""
    where = " and ".join(f"{column}=?" for column in key)
    exists = repository.value(f"select count(*) from {table} where {where}",
                              [values[column] for column in key])
    if exists:
        columns = [column for column in values if column not in key and column not in created]
        repository.execute(
            f"update {table} set " + ", ".join(f"{column}=?" for column in columns) +
            f" where {where}",
            [values[column] for column in columns] + [values[column] for column in key])
        return "kept"
    columns = list(values)
    repository.execute(
        f"insert into {table} ({', '.join(columns)}) values ({', '.join('?' * len(columns))})",
        [values[column] for column in columns])
    return "added"


def add_rows(spec, computer, port, url):
    repository = Repository(spec)
    now = repository.now()
    stamps = {"CREATED": now, "CREATED_BY": USER, "CHANGED": now, "CHANGED_BY": USER}
    created = ("CREATED", "CREATED_BY")
    repository.begin()
    try:
        monitor_id, connection_id = quickstart_monitor(repository, computer) or \
            new_ids(repository)
        connection_name = f"{CONNECTION_NAME} of {computer}"
        # The package: what the monitor queues. The object lookup of the queue
        # insert needs its tree row, its object row and a known object type.
        upsert(repository, "OBJECTS_TREE", ["OBJECT_ID"],
               {"OBJECT_ID": PACKAGE_ID, "PARENT_ID": PACKAGES_ROOT, "NAME": PACKAGE_NAME,
                "OBJECT_TYPE": PACKAGE_TYPE, "READ_ONLY": 0, "OBJECT_TYPE_GROUP": PACKAGE_TYPE},
               created)
        package = upsert(repository, "OBJECTS", ["OBJECT_ID"],
                         {"OBJECT_ID": PACKAGE_ID, "OBJECT_TYPE": PACKAGE_TYPE,
                          "PARENT_ID": PACKAGES_ROOT, "OBJECT_NAME": PACKAGE_NAME, **stamps},
                         created)
        # The connection that names the monitor's port, found by its OBJECT_ID.
        upsert(repository, "OBJECTS_TREE", ["OBJECT_ID"],
               {"OBJECT_ID": connection_id, "PARENT_ID": CONNECTIONS_ROOT,
                "NAME": connection_name, "OBJECT_TYPE": CONNECTION_TYPE, "READ_ONLY": 0,
                "OBJECT_TYPE_GROUP": CONNECTION_TYPE}, created)
        connection = upsert(repository, "CONNECTIONS", ["CONNECTION_ID"],
                            {"CONNECTION_ID": connection_id, "CONNECTION_TYPE": 0,
                             "OBJECT_ID": connection_id, "CONNECTION_NAME": connection_name,
                             "CONNECTION_PARAMETERS": compress(connection_text(port)),
                             **stamps}, created)
        # The monitor: the request target is item 2 of its parameters.
        monitor = upsert(repository, "EVENT_MONITORS", ["EVENT_MONITOR_ID"],
                         {"EVENT_MONITOR_ID": monitor_id,
                          "EVENT_MONITOR_DESCRIPTION": MONITOR_DESCRIPTION,
                          "EVENT_MONITOR_TYPE": HTTP_MONITOR_TYPE, "ENABLE_EXECUTION": 1,
                          "CONNECTION_ID": connection_id, "COMPUTER_TO_MONITOR": computer,
                          "EVENT_MONITOR_PARAMETERS": compress(",," + url),
                          "OBJECT_ID": PACKAGE_ID, "COMPUTER_TO_EXECUTE_ON": computer,
                          "APPLICATION_PLATFORM": PLATFORM, **stamps}, created)
        repository.commit()
    except Exception:
        repository.rollback()
        raise
    print(f"package {PACKAGE_ID} {package}, connection {connection_id} {connection}, "
          f"HTTP monitor {monitor_id} {monitor}")


def node_rows(spec, computer, names):
    repository = Repository(spec)
    rows = {}
    for name in names:
        found = repository.rows(
            "select STARTED, LAST_HART_BEAT, SHUT_DOWN from NODE_STATUS where NODE_NAME=? and "
            "APPLICATION_NAME=? and APPLICATION_PLATFORM=?", (computer, name, PLATFORM))
        rows[name] = found[0] if found else None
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
    elif command == "http-port" and len(rest) == 2:
        print(http_port(rest[0], rest[1]))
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
