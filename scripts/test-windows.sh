#!/bin/sh
# Builds the Windows program (scripts/windows-build.sh) and tests it under
# Wine, in a temporary Wine prefix, against a simulated tablet: the page with
# its token and Host checks, ping, bye and quit; the instance file in the
# roaming folder and a second start handing over; the browser opened on the
# page's address; the saved login sealed with DPAPI (and a tampered file
# refused); connect, status and a set-up stream to DONE; downloads through
# WinHTTP, where a server with an untrusted certificate is refused.
# The program answers only processes of its own user, so its page and calls
# are reached with an HTTP client that runs under Wine too (http_probe.exe).
# Needs root (the simulated tablet makes a mount namespace).
set -u
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)
scripts/windows-build.sh || exit 1
build=$root/${IW_WINDOWS_BUILD:-build-windows}
exe=$build/inkwren-installer.exe

. scripts/wine-prefix.sh
tmp=$(mktemp -d /tmp/iw-wine.XXXXXX)
wine_prefix "$tmp"
sim_state="" server_pid=""
cleanup() {
  [ -z "$sim_state" ] || sim/stop "$sim_state" >/dev/null 2>&1
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null
  wine_down
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

passed=0 failed=0
ok() {
  passed=$((passed + 1))
  echo "ok    $1"
}
bad() {
  failed=$((failed + 1))
  echo "FAIL  $1" >&2
  [ $# -lt 2 ] || printf '      %s\n' "$2" >&2
  {
    echo "windows: FAIL  $1"
    [ $# -lt 2 ] || printf '      %.300s\n' "$2"
  } >>"${IW_FAILURE_NOTES:-/dev/null}"
}
# check NAME ACTUAL EXPECTED-SUBSTRING
check() {
  case "$2" in
    *"$3"*) ok "$1" ;;
    *) bad "$1" "expected \"$3\" in: $2" ;;
  esac
}

echo "test-windows: making the Wine prefix" >&2
wine_up || { echo "test-windows: wineserver did not start" >&2; exit 1; }
roaming="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Inkwren Installer"
# winebrowser hands every opened address to this recorder.
cat >"$tmp/browser" <<EOF
#!/bin/sh
echo "\$1" >>"$tmp/opened"
EOF
chmod +x "$tmp/browser"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$tmp/browser" /f >/dev/null 2>&1

# start NAME ARGS...: starts the program under Wine (log in $tmp/NAME.log) and
# waits for its address; sets pid and address.
start() {
  name=$1
  shift
  : >"$tmp/$name.log"
  wine "$exe" "$@" 2>>"$tmp/$name.log" &
  pid=$!
  address=""
  i=0
  while [ $i -lt 300 ]; do
    address=$(tr -d '\r' <"$tmp/$name.log" | sed -n 's/.*Inkwren Installer is running at \(http[^ ]*\).*/\1/p' | head -n 1)
    [ -n "$address" ] && return 0
    alive "$pid" || break
    sleep 0.1
    i=$((i + 1))
  done
  bad "$name starts and logs its address" "$(cat "$tmp/$name.log")"
  return 1
}
# alive PID: the process runs (an ended child stays a zombie until waited for).
alive() {
  [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]
}
# ended PID SECONDS: waits for the process to end; sets outcome to "exit N"
# (its exit status) or "running".
ended() {
  i=0
  while alive "$1" && [ $i -lt $(($2 * 10)) ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if alive "$1"; then
    outcome=running
  else
    wait "$1"
    outcome="exit $?"
  fi
}
# opened N: waits until the browser was opened N times; prints the Nth address.
opened() {
  i=0
  while [ "$(wc -l 2>/dev/null <"$tmp/opened" || echo 0)" -lt "$1" ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  sed -n "$1p" "$tmp/opened" 2>/dev/null
}
token=0123456789abcdef0123456789abcdef
# http ARGS...: the HTTP client under Wine (options in tests/windows/http_probe.cc).
http() {
  wine "$build/http_probe.exe" "$@"
}
# call PATH [BODY]: a page call with the token.
call() {
  body='{}'
  [ $# -lt 2 ] || body=$2
  http -H "X-Inkwren: $token" -H 'Content-Type: application/json' -d "$body" "$address${1#/}"
}

# ---- the page, the tablet, the saved login --------------------------------------
eval "$(sim/start --env IW_SETTLE=0 --env IW_WATCH=4 | grep '^SIM_[A-Z]*=')"
sim_state=$SIM_STATE
# A catalog in a folder whose name is outside any ANSI code page, given as an argument.
catalog="$tmp/каталог ü"
mkdir -p "$catalog"
echo '{"apps":[{"id":"demo","name":"Démo ✓","url":"http://127.0.0.1:1/demo.zip"}]}' >"$catalog/catalog.json"
INKWREN_TOKEN=$token INKWREN_SYSROOT=$SIM_SYSROOT start main -no-browser -addr 127.0.0.1:0 \
  -catalog "$catalog/catalog.json" || exit 1
port=${address#http://127.0.0.1:}
port=${port%/}

# The page goes only to the browser that traded the one-time launch code
# (printed with -no-browser) for the session cookie.
launch=$(tr -d '\r' <"$tmp/main.log" | sed -n 's/.*open this address in your browser: \(http[^ ]*\).*/\1/p' | head -n 1)
check "without the launch code the page is refused" "$(http -s "$address")" 403
cookie=$(http -i "$launch" | tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\);.*/\1/p')
check "the launch code is traded for a session cookie" "$cookie" "inkwren_$port="
check "a launch code works once" "$(http -s "$launch")" 403
page=$(http -i -H "Cookie: $cookie" "$address")
check "the page carries its token" "$page" "$token"
check "the page names the program" "$page" "X-Inkwren-App: 1"
check "another Host is refused" "$(http -s -H "Host: example.com:$port" "$address")" 403
check "a call without the token is refused" "$(http -s -d '{}' "${address}api/ping")" 403
check "a client that is no Windows process is refused" \
  "$(curl -s -o /dev/null -w '%{http_code}' -H "X-Inkwren: $token" -d '{}' "${address}api/ping")" 000
check "ping" "$(call /api/ping)" '"ok":true'
check "status before connecting" "$(call /api/status)" "Not connected to the tablet."
check "a wrong password is refused" \
  "$(call /api/connect "{\"host\":\"$SIM_ADDR\",\"password\":\"wrong\",\"remember\":true}")" '"ok":false'
[ ! -e "$roaming/saved.bin" ] && ok "a failed connect saves nothing" || bad "a failed connect saves nothing"

check "connect with the password" \
  "$(call /api/connect "{\"host\":\"$SIM_ADDR\",\"password\":\"$SIM_PASSWORD\",\"remember\":true}")" '"ok":true'
check "status" "$(call /api/status)" '"status":{'
check "a catalog named by a non-ASCII path" "$(call /api/apps)" '"name":"Démo ✓"'
if [ -s "$roaming/saved.bin" ] && ! grep -q "$SIM_PASSWORD" "$roaming/saved.bin"; then
  ok "saved.bin in the roaming folder, password not in the clear"
else
  bad "saved.bin in the roaming folder, password not in the clear"
fi
check "the saved login is found" "$(call /api/saved)" '"saved":true'
check "connect with the saved login" "$(call /api/connect-saved)" '"ok":true'

# The stream is read in the background, so that a program that ends on the
# way is seen at once instead of after the client's wait runs out (Wine keeps
# an ended program's sockets open).
# The simulated set-up is never silent for long: a stream idle for two
# minutes has stalled.
http -m 120 -H "X-Inkwren: $token" -d '{}' "${address}api/setup" >"$tmp/setup.out" &
reader=$!
while alive "$reader" && alive "$pid"; do sleep 0.2; done
alive "$pid" || kill "$reader" 2>/dev/null
wait "$reader"
stream=$(tr -d '\r' <"$tmp/setup.out")
last=$(echo "$stream" | tail -n 1)
check "set-up runs to DONE" "$last" DONE
if [ "$last" != DONE ]; then
  # The essentials also go to the notes test.sh prints last.
  {
    echo "--- windows: set-up stream, last lines"
    echo "$stream" | tail -n 5
    alive "$pid" && echo "--- the program still runs" || echo "--- the program has ended"
    [ -e "$roaming/running-at.txt" ] || echo "--- its instance file is gone (it quit)"
    echo "--- the program's log"
    tr -d '\r' <"$tmp/main.log" | tail -n 25
  } 2>&1 | tee -a "${IW_FAILURE_NOTES:-/dev/null}" >&2
  {
    echo "--- processes"
    ps -eo pid,ppid,stat,etime,args | grep -v ' ps -eo' | tail -n 60
    for f in "$SIM_STATE"/log/*; do
      echo "--- $f"
      tail -n 20 "$f"
    done
  } >&2
fi

# A sealed file changed by one byte no longer opens.
size=$(wc -c <"$roaming/saved.bin")
printf '\001' | dd of="$roaming/saved.bin" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
check "a tampered saved.bin is refused" "$(call /api/saved)" '"saved":false'
check "connect-saved without a usable login" "$(call /api/connect-saved)" "There is no saved password on this computer."
check "forget" "$(call /api/forget)" '"ok":true'
[ ! -e "$roaming/saved.bin" ] && ok "forget removes saved.bin" || bad "forget removes saved.bin"

check "the log file is in the roaming folder" "$(cat "$roaming/inkwren-installer.log" 2>&1)" \
  "Inkwren Installer is running at $address"
http -s "${address}api/bye?t=$token" >/dev/null
ended "$pid" 15
check "bye ends the program after a few seconds" "$outcome" "exit 0"

# ---- single instance and the browser --------------------------------------------
check "environment values keep non-ASCII text" \
  "$(INKWREN_CATALOG="$catalog/catalog.json" wine "$exe" -h 2>&1 | tr -d '\r')" "$catalog/catalog.json"

rm -f "$tmp/opened"
INKWREN_TOKEN=$token start first || exit 1
first=$pid
check "the browser is opened on the page with a launch code" "$(opened 1)" "$address?launch="
instance=$(tr -d '\r' <"$roaming/running-at.txt" 2>&1)
check "the instance file holds address and token" "$instance" "$address
$token"
wine "$exe" 2>"$tmp/second.log" &
second=$!
ended "$second" 60
check "a second start hands over and ends" "$outcome" "exit 0"
check "the second start opens the browser on the first copy" "$(opened 2)" "$address?launch="
check "quit" "$(call /api/quit)" '"ok":true'
ended "$first" 15
check "quit ends the program" "$outcome" "exit 0"
[ ! -e "$roaming/running-at.txt" ] && ok "quit removes the instance file" || bad "quit removes the instance file"

# ---- downloads through WinHTTP ---------------------------------------------------
# Two HTTPS servers on 127.0.0.1 with certificates of their own for the name
# localhost (Wine checks names, not addresses): the first one's is made trusted
# in this Wine prefix's root store, the other one's is not.
for c in trusted untrusted; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
    -keyout "$tmp/$c.key" -out "$tmp/$c.pem" 2>/dev/null
done
mkdir -p "$tmp/www" && echo "catalog text" >"$tmp/www/catalog.json"
python3 - "$tmp" >"$tmp/ports" 2>/dev/null <<'EOF' &
import functools, http.server, ssl, sys, threading
d = sys.argv[1]
h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=d + "/www")
servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), h) for _ in range(3)]
for s, name in zip(servers[1:], ["trusted", "untrusted"]):
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(d + "/" + name + ".pem", d + "/" + name + ".key")
    s.socket = c.wrap_socket(s.socket, server_side=True)
print(*[s.server_address[1] for s in servers], flush=True)
for s in servers[:-1]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
servers[-1].serve_forever()
EOF
server_pid=$!
i=0
while [ ! -s "$tmp/ports" ] && [ $i -lt 100 ]; do
  sleep 0.1
  i=$((i + 1))
done
read -r http_port trusted_port untrusted_port <"$tmp/ports"
probe=$build/platform_probe.exe
check "an HTTP download arrives" "$(wine "$probe" download "http://127.0.0.1:$http_port/catalog.json" 2>&1)" \
  "OK 13 catalog text"
check "a missing file is a failed download" \
  "$(wine "$probe" download "http://127.0.0.1:$http_port/none.json" 2>&1)" "ERROR download failed: 404"
check "the test certificate is added to the root store" "$(wine "$probe" trust "$tmp/trusted.pem" 2>&1)" OK
check "an HTTPS download from a trusted server arrives" \
  "$(wine "$probe" download "https://localhost:$trusted_port/catalog.json" 2>&1)" "OK 13 catalog text"
check "an untrusted certificate is refused" \
  "$(wine "$probe" download "https://localhost:$untrusted_port/catalog.json" 2>&1)" \
  "ERROR download https://localhost:$untrusted_port/catalog.json: "

echo "windows: $passed passed, $failed failed"
[ "$failed" = 0 ]
