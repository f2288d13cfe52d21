#!/usr/bin/env bash
# Fails when a folder under src/ includes a folder that is not below it.
# The layers, from the ground up (folders on one line are siblings and do not
# include each other):
#   base <- platform <- net <- {payload, powershell} <- folder <- {install, uninstall, update} <- {cli, release}
# test_support may use base and platform and is used only by tests: a
# *_test.cpp file may also include test_support. And a .cpp with a header of
# its own (foo.cpp, foo_posix.cpp, foo_win32.cpp, foo_test.cpp beside foo.h)
# includes it first, so that every header is seen to stand on its own. And no
# module (a header with its sources) includes itself by way of others.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A below=(
  [base]=""
  [platform]="base"
  [net]="base platform"
  [payload]="base platform net"
  [powershell]="base platform net"
  [folder]="base platform net payload powershell"
  [install]="base platform net payload powershell folder"
  [uninstall]="base platform net payload powershell folder"
  [update]="base platform net payload powershell folder"
  [cli]="base platform net payload powershell folder install uninstall update"
  [release]="base platform net payload powershell folder install uninstall update"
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
for file in */*.cpp; do
  stem=${file%.cpp}
  stem=${stem%_test}
  stem=${stem%_posix}
  stem=${stem%_win32}
  [[ -f $stem.h ]] || continue
  first=$(grep -m1 '^[[:space:]]*#[[:space:]]*include' "$file" || true)
  if [[ $first != "#include \"$stem.h\"" ]]; then
    echo "check-layers: src/$file does not include its own header $stem.h first" >&2
    status=1
  fi
done
# No two modules (a header with its sources and tests) include each other,
# however long the way round.
python3 - <<'PY' || status=1
import collections, os, re, sys

def module(path):
    return re.sub(r"(_test|_posix|_win32)?\.(h|cpp)$", "", path)

uses = collections.defaultdict(set)
for folder, _, files in os.walk("."):
    for name in files:
        if not name.endswith((".h", ".cpp")) or name.endswith("_test.cpp"):
            continue
        path = os.path.join(folder, name)[2:]
        for included in re.findall(r'^\s*#\s*include\s*"([^"]+)"', open(path, encoding="utf-8").read(), re.M):
            if os.path.exists(included) and module(included) != module(path):
                uses[module(path)].add(module(included))

def cycle_from(start):
    seen, way = set(), []
    def walk(at):
        way.append(at)
        for used in sorted(uses[at]):
            if used == start:
                return way + [start]
            if used not in seen:
                seen.add(used)
                found = walk(used)
                if found:
                    return found
        way.pop()
        return None
    return walk(start)

for start in sorted(uses):
    found = cycle_from(start)
    if found:
        print("check-layers: modules include each other: " + " -> ".join(found), file=sys.stderr)
        sys.exit(1)
PY
[[ $status == 0 ]] && echo "check-layers: every folder under src/ includes only folders below it, each .cpp its own header first, and no modules include each other"
exit $status
