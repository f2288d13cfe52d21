#!/usr/bin/env bash
# Fails when a committed file's name holds a backslash or a drive colon
# ("C:"): such a name is a Windows path that some program took for a
# relative POSIX one and wrote into the tree, never a file of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
# Outside a git work tree (an exported copy), every file but the build trees.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  names=$(git ls-files -z | tr '\0' '\n')
else
  names=$(find . -path ./build -prune -o ! -type d -print | sed 's|^\./||')
fi
bad=$(grep -E '\\|(^|/)[A-Za-z]:' <<<"$names" || true)
if [[ -n $bad ]]; then
  echo "check-file-names: committed file names that are Windows paths (a backslash or a drive colon):" >&2
  printf '  %s\n' "$bad" >&2
  exit 1
fi
echo "check-file-names: no committed file name holds a backslash or a drive colon"
