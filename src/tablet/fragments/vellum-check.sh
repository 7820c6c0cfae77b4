# shellcheck shell=sh
# A tablet without Vellum has nothing for this step to do.
if ! command -v vellum >/dev/null 2>&1; then
  echo "Vellum is not installed; skipping."
  exit 0
fi
