#!/usr/bin/env bash
# Fails when a folder under src/ includes a folder that is not below it.
# The layers, from the ground up (folders on one line are siblings and do not
# include each other):
#   base <- platform <- {payload, powershell} <- install <- {uninstall, update} <- cli
# test_support may use base and platform and is used only by tests: a
# *_test.cpp file may also include test_support.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A below=(
  [base]=""
  [platform]="base"
  [payload]="base platform"
  [powershell]="base platform"
  [install]="base platform payload powershell"
  [uninstall]="base platform payload powershell install"
  [update]="base platform payload powershell install"
  [cli]="base platform payload powershell install uninstall update"
  [test_support]="base platform"
)

status=0
for folder in *; do
  [[ -d $folder ]] || continue
  if [[ ! -v below[$folder] ]]; then
    echo "check-layers: src/$folder is in no layer (add it to tools/check-layers.sh)" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    used=${include#*\"}
    used=${used%%/*}
    allowed=" $folder ${below[$folder]} "
    [[ $file == *_test.cpp ]] && allowed+=" test_support "
    if [[ $allowed != *" $used "* ]]; then
      echo "check-layers: src/$file:$line includes $used/, which is not below $folder/" >&2
      status=1
    fi
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' -r "$folder" || true)
done
[[ $status == 0 ]] && echo "check-layers: every folder under src/ includes only folders below it"
exit $status
