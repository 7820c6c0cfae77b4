#!/bin/sh
# Is the tablet online? Fetches a public HTTPS page; its status is the step's.
set -e
wget -q -T 10 --no-check-certificate -O /dev/null "${IW_ONLINE_URL:?}" </dev/null
echo "online"
