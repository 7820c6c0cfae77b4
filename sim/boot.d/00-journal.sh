# Each boot opens its own journal; the list of boots lets journalctl -b -1
# read the previous one.
S=$1
mkdir -p "$S/journal"
cat "$S/boot_id" >>"$S/journal/boots"
echo "$(date +%s) kernel Booting the simulated tablet" >>"$S/journal/$(cat "$S/boot_id").log"
