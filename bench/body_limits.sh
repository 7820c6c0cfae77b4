#!/bin/sh
# Peak memory of the program (VmHWM) after a hostile body from a token
# holder: 400 MiB sent behind "Content-Length: -1", and 1 MiB of gzip that
# inflates to 1 GiB behind "Content-Encoding: gzip". Each case runs against
# a fresh program; it prints the answer's status line and the peak size.
# usage: bench/body_limits.sh [PROGRAM]   (default build/inkwren-installer)
set -eu
prog=${1:-build/inkwren-installer}
token=0123456789abcdef0123456789abcdef
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 1073741824 /dev/zero | tr '\0' ' ' | gzip -9 >"$tmp/bomb.gz"
head -c 419430400 /dev/zero | tr '\0' ' ' >"$tmp/spaces"

case_() { # name, header line, body file
  INKWREN_TOKEN=$token HOME=$tmp XDG_CONFIG_HOME=$tmp/config "$prog" -no-browser 2>"$tmp/log" &
  pid=$!
  port=
  while [ -z "$port" ]; do
    sleep 0.05
    port=$(sed -n 's|.*running at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$tmp/log" | head -n 1)
  done
  answer=$(python3 - "$port" "$2" "$3" "$token" <<'PY'
import socket, sys
port, header, body, token = sys.argv[1:5]
header = header.replace("\n", "\r\n")
s = socket.create_connection(("127.0.0.1", int(port)))
s.sendall(("POST /api/status HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Inkwren: %s\r\n%s\r\n\r\n"
           % (port, token, header)).encode())
with open(body, "rb") as f:
    while True:
        b = f.read(1 << 20)
        if not b:
            break
        try:
            s.sendall(b)
        except OSError:
            break
try:
    s.shutdown(socket.SHUT_WR)
except OSError:
    pass
s.settimeout(120)
try:
    print(s.recv(64).split(b"\r\n")[0].decode() or "closed")
except OSError:
    print("no answer")
PY
)
  hwm=$(awk '/VmHWM/{print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || :
  printf '%-30s %-36s peak %5d MiB\n' "$1" "$answer" $((hwm / 1024))
}

case_ "Content-Length: -1, 400 MiB" "Content-Length: -1" "$tmp/spaces"
case_ "gzip, 1 MiB -> 1 GiB" "Content-Length: $(wc -c <"$tmp/bomb.gz")
Content-Encoding: gzip" "$tmp/bomb.gz"
