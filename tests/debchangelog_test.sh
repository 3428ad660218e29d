#!/bin/sh
# The Debian changelog that scripts/debchangelog writes: each entry signed on
# its day, entries of one day a minute apart, and a date it cannot read a
# failure rather than an empty stamp.
#
# usage: tests/debchangelog_test.sh scripts/debchangelog
set -eu
script=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cat >"$dir/CHANGELOG.md" <<'MD'
# Changes

## 2.0.1 (2000-03-01)
- Two entries of one day.

## 2.0.0 (2000-03-01)
- The first of them,
  on two lines.

## 1.9 (2000-02-29)
- A leap day.

## 1.0 (1999-12-31)
- The last day of a year.
MD
cat >"$dir/expected" <<'TXT'
cheads (2.0.1) unstable; urgency=medium

  * Two entries of one day.

 -- A Packager <a@example.org>  Wed, 01 Mar 2000 00:01:00 +0000

cheads (2.0.0) unstable; urgency=medium

  * The first of them,
    on two lines.

 -- A Packager <a@example.org>  Wed, 01 Mar 2000 00:00:00 +0000

cheads (1.9) unstable; urgency=medium

  * A leap day.

 -- A Packager <a@example.org>  Tue, 29 Feb 2000 00:00:00 +0000

cheads (1.0) unstable; urgency=medium

  * The last day of a year.

 -- A Packager <a@example.org>  Fri, 31 Dec 1999 00:00:00 +0000
TXT
sh "$script" "$dir/CHANGELOG.md" "A Packager <a@example.org>" "$dir/changelog.gz"
gzip -dc "$dir/changelog.gz" >"$dir/got"
diff "$dir/expected" "$dir/got" || { echo "debchangelog: the changelog differs"; exit 1; }

printf '# Changes\n\n## 1.0 (someday)\n- No date.\n' >"$dir/bad.md"
if sh "$script" "$dir/bad.md" "A Packager <a@example.org>" "$dir/bad.gz" 2>/dev/null; then
  echo "debchangelog: an entry with no date was signed"; exit 1
fi
echo "debchangelog: every entry signed on its day"
