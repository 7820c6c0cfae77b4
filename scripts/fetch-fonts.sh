#!/bin/sh
# Copies the page's three variable fonts (latin, weight axis) and their
# licences from the npm @fontsource-variable packages into web/fonts/.
# Run after scripts/setup.sh; the results are committed.
set -eu
cd "$(dirname "$0")/.."
for font in inter newsreader plus-jakarta-sans; do
  pkg="node_modules/@fontsource-variable/$font"
  [ -f "$pkg/files/$font-latin-wght-normal.woff2" ] || { echo "fetch-fonts: $pkg missing (run scripts/setup.sh)" >&2; exit 1; }
  cp "$pkg/files/$font-latin-wght-normal.woff2" "web/fonts/$font.woff2"
  cp "$pkg/LICENSE" "web/fonts/$font-LICENSE.txt"
done
echo "fetch-fonts: web/fonts updated" >&2
