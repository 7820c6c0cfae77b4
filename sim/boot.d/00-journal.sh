# Each boot opens its own journal; the list of boots lets journalctl -b -1
# read the previous one.
S=$1
[ -d "$S/journal" ] || mkdir -p "$S/journal"
read -r boot <"$S/boot_id"
echo "$boot" >>"$S/journal/boots"
echo "$(date +%s) kernel Booting the simulated tablet" >>"$S/journal/$boot.log"
