# shellcheck shell=sh
# Makes the Vellum commands reachable.
PATH="$PATH:/home/root/.vellum/bin"
export PATH
