# shellcheck shell=sh
# Makes the Vellum commands reachable and works from the home folder.
PATH="$PATH:/home/root/.vellum/bin"
export PATH
cd /home/root || exit 1
