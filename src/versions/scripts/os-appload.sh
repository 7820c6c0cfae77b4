# shellcheck shell=sh
# Asks Vellum whether the installed packages support software version $v
# (set ahead): prints OK or BAD, or NOVELLUM when there is no Vellum.
: "${v?}"
. ../../tablet/fragments/vellum-path.sh
cd /home/root || exit 0
if ! command -v vellum >/dev/null 2>&1; then
  echo "NOVELLUM"
  exit 0
fi
if vellum check-os "$v" >/dev/null 2>&1 </dev/null; then echo "OK"; else echo "BAD"; fi
