# shellcheck shell=sh
# Refreshes Vellum's package lists when it can; the result does not matter.
export PATH="$PATH:/home/root/.vellum/bin"
cd /home/root || exit 0
command -v vellum >/dev/null 2>&1 && timeout 20 vellum update >/dev/null 2>&1 </dev/null
true
