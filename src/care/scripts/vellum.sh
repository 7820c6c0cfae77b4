#!/bin/sh
# Installs Vellum from its bootstrap script, checked against its digest first.
# include: vellum-preamble
set -e
if command -v vellum >/dev/null 2>&1; then
  echo "Already installed."
  exit 0
fi
rm -f bootstrap.sh
wget -q --no-check-certificate -O bootstrap.sh "${IW_BOOTSTRAP_URL:?}" </dev/null
if ! echo "${IW_BOOTSTRAP_SHA256:?}  bootstrap.sh" | sha256sum -c -; then
  rm -f bootstrap.sh
  echo "The downloaded Vellum installer doesn't match its expected checksum, so it was not run."
  exit 1
fi
bash bootstrap.sh </dev/null
rm -f bootstrap.sh
