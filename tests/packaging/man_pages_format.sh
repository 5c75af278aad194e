#!/usr/bin/env bash
# Every manual page formats without a warning (groff's own check, as the package check runs it):
# a character groff cannot draw, a bad request or macro fails here before it fails the package.
#   man_pages_format.sh PAGE...
set -u
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
done
exit $status
