#!/usr/bin/env python3
"""Feeds the test netapi32.dll (netapi32_feed.cpp) from the lab's Samba.

Runs `smbstatus --json` over and over (inside the lab's server namespace, where
`lab.sh exec-server` starts it) and writes the session and open-file lists as
a feed file, replaced whole at each round, back to back by default: the DLL
waits for a list taken after its call, as a server's own lists are live. The lists are mapped as the Linux
build maps Samba's (platform/samba_status.cpp): the client's address from
"hostname", the dialect as client type, a session's set-up time from its
earliest tree connect; a session still being set up is left out. A session that left Samba's list is kept for --keep-ms
behind the current ones, as the Linux build keeps it (RetainMs). Open files
carry their local path as a Windows path (Z:\\ is the host's root under Wine).
Shares (for NetShareEnum) come from `testparm -s` once, with their folders as
Windows paths, and IPC$; tree connects (NetConnectionEnum) from Samba's tcons,
named by their session's client.

  feeder.py --conf SMB_CONF --out FEED [--interval-ms 100] [--keep-ms 500] [--once]
"""
import argparse
import datetime
import ipaddress
import json
import os
import subprocess
import sys
import time


def seconds(text):
    try:
        return int(datetime.datetime.fromisoformat(text).timestamp())
    except (TypeError, ValueError):
        return 0


def row_address(text):
    if text.startswith("[") and text.endswith("]"):
        text = text[1:-1]
    try:
        a = ipaddress.IPv6Address(text.split("%")[0])
    except ValueError:
        return text
    return str(a.ipv4_mapped) if a.ipv4_mapped else a.compressed


def client_address(session):
    host = session.get("hostname", "")
    if host.startswith(("ipv4:", "ipv6:")):
        return row_address(host[5:].rsplit(":", 1)[0])
    return row_address(session.get("remote_machine", ""))


def clean(text):
    return str(text).replace("\t", " ").replace("\n", " ").replace("\r", " ")


STYPE_DISKTREE, STYPE_IPC, STYPE_SPECIAL = 0, 3, 0x80000000


def windows_path(path):
    return "Z:" + path.replace("/", "\\") if path else ""


def shares(testparm, conf):
    """[(name, type, folder)] of every share of the configuration, and IPC$."""
    run = subprocess.run([testparm, "-s", conf], capture_output=True, text=True)
    found, name = [], None
    for line in run.stdout.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            name = line[1:-1]
            if name.lower() != "global":
                found.append([name, STYPE_DISKTREE, ""])
            continue
        key, _, value = line.partition("=")
        if name and name.lower() != "global" and key.strip() == "path":
            found[-1][2] = windows_path(value.strip())
    found.append(["IPC$", STYPE_IPC | STYPE_SPECIAL, ""])
    return found


def tree_connects(status):
    """[(share, client, user, since)] of Samba's tcons."""
    sessions = status.get("sessions", {})
    trees = []
    for tcon in status.get("tcons", {}).values():
        session = sessions.get(str(tcon.get("session_id")))
        client = client_address(session) if session else row_address(tcon.get("machine", ""))
        user = session.get("username", "") if session else ""
        trees.append((tcon.get("service", ""), client, user, seconds(tcon.get("connected_at"))))
    return trees


def lists(status):
    since = {}
    for tcon in status.get("tcons", {}).values():
        at = seconds(tcon.get("connected_at"))
        sid = str(tcon.get("session_id"))
        if at > 0 and (sid not in since or at < since[sid]):
            since[sid] = at
    opens_by_pid = {}
    for f in status.get("open_files", {}).values():
        for o in f.get("opens", {}).values():
            pid = str(o.get("server_id", {}).get("pid"))
            opens_by_pid[pid] = opens_by_pid.get(pid, 0) + 1
    sessions, by_pid = [], {}
    for s in status.get("sessions", {}).values():
        pid = str(s.get("server_id", {}).get("pid"))
        # Samba lists a session while it is still being set up, under this
        # name; a Windows server lists it once the user is known.
        if s.get("username", "") == "(auth in progress)":
            continue
        rec = (client_address(s), s.get("username", ""), opens_by_pid.get(pid, 0),
               since.get(str(s.get("session_id")), 0), s.get("session_dialect", ""),
               s.get("hostname", ""))
        sessions.append(rec)
        by_pid[pid] = rec[1]
    files = []
    for f in status.get("open_files", {}).values():
        path = "Z:" + (f.get("service_path", "") + "/" + f.get("filename", "")).replace("/", "\\")
        for o in f.get("opens", {}).values():
            pid = str(o.get("server_id", {}).get("pid"))
            files.append((o.get("share_file_id", 0), path, by_pid.get(pid, "")))
    return sessions, files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--conf", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--interval-ms", type=int, default=0)
    ap.add_argument("--keep-ms", type=int, default=500)
    ap.add_argument("--smbstatus", default="smbstatus")
    ap.add_argument("--testparm", default="testparm")
    ap.add_argument("--once", action="store_true")
    args = ap.parse_args()
    last, recent = [], []  # Samba's last list; gone sessions and since when
    share_list = shares(args.testparm, args.conf)
    failures = 0
    while True:
        taken = time.monotonic()
        taken_wall_ms = int(time.time() * 1000)
        run = subprocess.run([args.smbstatus, "--json", "-s", args.conf],
                             capture_output=True, text=True)
        try:
            status = json.loads(run.stdout)
            current, files = lists(status)
            trees = tree_connects(status)
        except ValueError:
            failures += 1
            print(f"feeder: smbstatus gave no list ({failures} so far)", file=sys.stderr)
            time.sleep(args.interval_ms / 1000)
            continue
        ident = lambda s: (s[5], s[1], s[0])
        now_ids = {ident(s) for s in current}
        recent += [(s, taken) for s in last if ident(s) not in now_ids]
        recent = [(s, t) for s, t in recent
                  if ident(s) not in now_ids and (taken - t) * 1000 <= args.keep_ms]
        last = current
        lines = [f"T\t{taken_wall_ms}"]
        for s in current + [s for s, _ in recent]:
            cname, user, opens, at, dialect, host = s
            lines.append("\t".join(["S", clean(cname), clean(user), str(opens), str(at), "0", "0",
                                    clean(dialect), clean(host)]))
        for fid, path, user in files:
            lines.append("\t".join(["F", str(fid), "0", "0", clean(path), clean(user)]))
        for name, kind, folder in share_list:
            uses = sum(1 for t in trees if t[0].lower() == name.lower())
            lines.append("\t".join(["H", clean(name), str(kind), clean(folder), str(uses)]))
        for share, client, user, at in trees:
            lines.append("\t".join(["C", clean(share), clean(client), clean(user), str(at), "0"]))
        tmp = args.out + ".tmp"
        with open(tmp, "w", encoding="utf-8", newline="\n") as out:
            out.write("\n".join(lines) + "\n")
        os.replace(tmp, args.out)
        if args.once:
            return 0
        time.sleep(max(0.0, args.interval_ms / 1000 - (time.monotonic() - taken)))


if __name__ == "__main__":
    sys.exit(main())
