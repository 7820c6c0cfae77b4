#!/bin/sh
# Upgrades every installed package.
. ../../tablet/fragments/vellum-preamble.sh
. ../../tablet/fragments/vellum-check.sh
set -e
vellum upgrade -y </dev/null
