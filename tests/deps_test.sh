#!/bin/sh
# scripts/deps where there is no apt-get: it says what to install and fails
# while CMake or a compiler is missing, and lets the build go on once both are.
set -eu
deps=$1
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
for tool in bash dpkg id cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
if said=$(PATH=$bin bash "$deps" 2>&1); then
  echo "deps succeeded with no cmake"; exit 1
fi
case $said in *"brew install cmake googletest"*"pkg install cmake googletest"*) ;;
  *) echo "deps said: $said"; exit 1 ;; esac
ln -s "$(command -v cmake)" "$bin/cmake"
ln -s "$(command -v c++ || command -v g++)" "$bin/c++"
PATH=$bin bash "$deps"
