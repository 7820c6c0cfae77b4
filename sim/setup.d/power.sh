# The kernel's wake-lock files (sim/power reads what is written to them).
mkdir -p "$1/sysroot/sys/power"
: >"$1/sysroot/sys/power/wake_lock"
: >"$1/sysroot/sys/power/wake_unlock"
