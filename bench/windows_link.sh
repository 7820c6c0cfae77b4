#!/bin/sh
# The Windows build's tablet link against OpenSSH's client, side by side on
# one simulated tablet: link_probe.exe (tests/windows/link_probe.cc) runs
# under Wine and sends MIB MiB to `cat > /dev/null`, then reads a file of MIB
# MiB back, best of three each; then `ssh` does the same, best of three.
# Wine's own cost is in the Windows figures. Needs root (the simulated
# tablet makes a mount namespace).
#   bench/windows_link.sh [MIB]     (default 512)
set -u
cd "$(dirname "$0")/.." || exit 1
mib=${1:-512}
scripts/windows-build.sh || exit 1
probe=$(pwd)/${IW_WINDOWS_BUILD:-build-windows}/link_probe.exe

. scripts/wine-prefix.sh
tmp=$(mktemp -d /tmp/iw-winlink.XXXXXX)
wine_prefix "$tmp"
sim_state=""
cleanup() {
  [ -z "$sim_state" ] || sim/stop "$sim_state" >/dev/null 2>&1
  wine_down
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

wine_up || exit 1
eval "$(sim/start | grep '^SIM_[A-Z]*=')"
sim_state=$SIM_STATE
head -c $((mib << 20)) /dev/urandom >"$tmp/big"
cp "$tmp/big" "$SIM_HOME/big"

out=$(IW_PROBE_PASSWORD=$SIM_PASSWORD wine "$probe" "$SIM_ADDR" "$mib" /home/root/big | tr -d '\r') ||
  { echo "windows_link: link_probe failed" >&2; exit 1; }
cipher=$(echo "$out" | sed -n 's/^cipher //p')
win_in=$(echo "$out" | sed -n 's/^in //p')
win_out=$(echo "$out" | sed -n 's/^out //p')

printf '#!/bin/sh\necho %s\n' "'$SIM_PASSWORD'" >"$tmp/askpass"
chmod 700 "$tmp/askpass"
ssh_run() {
  SSH_ASKPASS=$tmp/askpass SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ssh -o StrictHostKeyChecking=no \
    -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o PubkeyAuthentication=no -p "$SIM_PORT" root@127.0.0.1 "$@"
}
# best SECONDS... : the smallest
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
# seconds IN OUT COMMAND...: runs COMMAND with standard input and output bound; prints its time
seconds() {
  in=$1 to=$2
  shift 2
  began=$(date +%s.%N)
  "$@" <"$in" >"$to"
  awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { print b - a }'
}
ins="" outs=""
for _ in 1 2 3; do
  ins="$ins $(seconds "$tmp/big" /dev/null ssh_run 'cat > /dev/null')"
  outs="$outs $(seconds /dev/null /dev/null ssh_run 'cat /home/root/big')"
done
# shellcheck disable=SC2086
ssh_in=$(best $ins)
# shellcheck disable=SC2086
ssh_out=$(best $outs)
rate() { awk -v m="$mib" -v s="$1" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "Windows build under Wine, cipher $cipher; $mib MiB, best of three:"
echo "in : link $(rate "$win_in") MiB/s, ssh $(rate "$ssh_in") MiB/s, ratio $(ratio "$ssh_in" "$win_in")"
echo "out: link $(rate "$win_out") MiB/s, ssh $(rate "$ssh_out") MiB/s, ratio $(ratio "$ssh_out" "$win_out")"
