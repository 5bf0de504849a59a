#!/bin/sh
# Names given at a Wine console as a person at cmd gives them: cmd's `echo`
# writes in the console's code page (850 in the West, 932 in Japan), a name
# file saved by an older editor is in the ANSI one (1252 here). A tmux pane is
# a real console for Wine. Then a console whose input mode another program
# left raw, through LAUNCHER. Usage:
# wine_console_test.sh EMULATOR... -- EXE LISTING LAUNCHER
set -eu
emulator="" head="" last=""
while [ "$1" != "--" ]; do
    emulator="$emulator '$1'"
    head="$head $last"
    last="'$1'"
    shift
done
shift
exe=$1 listing=$2 launcher=$3
if ! command -v tmux >/dev/null 2>&1; then
    echo "tmux is not installed: no console to type in"
    exit 77
fi
work=$(mktemp -d)
socket=mesh_convert_console_$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$exe" "$work/mesh_convert.exe"
cp "$listing" "$work/cube.x"
cp "$launcher" "$work/raw_console.exe"
tmux -L "$socket" new-session -d -x 400 -y 80 "cd '$work' && $emulator cmd; sleep 600"

runs=0
# Types a line at cmd and waits for the tool's last message.
type_line() {
    tmux -L "$socket" send-keys -t 0 "$1" Enter
    runs=$((runs + 1))
    i=0
    while [ "$(tmux -L "$socket" capture-pane -p -S - -t 0 | grep -c -e 'Parsing complete' -e 'File not found' -e 'Name longer')" -lt "$runs" ]; do
        i=$((i + 1))
        if [ "$i" -gt 600 ]; then
            tmux -L "$socket" capture-pane -p -S - -t 0
            echo "FAILED: no answer to: $1"
            exit 1
        fi
        sleep 0.1
    done
}
check() {  # check NAME: NAME.b3d holds the cube's mesh
    if ! cmp -s "$work/cube.b3d" "$work/$1.b3d"; then
        tmux -L "$socket" capture-pane -p -S - -t 0
        echo "FAILED: $1.b3d is not the cube's mesh"
        exit 1
    fi
    echo "ok: $1"
}

i=0
until tmux -L "$socket" capture-pane -p -t 0 | grep -q '>'; do
    i=$((i + 1)); [ "$i" -lt 600 ] || { echo "FAILED: cmd did not start"; exit 1; }
    sleep 0.1
done
type_line 'echo cube| mesh_convert.exe'
[ -f "$work/cube.b3d" ] || { echo "FAILED: the plain name did not convert"; exit 1; }

cp "$work/cube.x" "$work/Würfel.x"
tmux -L "$socket" send-keys -t 0 'chcp 850' Enter
type_line 'echo Würfel| mesh_convert.exe'
check Würfel

rm "$work/Würfel.b3d"
printf 'W\374rfel\r\n' >"$work/name.txt"
type_line 'mesh_convert.exe < name.txt'
check Würfel

# Code-page bytes that happen to be valid UTF-8: at 1252 "ß–" is DF 96, one
# character in UTF-8; the console's reading is tried after that one.
cp "$work/cube.x" "$work/Fuß–Teil.x"
tmux -L "$socket" send-keys -t 0 'chcp 1252' Enter
type_line 'echo Fuß–Teil| mesh_convert.exe'
check Fuß–Teil

# 200 characters of two bytes each in code page 932, in three folders, since
# no component may pass 255 bytes of UTF-8 on Linux.
a80=$(printf 'あ%.0s' $(seq 80))
a40=$(printf 'あ%.0s' $(seq 40))
mkdir -p "$work/$a80/$a80"
cp "$work/cube.x" "$work/$a80/$a80/$a40.x"
tmux -L "$socket" send-keys -t 0 'chcp 932' Enter
type_line "echo $a80/$a80/$a40| mesh_convert.exe"
check "$a80/$a80/$a40"

# At 932 the half-width "ﾃｽ" is C3 BD, which UTF-8 reads as "ý".
cp "$work/cube.x" "$work/ﾃｽ.x"
type_line 'echo ﾃｽ| mesh_convert.exe'
check ﾃｽ
passed=5

# A console left raw (no line input, no echo): the prompt sets the mode it
# needs, so Enter ends the name, and gives the old mode back.
rm "$work/cube.b3d"
tmux -L "$socket" send-keys -t 0 'raw_console.exe mesh_convert.exe' Enter
i=0
until [ "$(tmux -L "$socket" capture-pane -p -S - -t 0 | grep -c 'FileName')" -gt "$runs" ]; do
    i=$((i + 1))
    [ "$i" -lt 600 ] || { echo "FAILED: no prompt through the raw console"; exit 1; }
    sleep 0.1
done
type_line 'cube'
[ -f "$work/cube.b3d" ] || { echo "FAILED: the name typed at a raw console did not convert"; exit 1; }
i=0
until tmux -L "$socket" capture-pane -p -S - -t 0 | grep -q 'console mode'; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "FAILED: the launcher said nothing"; exit 1; }
    sleep 0.1
done
if ! tmux -L "$socket" capture-pane -p -S - -t 0 | grep -q 'console mode given back'; then
    tmux -L "$socket" capture-pane -p -S - -t 0
    echo "FAILED: the console's raw mode was not given back"
    exit 1
fi
echo "ok: a console left raw"
passed=$((passed + 1))

# Ctrl-C at the console while the mesh is copied over an old one, which
# under Wine every old output takes: the copy's first sync is held up so that
# the key comes mid-copy, and the old mesh or the new one stands whole, with
# nothing beside it.
if command -v strace >/dev/null 2>&1; then
    printf '%0512d' 0 >"$work/held.b3d"
    cp "$work/cube.x" "$work/held.x"
    tmux -L "$socket" new-window -t 0:1 "cd '$work' && $head strace -f -o /dev/null \
        -P '$work/held.b3d' -e trace=fsync -e inject=fsync:delay_enter=3000000:when=1 $last cmd; \
        sleep 600"
    wait_for() {  # wait_for TEXT: the copy's window shows TEXT
        i=0
        until tmux -L "$socket" capture-pane -p -S - -t 0:1 | grep -q -e "$1"; do
            i=$((i + 1))
            if [ "$i" -gt 600 ]; then
                tmux -L "$socket" capture-pane -p -S - -t 0:1
                echo "FAILED: the interrupted copy never showed: $1"
                exit 1
            fi
            sleep 0.1
        done
    }
    wait_for '>'
    # Keys that come before Wine has set the traced console's terminal up
    # arrive as the terminal first had them, Enter as a line feed (^J) that
    # cmd takes for a character of the line: then the line is cleared and
    # typed again.
    tmux -L "$socket" send-keys -t 0:1 'mesh_convert.exe' Enter
    i=0 stuck=0
    until tmux -L "$socket" capture-pane -p -S - -t 0:1 | grep -q 'FileName'; do
        i=$((i + 1))
        if [ "$i" -gt 600 ]; then
            tmux -L "$socket" capture-pane -p -S - -t 0:1
            echo "FAILED: the interrupted copy never showed: FileName"
            exit 1
        fi
        # A ^J that five seconds have not turned into a run stays one.
        if tmux -L "$socket" capture-pane -p -S - -t 0:1 | grep -q 'mesh_convert.exe^J'; then
            stuck=$((stuck + 1))
        fi
        if [ "$stuck" -gt 50 ]; then
            stuck=0
            tmux -L "$socket" send-keys -t 0:1 Escape
            tmux -L "$socket" clear-history -t 0:1
            tmux -L "$socket" send-keys -t 0:1 -R
            sleep 1
            tmux -L "$socket" send-keys -t 0:1 'mesh_convert.exe' Enter
        fi
        sleep 0.1
    done
    tmux -L "$socket" send-keys -t 0:1 'held' Enter
    wait_for 'polygons'
    sleep 1
    tmux -L "$socket" send-keys -t 0:1 C-c
    # The held sync lasts three seconds; the run ends by the key after it.
    sleep 4
    i=0
    while pgrep -f 'strace -f -o /dev/null' >/dev/null && [ "$(wc -c <"$work/held.b3d")" -eq 512 ] &&
        [ "$i" -lt 100 ]; do
        i=$((i + 1))
        sleep 0.1
    done
    sleep 1
    if ! cmp -s "$work/held.b3d" "$work/cube.b3d" &&
        [ "$(cat "$work/held.b3d")" != "$(printf '%0512d' 0)" ]; then
        od -A d -c "$work/held.b3d" | head
        echo "FAILED: Ctrl-C mid-copy left a mixed mesh"
        exit 1
    fi
    if ls "$work" | grep -q '~'; then
        ls "$work"
        echo "FAILED: Ctrl-C mid-copy left a temporary"
        exit 1
    fi
    echo "ok: Ctrl-C mid-copy"
    passed=$((passed + 1))
fi
echo "$passed passed, 0 failed"
