#!/bin/sh
# Every version README.md names for this release, in a file's name or as
# `cheads VERSION`, is the one CMakeLists.txt sets, and every Debian
# revision the one debian/changelog's first entry gives.
#
# usage: tests/readme_version_test.sh TOP VERSION
set -eu
top=$1 version=$2
debian=$(sed -n '1s/^cheads (\([^)]*\)).*/\1/p' "$top/debian/changelog")
[ -n "$debian" ] || { echo "no version in debian/changelog"; exit 1; }
named=$(grep -oE 'cheads[-_ ][0-9]+\.[0-9]+\.[0-9]+(-[0-9]+)?|version, here [0-9]+\.[0-9]+\.[0-9]+' "$top/README.md")
[ -n "$named" ] || { echo "README.md names no version"; exit 1; }
echo "$named" | while read -r name; do
  case $name in
    cheads_*-*) want=cheads_$debian ;;
    "version, here "*) want="version, here $version" ;;
    *) want=$(echo "$name" | cut -c1-7)$version ;;
  esac
  [ "$name" = "$want" ] || { echo "README.md names $name, not $want"; exit 1; }
done
