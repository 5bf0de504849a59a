#!/bin/sh
# The output's folder moved away and swapped for a link to another folder
# while a run under Wine is held up in its first read of the listing: the
# mesh never goes where the link leads, nothing there changes, and nothing
# stray stays in the folder that was moved away.
# Usage: wine_folder_test.sh EMULATOR... -- EXE LISTING
set -eu
emulator=""
while [ "$1" != "--" ]; do
    emulator="$emulator '$1'"
    shift
done
shift
exe=$1 listing=$2
if ! command -v strace >/dev/null 2>&1; then
    echo "strace is not installed: the run cannot be held up"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/mesh_convert.exe"
cp "$listing" "$work/cube.x"
(cd "$work" && printf 'cube\r\n' | eval "$emulator ./mesh_convert.exe" >/dev/null)
passed=0

# run_swapped ROW OLD: converts out\slow with the folder swapped mid-run;
# OLD is the old mesh in out/, or empty for none.
run_swapped() {
    row=$1 old=$2
    # The row before's console must not be taken for this run's.
    rm -rf "$work/out" "$work/out.away" "$work/elsewhere" "$work/console.txt" "$work/status.txt"
    mkdir "$work/out" "$work/elsewhere"
    cp "$listing" "$work/out/slow.x"
    [ -z "$old" ] || printf '%s' "$old" >"$work/out/slow.b3d"
    printf decoy >"$work/elsewhere/slow.b3d"
    (
        cd "$work"
        printf 'out\\slow\r\n' | eval "strace -f -qq -o /dev/null -P '$work/out/slow.x' \
            -e trace=read,pread64 -e inject=read,pread64:delay_enter=3000000:when=1 \
            $emulator ./mesh_convert.exe" >console.txt 2>/dev/null
        echo $? >status.txt
    ) &
    i=0
    until grep -q 'Writing out to' "$work/console.txt" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 600 ] || { echo "FAILED: $row: the run never started"; exit 1; }
        sleep 0.1
    done
    mv "$work/out" "$work/out.away"
    ln -s elsewhere "$work/out"
    wait
    status=$(cat "$work/status.txt")
    if [ "$(ls "$work/elsewhere")" != slow.b3d ] || [ "$(cat "$work/elsewhere/slow.b3d")" != decoy ]; then
        ls -l "$work/elsewhere"
        echo "FAILED: $row: the mesh went where the link leads"
        exit 1
    fi
    # The run either puts the mesh in the folder it began in, as a run
    # through a folder descriptor does on POSIX, or refuses it and leaves the
    # old mesh there; nothing else is left behind.
    expected="slow.x"
    if [ "$status" = 0 ]; then
        if ! cmp -s "$work/out.away/slow.b3d" "$work/cube.b3d"; then
            cat "$work/console.txt"
            ls -lR "$work"
            echo "FAILED: $row: the mesh in the folder moved away is not the cube's"
            exit 1
        fi
        expected="slow.b3d slow.x"
    elif grep -q 'Its folder was moved or replaced during the run' "$work/console.txt"; then
        if [ -n "$old" ]; then
            [ "$(cat "$work/out.away/slow.b3d")" = "$old" ] ||
                { echo "FAILED: $row: the old mesh changed"; exit 1; }
            expected="slow.b3d slow.x"
        fi
    else
        cat "$work/console.txt"
        echo "FAILED: $row: exit status $status"
        exit 1
    fi
    if [ "$(ls "$work/out.away" | tr '\n' ' ')" != "$expected " ]; then
        ls -l "$work/out.away"
        echo "FAILED: $row: the folder moved away holds other files"
        exit 1
    fi
    echo "ok: $row"
    passed=$((passed + 1))
}

run_swapped "an old mesh, copied in place under Wine" old
run_swapped "a new mesh" ""
echo "$passed passed, 0 failed"
