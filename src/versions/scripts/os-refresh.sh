# shellcheck shell=sh
# Refreshes Vellum's package lists when it can; the result does not matter.
export PATH="$PATH:/home/root/.vellum/bin"
cd /home/root || exit 0
# include: bounded
command -v vellum >/dev/null 2>&1 && bounded 20 vellum update >/dev/null 2>&1 </dev/null
true
