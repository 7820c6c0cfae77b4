# shellcheck shell=sh
# Refreshes Vellum's package lists when it can; the result does not matter.
. ../../tablet/fragments/vellum-path.sh
cd /home/root || exit 0
. ../../tablet/fragments/bounded.sh
command -v vellum >/dev/null 2>&1 && bounded 20 vellum update >/dev/null 2>&1 </dev/null
true
