#!/bin/sh
# scripts/debsource makes the source package of a commit, not of the work
# tree: the upstream tarball holds the commit's files without debian/, each
# with the commit's time; and it refuses a commit whose debian/changelog
# names another version than CMakeLists.txt, or one dated after now.
#
# usage: tests/debsource_test.sh TOP
set -eu
top=$1
[ "$(git -C "$top" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$top" && pwd -P)" ] &&
  git -C "$top" rev-parse --verify -q HEAD >/dev/null || { echo "not the top of a git checkout: skipped"; exit 0; }
command -v dpkg-source >/dev/null || { echo "no dpkg-source here: skipped"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q "$top" "$work/tree"
cd "$work/tree"
git config user.name test && git config user.email test@example.org
stamp=$(git log -1 --format=%ct)
# Not in the commit, so not in its source package.
echo changed >>README.md

dsc=$(bash scripts/debsource "$work/out")
[ "$(ls "$work/out" | wc -l)" -eq 3 ] || { echo "made: $(ls "$work/out")"; exit 1; }
orig=$(ls "$work/out"/*.orig.tar.gz)
tar -tzf "$orig" | grep -q '^cheads-[0-9.]*/debian/' && { echo "the upstream tarball holds debian/"; exit 1; }
tar -xzf "$orig" -C "$work"
cmp -s "$work"/cheads-*/README.md README.md && { echo "the work tree's README went in"; exit 1; }
tar --full-time -tvzf "$orig" | awk '{ print $4 " " $5 }' | sort -u >"$work/times"
[ "$(cat "$work/times")" = "$(date -u -d "@$stamp" '+%Y-%m-%d %H:%M:%S')" ] ||
  { echo "times in the upstream tarball: $(cat "$work/times")"; exit 1; }
dpkg-source -x -q "$dsc" "$work/unpacked" >/dev/null
[ -x "$work/unpacked/debian/rules" ] || { echo "the source package unpacks without debian/rules"; exit 1; }
git checkout -q README.md

# Each refusal: what the commit changes, and what is said.
refused() {
  git commit -q -a -m "$1"
  if said=$(bash scripts/debsource "$work/refused" 2>&1); then
    echo "made a source package of: $1"; exit 1
  fi
  case $said in "debsource: $2"*) ;; *) echo "said: $said"; exit 1 ;; esac
  [ ! -e "$work/refused" ] || { echo "left files after: $1"; exit 1; }
  git reset -q --hard HEAD~1
}
sed -i '1s/(\([0-9.]*\)-/(\1.9-/' debian/changelog
refused "another version in debian/changelog" "debian/changelog is at "
sed -i '0,/^\( -- .*  \).*$/s//\1Fri, 01 Jan 2100 00:00:00 +0000/' debian/changelog
refused "an entry yet to come" "the newest entry of debian/changelog is dated after now"
echo "debsource: the commit alone, refusals said"
