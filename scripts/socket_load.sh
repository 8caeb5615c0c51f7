#!/usr/bin/env bash
# The status socket under load, on loopback only: while krtar --headless
# reads a large wand from krtsim, CONNECTS clients (default 10,000) connect in
# rounds of 100 held open at once; every one must receive the greeting line.
# Prints the clients greeted, refused or silent, the descriptors of the reader
# before and after, and the time taken.
#
#   scripts/socket_load.sh [BUILD_DIR] [CONNECTS]
set -euo pipefail

script_name=socket_load
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim"
connects="${2:-10000}"

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-socket.XXXXXX")"
work_dir="$work"
write_reader_ini "$work" 0
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s/^ServerPort=0/ServerPort=$port/" "$work/KrtAr.INI"
echo '{"wand": {"name": "L", "records": {"count": 3000}}}' > "$work/scenario.json"
start_krtsim "$work" --scenario "$work/scenario.json" --com 5 --baud 19200
start_headless_reader "$work"
wait_for_text "$work/krtar.out" "  Active" 100 "$reader_pid"

fds() { ls "/proc/$reader_pid/fd" | wc -l; }
fds_before=$(fds)
status=0
python3 - "$port" "$connects" <<'EOF' || status=$?
import socket, sys, time
port, total = int(sys.argv[1]), int(sys.argv[2])
greeting = b"Recieved\r\n"
greeted = refused = closed = late = 0
start = time.time()
for first in range(0, total, 100):
    held = []
    for _ in range(min(100, total - first)):
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            held.append(s)
        except OSError:
            refused += 1
    for s in held:
        data, timed_out = b"", False
        try:
            while len(data) < len(greeting):
                chunk = s.recv(64)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            timed_out = True
        except OSError:
            pass
        if data == greeting:
            greeted += 1
        elif timed_out:
            late += 1
        else:
            closed += 1
    for s in held:
        s.close()
took = time.time() - start
print(f"socket: {total} connects in rounds of 100 in {took:.1f} s: {greeted} greeted, {refused} refused, "
      f"{closed} closed without greeting, {late} with no line within 5 s (goal: all greeted)")
sys.exit(0 if greeted == total else 1)
EOF
echo "socket: the reader meanwhile (last lines):"
tail -n 6 "$work/krtar.out" | sed 's/^/  /'
sleep 1
echo "socket: descriptors of the reader $fds_before before, $(fds) after"
exit $status
