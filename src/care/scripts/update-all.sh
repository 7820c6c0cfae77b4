#!/bin/sh
# Upgrades every installed package.
# include: vellum-preamble
# include: vellum-check
set -e
vellum upgrade -y </dev/null
