#!/usr/bin/env python3
"""Writes the seed corpus of clean_backup_fuzz: good backups, hostile ones
and uploads that are not backups at all (run again only to change them)."""
import gzip, io, os, tarfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "clean_backup")


def tar(members, fmt=tarfile.PAX_FORMAT, compress=True, root=False):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, kind, mode, data in members:
            info = tarfile.TarInfo(name)
            info.mode, info.mtime, info.uid, info.gid = mode, 1700000000, 1000, 1000
            if root:  # as the tablet's own tar writes them
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
            info.type = {"f": tarfile.REGTYPE, "d": tarfile.DIRTYPE, "l": tarfile.SYMTYPE,
                         "h": tarfile.LNKTYPE, "c": tarfile.CHRTYPE, "p": tarfile.FIFOTYPE}[kind]
            if kind in "lh":
                info.linkname = data.decode()
                data = b""
            info.size = len(data) if kind == "f" else 0
            t.addfile(info, io.BytesIO(data) if kind == "f" else None)
    raw = buf.getvalue()
    return gzip.compress(raw, mtime=0) if compress else raw


APP = [("./", "d", 0o755, b""), ("./notes/", "d", 0o755, b""),
       ("./notes/manifest.json", "f", 0o644, b'{"name":"Notes"}'),
       ("./notes/.inkwren-version", "f", 0o644, b"1.0\n"),
       ("./notes/run", "f", 0o755, b"#!/bin/sh\n")]
HOSTILE = APP + [("../evil", "f", 0o644, b"x"), ("/etc/evil", "f", 0o644, b"x"),
                 ("./.iw-restore/x", "f", 0o644, b"x"), ("./bad$name/x", "f", 0o644, b"x"),
                 ("./notes/link", "l", 0o777, b"/etc/shadow"), ("./notes/hard", "h", 0o644, b"./notes/run"),
                 ("./notes/dev", "c", 0o644, b""), ("./notes/fifo", "p", 0o644, b""),
                 ("./notes/suid", "f", 0o4755, b"x"), ("./a/../../up", "f", 0o644, b"x")]

good = tar(APP)
cases = {
    "good.tar.gz": good,
    "bare-names.tar.gz": tar([(n[2:], k, m, d) for n, k, m, d in APP if n != "./"], tarfile.GNU_FORMAT),
    "hostile.tar.gz": tar(HOSTILE),
    "only-dot.tar.gz": tar([("./", "d", 0o755, b"")]),
    "top-file.tar.gz": tar([("./readme.txt", "f", 0o644, b"hello")]),
    "long-names.tar.gz": tar([("./app/" + "n" * 150 + "/" + "m" * 120, "f", 0o644, b"x")]),
    "long-names-gnu.tar.gz": tar([("./app/" + "n" * 150, "f", 0o644, b"x")], tarfile.GNU_FORMAT),
    "plain.tar": tar(APP, compress=False),
    "tablet-form.tar.gz": tar(APP, tarfile.GNU_FORMAT, root=True),
    "tablet-form-long.tar.gz": tar(APP + [("./notes/" + "n" * 150, "f", 0o644, b"x")], tarfile.GNU_FORMAT,
                                   root=True),
    "not-gzip.txt": b"this is not a backup\n",
    "gzip-text.gz": gzip.compress(b"plain text inside gzip\n" * 50, mtime=0),
    "truncated.tar.gz": good[: len(good) // 2],
    "zeros.tar.gz": tar([("./big/", "d", 0o755, b""), ("./big/zeros", "f", 0o644, bytes(1 << 20))]),
    "many.tar.gz": tar([("./many/", "d", 0o755, b"")] +
                       [("./many/f%d" % i, "f", 0o644, b"x") for i in range(1000)]),
}
os.makedirs(OUT, exist_ok=True)
for name, data in cases.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
