#!/bin/sh
# Lists what Vellum would upgrade: "ONLINE" first when its package index could
# be refreshed, then the upgrade plan; "NOVELLUM" on a tablet without Vellum.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/bounded.sh
if ! command -v vellum >/dev/null 2>&1; then
  echo "NOVELLUM"
  exit 0
fi
if bounded 40 vellum update </dev/null >/dev/null 2>&1; then
  echo "ONLINE"
fi
vellum upgrade --simulate </dev/null 2>&1
exit 0
