# Every boot: systemd's memory of failed starts and the tmpfs drop-ins (xovi's
# start does not outlive a restart) are gone; installed units run when they
# are enabled (the tablet's own background services keep their state); the
# screen starts as the tablet's normal one.
S=$1
set -- "$S/start-limit" "$S"/sysroot/etc/systemd/system/*.service.d
for d; do
  if [ -e "$d" ]; then rm -rf "$@"; break; fi
done
for f in "$S"/units/*; do
  [ -f "$f" ] || continue
  u=${f##*/}
  case "$u" in memfaultd | swupdate | crashuploader | mdm-agent) continue ;; esac
  if [ -e "$S/enabled/$u" ] && [ -f "$S/sysroot/etc/systemd/system/$u.service" ]; then
    echo active >"$f"
  else
    echo inactive >"$f"
  fi
done
for e in "$S"/enabled/*; do
  [ -f "$e" ] && [ -f "$S/sysroot/etc/systemd/system/${e##*/}.service" ] && echo active >"$S/units/${e##*/}"
done
"${0%/*}/../screen" "$S" stock
