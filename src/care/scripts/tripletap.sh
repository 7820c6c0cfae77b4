#!/bin/sh
# Installs and switches on the triple-press of the power button that starts
# AppLoad (the tripletap package and its service xovi-tripletap).
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/vellum-check.sh
. ../../tablet/fragments/vrun.sh
set -e
if grep -qx "P:tripletap" /home/root/.vellum/lib/apk/db/installed 2>/dev/null; then
  echo "The triple-press is installed; making sure it's switched on..."
elif ! vrun vellum add tripletap; then
  echo "SOFT|The triple-press can't be added until AppLoad supports this tablet software. Use Start AppLoad after a restart."
  exit 0
fi
if ! systemctl cat xovi-tripletap >/dev/null 2>&1; then
  echo "Restoring the triple-press service the tablet update removed..."
  vellum reenable </dev/null || true
fi
if ! systemctl is-active xovi-tripletap >/dev/null 2>&1; then
  /home/root/.vellum/bin/mount-rw >/dev/null 2>&1 || true
  systemctl daemon-reload
  systemctl enable --now xovi-tripletap
  /home/root/.vellum/bin/mount-restore >/dev/null 2>&1 || true
  keep_host_keys || echo "Couldn't put the tablet's SSH host keys back in place."
fi
systemctl is-active xovi-tripletap
