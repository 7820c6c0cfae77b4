# Every boot starts the normal screen (xovi's start does not outlive a restart).
"$(dirname "$0")/../screen" "$1" stock
