# shellcheck shell=sh
# Checks a coming software version $v (set ahead) against the installed
# packages: refreshes Vellum's package lists when the tablet is online
# (FRESH), then prints Vellum's answer and RC= its exit status.
: "${v?}"
. ../../tablet/fragments/vellum-path.sh
cd /home/root || exit 0
. ../../tablet/fragments/bounded.sh
if ! command -v vellum >/dev/null 2>&1; then
  echo "NOVELLUM"
  exit 0
fi
if bounded 30 vellum update >/dev/null 2>&1 </dev/null; then echo "FRESH"; fi
rc=0
vellum check-os "$v" 2>&1 </dev/null || rc=$?
echo "RC=$rc"
