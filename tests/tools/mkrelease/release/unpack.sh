#!/bin/sh
# The release's extractor: xtr.exe -e ARCHIVE -o DEST, unpacks a tar archive into DEST.
archive=
dest=.
while [ $# -gt 0 ]; do
    case $1 in
        -e) archive=$2; shift 2 ;;
        -o) dest=$2; shift 2 ;;
        *) exit 2 ;;
    esac
done
[ -n "$archive" ] || exit 2
mkdir -p "$dest" && tar -x -f "$archive" -C "$dest"
