#!/usr/bin/env bash
# What --json costs over the table: every deleted entry of the 1M-record NTFS image
# (about 113,000 deleted entries), listed as a table and as JSON lines.
# Target: JSON at most 10 % above the table.
source "$(dirname "$0")/lib.sh"
img=$DATA/ntfs-1m.img
need_image "$img"
have_cli || { echo "no undelix-cli: build build-rel first (see README)" >&2; exit 1; }
machine
before=$(stamp "$img")
n=$("$CLI" list "$img" --all-deleted --json | wc -l)
echo "   $n deleted entries listed"
hf json-ntfs-1m \
  "table=$CLI list $img --all-deleted -q" \
  "json=$CLI list $img --all-deleted -q --json"
table=$(cpu json-ntfs-1m table)
json=$(cpu json-ntfs-1m json)
echo "   cpu seconds: table $table, json $json"
verdict "json/table (cpu)" "$(ratio "$json" "$table")" "<=" 1.10
verdict "json/table (wall)" "$(ratio "$(mean json-ntfs-1m json)" "$(mean json-ntfs-1m table)")" "<=" 1.10
check_untouched "$img" "$before"
