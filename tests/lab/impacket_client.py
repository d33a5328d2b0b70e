#!/usr/bin/env python3
"""SMB3 clients of the lab written on impacket (python3-impacket), for traffic
that smbclient does not send. Runs in the lab's client namespace through
"lab.sh exec-client", which exports the LAB_* variables.

  impacket_client.py compound   compounded requests, as Windows and the Linux
                                kernel client send them (related operations:
                                the later messages inherit the session, tree
                                and file of the CREATE before them):
                                  put compound-a.txt
                                  CREATE+SET_INFO(rename to compound-b.txt)+CLOSE
                                  CREATE+SET_INFO(disposition: delete)+CLOSE
                                  put compound-c.txt
                                  CREATE(delete on close)+CLOSE
  impacket_client.py session    a plain SMB3 session with an idle gap:
                                  put plain.txt, idle --idle seconds (2),
                                  rename to plain-renamed.txt, delete it
  impacket_client.py audit      what an auditor must not be fooled by: the data
                                share connected, then "ready" in --sync and a
                                wait for "go" there (Nimbrel starts between);
                                on that tree a file written, renamed, deleted;
                                files named like pipes and like formulas; a
                                file this user may not read; shares IPCDOCS
                                and ipc2; pipes on IPC$; a share that does
                                not exist; a read-only share written to
  impacket_client.py many       holds --count files open on the data share
                                (many-NNNNN.txt, created where missing),
                                spread over --connections sessions (smbd
                                serves each connection in its own process,
                                whose open files are bounded); writes "ready"
                                in --sync once all are open, then holds them
                                until "go" appears there or --hold seconds
                                have passed

  --ipv6      connect to the server's IPv6 address
  --idle N    the session's idle gap in seconds (default 2)
  --hold N    stay signed in N seconds after the last operation (default 0);
              many: the longest the files are held
  --sync DIR  audit, many: the folder of the "ready" and "go" files
  --workstation NAME  the workstation name the sign-in sends
  --count N, --connections C  many: files held open, and over how many sessions

Each file operation is printed as "ok <what>"; a refused one ends the script
with status 1 and the server's status.
"""
import argparse
import io
import os
import struct
import sys
import time

from impacket import smb3structs as s3
from impacket.smbconnection import SMBConnection

STATUS_PENDING = 0x00000103
SHARE_ALL = s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE | s3.FILE_SHARE_DELETE
SYNCHRONIZE = 0x00100000
FILE_READ_ATTRIBUTES = 0x00000080
RELATED_FILE_ID = b"\xff" * 16  # "the file the CREATE before opened"


def send_workstation(name):
    """The sign-in's AUTHENTICATE names this workstation (impacket sends none)."""
    from impacket import ntlm

    original = ntlm.getNTLMSSPType3

    def type3(*a, **k):
        message, key = original(*a, **k)
        message["host_name"] = name.encode("utf-16le")
        return message, key

    ntlm.getNTLMSSPType3 = type3


def connect(args):
    server = os.environ["LAB_SERVER_ADDR6"] if args.ipv6 else os.environ["LAB_SERVER_ADDR"]
    conn = SMBConnection(server, server, preferredDialect=s3.SMB2_DIALECT_30)
    # Clear text on the wire: the lab audits it. (impacket seals every SMB 3
    # session the server would encrypt; an encrypted lab is another case.)
    conn.getSMBServer()._Connection["SupportsEncryption"] = False
    conn.login(os.environ["LAB_USER"], os.environ["LAB_PASSWORD"], "")
    return conn


def put(conn, share, name, text):
    conn.putFile(share, name, io.BytesIO(text).read)
    print("ok put", name)


class Compound:
    """Messages chained with NextCommand in one NetBIOS PDU; each later one
    flagged related, so that it inherits the session, tree and file."""

    def __init__(self, conn, tree):
        self.smb = conn.getSMBServer()
        self.tree = tree
        self.packets = []

    def add(self, command, body):
        p = self.smb.SMB_PACKET()
        p["Command"] = command
        p["TreeID"] = self.tree
        p["SessionID"] = self.smb._Session["SessionID"]
        p["CreditCharge"] = 1
        p["CreditRequestResponse"] = 127
        p["MessageID"] = self.smb._Connection["SequenceWindow"]
        self.smb._Connection["SequenceWindow"] += 1
        if self.packets:
            p["Flags"] = s3.SMB2_FLAGS_RELATED_OPERATIONS
        p["Data"] = body.getData()
        self.packets.append(p)

    def create(self, name, access, options, disposition=s3.FILE_OPEN):
        c = s3.SMB2Create()
        c["ImpersonationLevel"] = s3.SMB2_IL_IMPERSONATION
        c["DesiredAccess"] = access
        c["ShareAccess"] = SHARE_ALL
        c["CreateDisposition"] = disposition
        c["CreateOptions"] = options
        c["NameLength"] = len(name) * 2
        c["Buffer"] = name.encode("utf-16le")
        c["CreateContextsOffset"] = 0
        c["CreateContextsLength"] = 0
        self.add(s3.SMB2_CREATE, c)

    def set_info(self, info_class, blob):
        si = s3.SMB2SetInfo()
        si["InfoType"] = s3.SMB2_0_INFO_FILE
        si["FileInfoClass"] = info_class
        si["BufferLength"] = len(blob)
        si["FileID"] = RELATED_FILE_ID
        si["Buffer"] = blob
        self.add(s3.SMB2_SET_INFO, si)

    def close(self):
        c = s3.SMB2Close()
        c["FileID"] = RELATED_FILE_ID
        self.add(s3.SMB2_CLOSE, c)

    def send(self):
        """Sends the chain; returns the status of each response, in order."""
        chain = b""
        for i, p in enumerate(self.packets):
            last = i == len(self.packets) - 1
            data = p["Data"]
            if not last:
                # Each message but the last starts the next on an 8-byte boundary.
                pad = (8 - (64 + len(data)) % 8) % 8
                p["Data"] = data + b"\0" * pad
                p["NextCommand"] = 64 + len(p["Data"])
            if self.smb._Session["SigningActivated"]:
                p["Flags"] |= s3.SMB2_FLAGS_SIGNED
                self.smb.signSMB(p)
            chain += p.getData()
        self.smb._NetBIOSSession.send_packet(chain)
        want = [p["MessageID"] for p in self.packets]
        got = {}
        while len(got) < len(want):
            pdu = self.smb._NetBIOSSession.recv_packet(self.smb._timeout).get_trailer()
            at = 0
            while True:
                status, = struct.unpack_from("<L", pdu, at + 8)
                following, message_id = struct.unpack_from("<LQ", pdu, at + 20)
                if status != STATUS_PENDING:  # an interim answer: the final one follows
                    got[message_id] = status
                if following == 0:
                    break
                at += following
        return [got[m] for m in want]


def run_compound(conn, what, build):
    tree = conn.connectTree("data")
    c = Compound(conn, tree)
    build(c)
    statuses = c.send()
    conn.disconnectTree(tree)
    if any(statuses):
        sys.exit("compound %s refused: %s" % (what, " ".join("0x%08x" % s for s in statuses)))
    print("ok", what)


def compound(conn, args):
    put(conn, "data", "compound-a.txt", b"renamed and deleted by compounds\n")
    rename = s3.FILE_RENAME_INFORMATION_TYPE_2()
    rename["ReplaceIfExists"] = 0
    rename["RootDirectory"] = 0
    rename["FileNameLength"] = len("compound-b.txt") * 2
    rename["FileName"] = "compound-b.txt".encode("utf-16le")
    run_compound(conn, "compound rename compound-a.txt >> compound-b.txt", lambda c: (
        c.create("compound-a.txt", s3.DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                 s3.FILE_NON_DIRECTORY_FILE),
        c.set_info(s3.SMB2_FILE_RENAME_INFO, rename.getData()),
        c.close()))
    run_compound(conn, "compound delete compound-b.txt (disposition)", lambda c: (
        c.create("compound-b.txt", s3.DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                 s3.FILE_NON_DIRECTORY_FILE),
        c.set_info(s3.SMB2_FILE_DISPOSITION_INFO, b"\x01"),
        c.close()))
    put(conn, "data", "compound-c.txt", b"deleted on close\n")
    run_compound(conn, "compound delete compound-c.txt (delete on close)", lambda c: (
        c.create("compound-c.txt", s3.DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                 s3.FILE_NON_DIRECTORY_FILE | s3.FILE_DELETE_ON_CLOSE),
        c.close()))


def session(conn, args):
    put(conn, "data", "plain.txt", b"a plain session\n")
    time.sleep(args.idle)
    print("ok idle %ss" % args.idle)
    conn.rename("data", "plain.txt", "plain-renamed.txt")
    print("ok rename plain.txt >> plain-renamed.txt")
    conn.deleteFile("data", "plain-renamed.txt")
    print("ok delete plain-renamed.txt")


READ = s3.FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
WRITE = s3.FILE_WRITE_DATA | s3.FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE
ATTRIBUTE_NORMAL = 0x80


def write_file(smb, tree, name, text):
    fid = smb.create(tree, name, WRITE, SHARE_ALL, s3.FILE_NON_DIRECTORY_FILE,
                     s3.FILE_OVERWRITE_IF, ATTRIBUTE_NORMAL)
    smb.write(tree, fid, text, 0, len(text))
    smb.close(tree, fid)
    print("ok write", name)


def read_file(smb, tree, name):
    fid = smb.create(tree, name, READ, SHARE_ALL, s3.FILE_NON_DIRECTORY_FILE, s3.FILE_OPEN,
                     ATTRIBUTE_NORMAL)
    smb.read(tree, fid, 0, 16)
    smb.close(tree, fid)
    print("ok read", name)


def rename_file(smb, tree, old, new):
    fid = smb.create(tree, old, s3.DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL,
                     s3.FILE_NON_DIRECTORY_FILE, s3.FILE_OPEN, ATTRIBUTE_NORMAL)
    info = s3.FILE_RENAME_INFORMATION_TYPE_2()
    info["ReplaceIfExists"] = 0
    info["RootDirectory"] = 0
    info["FileNameLength"] = len(new) * 2
    info["FileName"] = new.encode("utf-16le")
    smb.setInfo(tree, fid, inputBlob=info.getData(), infoType=s3.SMB2_0_INFO_FILE,
                fileInfoClass=s3.SMB2_FILE_RENAME_INFO)
    smb.close(tree, fid)
    print("ok rename", old, ">>", new)


def delete_file(smb, tree, name):
    fid = smb.create(tree, name, s3.DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, SHARE_ALL,
                     s3.FILE_NON_DIRECTORY_FILE | s3.FILE_DELETE_ON_CLOSE, s3.FILE_OPEN,
                     ATTRIBUTE_NORMAL)
    smb.close(tree, fid)
    print("ok delete", name)


def refused(what, action):
    """Runs an action the server must refuse."""
    try:
        action()
    except Exception as e:  # impacket's SessionError carries the status
        print("ok refused", what, getattr(e, "getErrorCode", lambda: 0)() and
              "0x%08x" % e.getErrorCode())
        return
    sys.exit("not refused: " + what)


def audit(conn, args):
    smb = conn.getSMBServer()
    tree = conn.connectTree("data")
    open(os.path.join(args.sync, "ready"), "w").close()
    for _ in range(600):
        if os.path.exists(os.path.join(args.sync, "go")):
            break
        time.sleep(0.05)
    else:
        sys.exit("no go after 30 s")
    # The tree connected before the auditor started.
    write_file(smb, tree, "before-start.txt", b"written on a tree older than the auditor\n")
    rename_file(smb, tree, "before-start.txt", "before-renamed.txt")
    delete_file(smb, tree, "before-renamed.txt")
    conn.disconnectTree(tree)
    tree = conn.connectTree("data")
    # Files named like pipes, and names a spreadsheet would read as formulas.
    fid = smb.create(tree, "samr", READ, SHARE_ALL, s3.FILE_DIRECTORY_FILE, s3.FILE_OPEN_IF,
                     0x10)
    smb.close(tree, fid)
    for name in ["samreport.xlsx", "srvsvc", "samr\\secret.docx", "winreg-backup.txt",
                 "Budget, 2026.xlsx", "=SUM(A1).txt", "@home.txt", "-minus.txt"]:
        write_file(smb, tree, name, b"an ordinary file\n")
    read_file(smb, tree, "samreport.xlsx")
    # Mode 0600, root's: this user may not read it.
    refused("read secret.txt", lambda: read_file(smb, tree, "secret.txt"))
    conn.disconnectTree(tree)
    for share in ["IPCDOCS", "ipc2"]:
        t = conn.connectTree(share)
        write_file(smb, t, "doc.txt", b"a file on a share whose name holds IPC\n")
        delete_file(smb, t, "doc.txt")
        conn.disconnectTree(t)
    # Pipes: opened on IPC$, whatever their names; none is a file.
    t = conn.connectTree("IPC$")
    for pipe in ["svcctl", "eventlog", "srvsvc", "winreg"]:
        try:
            fid = smb.create(t, pipe, s3.FILE_READ_DATA | s3.FILE_WRITE_DATA, SHARE_ALL,
                             s3.FILE_NON_DIRECTORY_FILE, s3.FILE_OPEN, 0)
            smb.close(t, fid)
            print("ok pipe", pipe)
        except Exception as e:
            print("ok pipe", pipe, "refused:", e)
    conn.disconnectTree(t)
    refused("tree connect nosuchshare", lambda: conn.connectTree("nosuchshare"))
    t = conn.connectTree("ro")
    read_file(smb, t, "locked.txt")
    refused("write locked.txt", lambda: write_file(smb, t, "locked.txt", b"x"))
    refused("delete locked.txt", lambda: delete_file(smb, t, "locked.txt"))
    conn.disconnectTree(t)
    # A second session, signed in while the auditor watches: its workstation
    # name (--workstation) is read from the wire.
    other = connect(args)
    t = other.connectTree("data")
    write_file(other.getSMBServer(), t, "from-workstation.txt", b"a second session\n")
    other.disconnectTree(t)
    other.close()


def wait_for_go(sync, seconds):
    """Until the file "go" appears in sync, at most `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end and not os.path.exists(os.path.join(sync, "go")):
        time.sleep(0.05)


def many(conn, args):
    conns = [conn] + [connect(args) for _ in range(max(1, args.connections) - 1)]
    trees = [(c.getSMBServer(), c.connectTree("data")) for c in conns]
    for i in range(args.count):
        smb, tree = trees[i % len(trees)]
        smb.create(tree, "many-%05d.txt" % i, READ, SHARE_ALL, s3.FILE_NON_DIRECTORY_FILE,
                   s3.FILE_OPEN_IF, ATTRIBUTE_NORMAL)
        if (i + 1) % 1000 == 0:
            print("ok open", i + 1, flush=True)
    print("ok holding %d files on %d connections" % (args.count, len(conns)), flush=True)
    open(os.path.join(args.sync, "ready"), "w").close()
    wait_for_go(args.sync, args.hold)
    for c in conns[1:]:
        c.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("mode", choices=["compound", "session", "audit", "many"])
    ap.add_argument("--ipv6", action="store_true")
    ap.add_argument("--idle", type=float, default=2)
    ap.add_argument("--hold", type=float, default=0)
    ap.add_argument("--sync", default=".")
    ap.add_argument("--workstation", default="")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--connections", type=int, default=1)
    args = ap.parse_args()
    if args.workstation:
        send_workstation(args.workstation)
    conn = connect(args)
    print("ok signed in as %s, dialect 0x%04x" % (os.environ["LAB_USER"], conn.getDialect()))
    {"compound": compound, "session": session, "audit": audit, "many": many}[args.mode](conn, args)
    if args.mode != "many":
        time.sleep(args.hold)
    conn.close()  # LOGOFF, then the connection ends


if __name__ == "__main__":
    main()
