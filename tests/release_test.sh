#!/bin/sh
# scripts/release refuses, before it builds anything, a work tree whose
# files differ from the commit, and an OUTDIR that is no folder; each with
# one line that says why.
set -eu
top=$1
[ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$top" && pwd -P)" ] &&
  git -C "$top" rev-parse --verify -q HEAD >/dev/null || { echo "not the top of a git checkout: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$top" "$work/tree"
: >"$work/file"
if said=$(cd "$work/tree" && bash scripts/release "$work/file" 2>&1); then
  echo "release made files in a file"; exit 1
fi
[ "$said" = "release: $work/file is there and is no folder" ] || { echo "said: $said"; exit 1; }
echo x >>"$work/tree/README.md"
if said=$(cd "$work/tree" && bash scripts/release "$work/out" 2>&1); then
  echo "release packed a changed work tree"; exit 1
fi
case $said in "release: the work tree has changes"*) ;; *) echo "said: $said"; exit 1 ;; esac
[ ! -e "$work/out" ] || { echo "release left $work/out"; exit 1; }
