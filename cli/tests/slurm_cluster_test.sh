#!/usr/bin/env bash
# Brings up a one-node Slurm cluster of its own (munged, slurmctld, slurmd
# on unusual ports, every file in a temporary folder), compresses a job
# through scripts/slurm-compress in three parts and a join, and checks that
# the file is byte for byte the one a single run writes.
# Every daemon is stopped and the folder removed on the way out, whatever
# happened.
#
#   slurm_cluster_test.sh COMPRESSOR_CLI REPOSITORY
#
# Exit 77 (skipped) when not root or the daemons are not installed.
set -euo pipefail

CLI=$1
ROOT=$2
SKIP=77

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: the Slurm daemons of this test run as root"
  exit $SKIP
fi
for program in munged slurmctld slurmd sbatch squeue scancel; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed (scripts/bootstrap installs the Slurm and munge packages)"
    exit $SKIP
  fi
done

WORK=$(mktemp -d /tmp/mc-slurm.XXXXXX)
# munged wants its socket's folder open to all; nothing secret lies there
# but the key, which is readable by root alone.
chmod 711 "$WORK"
PIDS=()

show_logs() {
  for log in "$WORK"/*.log "$WORK"/out/mosaic.jp2.parts/*.log; do
    [[ -f $log ]] || continue
    echo "--- $log"
    tail -n 20 "$log"
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if ((status != 0)); then show_logs; fi
  if [[ -n ${SLURM_CONF:-} ]] && ((${#PIDS[@]} > 0)); then
    timeout 5 scancel --full --quiet --user=root 2>/dev/null || true
  fi
  # Daemons in reverse order of their start; each is our own child.
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill -TERM "${PIDS[i]}" 2>/dev/null || true; done
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    for _ in $(seq 50); do kill -0 "${PIDS[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "${PIDS[i]}" 2>/dev/null || true
    wait "${PIDS[i]}" 2>/dev/null || true
  done
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two ports nobody listens on, picked by the kernel.
read -r CTLD_PORT SLURMD_PORT < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))')

NODE=$(hostname -s)
mkdir -p "$WORK/state" "$WORK/spool" "$WORK/out"
head -c 1024 /dev/urandom >"$WORK/munge.key"
chmod 400 "$WORK/munge.key"
export SLURM_CONF=$WORK/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=mctest
SlurmctldHost=$NODE(127.0.0.1)
SlurmctldPort=$CTLD_PORT
SlurmdPort=$SLURMD_PORT
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$WORK/munge.sock
CredType=cred/munge
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/slurmctld.log
SlurmdLogFile=$WORK/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
KillWait=2
NodeName=$NODE NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=mctest Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
EOF

# Each daemon in the foreground, a child of this script, so that it is ours
# to stop.
munged --foreground --key-file="$WORK/munge.key" --socket="$WORK/munge.sock" --pid-file="$WORK/munged.pid" \
  --log-file="$WORK/munged.log" --seed-file="$WORK/munged.seed" 2>>"$WORK/munged.log" &
PIDS+=($!)
for _ in $(seq 50); do [[ -S $WORK/munge.sock ]] && break; sleep 0.1; done
slurmctld -D -i -f "$SLURM_CONF" 2>>"$WORK/slurmctld.log" &
PIDS+=($!)
slurmd -D -N "$NODE" -f "$SLURM_CONF" 2>>"$WORK/slurmd.log" &
PIDS+=($!)
for _ in $(seq 150); do
  sinfo --noheader --states=idle --format=%n 2>/dev/null | grep -qx "$NODE" && break
  sleep 0.2
done
sinfo --noheader --states=idle --format=%n | grep -qx "$NODE" || { echo "FAIL: the node never became idle"; exit 1; }

# A 2 x 3 grid of 300 x 450 tiles: 600 x 1350 pixels, three rows of
# codestream tiles, the last row and column partial.
cd "$WORK"
n=0
for row in 0 1 2; do
  for column in 0 1; do
    convert -seed $((n + 1)) -size 300x450 plasma: "tile-$row-$column.png"
    n=$((n + 1))
  done
done
"$CLI" --quiet --columns 2 tile-0-0.png tile-0-1.png tile-1-0.png tile-1-1.png tile-2-0.png tile-2-1.png \
  --ratio 12 -o "$WORK/single.jp2" --save-settings "$WORK/job.txt" --dry-run >/dev/null
"$CLI" --quiet "$WORK/job.txt" -o "$WORK/single.jp2"

OUT=$WORK/out/mosaic.jp2
compress() { COMPRESSOR_CLI=$CLI timeout 120 "$ROOT/scripts/slurm-compress" --wait "$WORK/job.txt" "$1" 3; }
if ! compress "$OUT"; then
  echo "FAIL: scripts/slurm-compress did not write $OUT"
  exit 1
fi
if ! cmp "$WORK/single.jp2" "$OUT"; then
  echo "FAIL: the file joined from three Slurm parts differs from the one a single run wrote"
  exit 1
fi
leftover=$(find "$WORK/out/mosaic.jp2.parts" -name '*.frag')
if [[ -n $leftover ]]; then
  echo "FAIL: the join left its fragments behind: $leftover"
  exit 1
fi

# A damaged tile of the last grid row fails the two parts that read it:
# the join never runs, and the script says so. Once the tile is mended,
# the same command runs those two parts alone, then the join.
AGAIN=$WORK/out/again.jp2
cp tile-2-1.png kept.png
echo "not a PNG" >tile-2-1.png
if compress "$AGAIN" >"$WORK/failed.txt" 2>&1 || [[ -e $AGAIN ]]; then
  cat "$WORK/failed.txt"
  echo "FAIL: a run whose parts failed passed for written"
  exit 1
fi
mv kept.png tile-2-1.png
compress "$AGAIN" >"$WORK/rerun.txt" 2>&1 || { cat "$WORK/rerun.txt"; echo "FAIL: the run again did not write $AGAIN"; exit 1; }
if ! grep -q "parts 1,2 of 0..2" "$WORK/rerun.txt" || ! cmp "$WORK/single.jp2" "$AGAIN"; then
  cat "$WORK/rerun.txt"
  echo "FAIL: the run again did not redo only the failed parts 1 and 2, or wrote other bytes"
  exit 1
fi
echo "PASS: three parts and a join through Slurm wrote the single run's $(stat -c %s "$OUT") bytes; failed parts ran again alone"
