#!/usr/bin/env bash
# The array task script on a real Slurm: a one-node cluster of its own (munged,
# slurmctld and slurmd, configured and kept in a temporary folder, nothing
# read from or written to /etc), an array of 4 tasks of 2 frames each, and
# every file it writes compared, byte for byte, with one local --frames run.
# Then a single task resubmitted alone redoes only the frame that was
# removed, and a task past the last frame does nothing and succeeds. Last,
# an array that writes only videos, one segment per task, and join jobs that
# wait for it: the ffv1 join decodes to the frames of one local run's video,
# and the h264 join, of segments encoded apart, holds every frame with
# increasing timestamps.
#
#   slurm_cluster_test.sh LFPREP LFGEN SCRIPT JOIN_SCRIPT
#
# Skipped, with a message and status 0, where a cluster cannot be started
# here: not root, Slurm or munge not installed, or daemons that do not come
# up. It stops the daemons it started, by their process ids, on every exit.
set -uo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 0
}
fail() {
  echo "FAIL: $*"
  exit 1
}

# waits_for SECONDS COMMAND...: true once COMMAND succeeds, false at the end.
waits_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

[ "$#" -eq 4 ] || fail "usage: slurm_cluster_test.sh LFPREP LFGEN SCRIPT JOIN_SCRIPT"
lfprep=$(realpath -- "$1")
lfgen=$(realpath -- "$2")
script=$(realpath -- "$3")
join_script=$(realpath -- "$4")
for program in "$lfprep" "$lfgen" "$script" "$join_script"; do
  [ -f "$program" ] || fail "$program not found"
done

[ "$(id -u)" -eq 0 ] || skip "a Slurm cluster of its own needs root"
for tool in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel ffmpeg ffprobe; do
  command -v "$tool" >/dev/null ||
    skip "$tool is not installed (scripts/test installs the Debian packages slurm-wlm and munge)"
done
[[ $("$lfprep" --help 2>&1) == *--frames* ]] || skip "this lfprep has no --frames"

# Only this cluster's configuration counts: none of the caller's Slurm
# settings (an enclosing job's SLURM_*, defaults in SBATCH_*, SQUEUE_*).
while read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(SLURM|SBATCH|SQUEUE|SINFO|SCONTROL|SCANCEL)_')

tmp=$(mktemp -d)
# munged wants every folder above its socket open to all.
chmod 755 "$tmp"
munged_pid="" slurmctld_pid="" slurmd_pid=""

# Ends a child: SIGTERM, a few seconds' grace, then SIGKILL.
stop() {
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

show_logs() {
  local log
  for log in "$tmp"/*.log "$tmp"/array*/slurm-*.out "$tmp"/video*/slurm-*.out; do
    [ -f "$log" ] || continue
    echo "---- $log"
    tail -n 15 "$log"
  done
}

no_jobs() {
  [ -z "$(squeue -h -o %i 2>/dev/null)" ]
}
no_steps() {
  [ -z "$(find "$tmp/spool" -type s 2>/dev/null)" ]
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ "$status" -ne 0 ]; then
    show_logs
  fi
  # Jobs still running would outlive slurmd in their slurmstepd.
  if [ -n "$slurmctld_pid" ] && kill -0 "$slurmctld_pid" 2>/dev/null; then
    scancel --quiet --user=root 2>/dev/null
    waits_for 10 no_jobs
  fi
  # A slurmstepd serves a socket in the spool folder until it has finished.
  waits_for 10 no_steps
  stop "$slurmd_pid"
  stop "$slurmctld_pid"
  stop "$munged_pid"
  rm -rf "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A port nothing listens on, away from Slurm's own 6817 and 6818.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
  done
  echo "$port"
}

# ---- The cluster -----------------------------------------------------------

mkdir -p "$tmp/munge" "$tmp/state" "$tmp/spool"
head -c 1024 /dev/urandom >"$tmp/munge/munge.key"
chmod 600 "$tmp/munge/munge.key"
munged -F --socket="$tmp/munge/munge.socket" --key-file="$tmp/munge/munge.key" \
  --pid-file="$tmp/munge/munged.pid" --log-file="$tmp/munged.log" --seed-file="$tmp/munge/munged.seed" \
  >>"$tmp/munged.log" 2>&1 &
munged_pid=$!
waits_for 10 test -S "$tmp/munge/munge.socket" || skip "munged did not start: $(tail -n 3 "$tmp/munged.log")"

node=$(slurmd -C | head -n 1)
[[ $node =~ ^NodeName=([^ ]+) ]] || skip "slurmd -C printed no node line: $node"
host=${BASH_REMATCH[1]}
# Two CPUs a task, so that lfprep gets --threads 2, where the node has them.
cpus=1
[[ $node =~ \ CPUs=([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 2 ] && cpus=2
ctld_port=$(free_port)
slurmd_port=$(free_port)
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port); done
: >"$tmp/plugstack.conf"
export SLURM_CONF="$tmp/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=lfpreptest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$tmp/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
PlugStackConfig=$tmp/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=lfpreptest Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
# Their log files have what they print, once they have opened them.
slurmctld -D -f "$SLURM_CONF" >"$tmp/slurmctld.stderr" 2>&1 &
slurmctld_pid=$!
slurmd -D -f "$SLURM_CONF" >"$tmp/slurmd.stderr" 2>&1 &
slurmd_pid=$!
node_idle() {
  [ "$(sinfo -h -N -o %T 2>/dev/null)" = idle ]
}
if ! waits_for 30 node_idle; then
  tail -n 5 "$tmp/slurmctld.stderr" "$tmp/slurmd.stderr"
  skip "the Slurm daemons did not start here (node state: $(sinfo -h -N -o %T 2>&1))"
fi

# ---- The sequence ----------------------------------------------------------

# Frames 2 to 9 of frames 0 to 10: the array must not start at 0 nor stop at
# the sequence's end. Names with spaces in the folders and the configuration
# must reach lfprep whole.
"$lfgen" --out "$tmp/frames" --frames 11 --views 9 --width 64 --height 48 >"$tmp/lfgen.log" 2>&1 ||
  fail "lfgen: $(cat "$tmp/lfgen.log")"
config='ImageStack ../frames/{frame:04}/cam_ 9 1 0 1.0 0 3
fovInput 30
fInput 1.0
nOptimizedViews 4
fovPhysDisplay 20
fovViewing 30
fViewing 2.0
WideApertureFilter 1 0 0 1 0.2
ChaiFilter 1 0 0 1 0.1
UseFilter display_prefilter
OutPath out/{frame:04}
'
array="$tmp/array run"
local_run="$tmp/local run"
mkdir -p "$array" "$local_run"
printf '%s' "$config" >"$array/run 1.cfg"
printf '%s' "$config" >"$local_run/run 1.cfg"

(cd "$local_run" && "$lfprep" --frames 2:9 "run 1.cfg") >"$tmp/local.log" 2>&1 ||
  fail "the local run failed: $(cat "$tmp/local.log")"
for frame in 0002 0009; do
  [ -f "$local_run/out/$frame/.lfprep-done" ] || fail "the local run did not finish frame $frame"
done

# submit ARRAY: submits the script from the array's folder, with the job's
# own working directory elsewhere, so that only SLURM_SUBMIT_DIR leads to the
# files; prints the job id, or sbatch's message.
submit() {
  cd "$array" && LFPREP="$lfprep" sbatch --parsable --array="$1" --cpus-per-task="$cpus" --chdir="$tmp" \
    --output="$array/slurm-%A_%a.out" "$script" "run 1.cfg" 2:9 2 2>&1
}

# finishes JOB TASKS...: waits for the job and checks that exactly these
# tasks ran and exited 0.
finishes() {
  local job=$1 line got=() expected
  shift
  job_gone() {
    [ -z "$(squeue -h -j "$job" -o %i 2>/dev/null)" ]
  }
  waits_for 60 job_gone || fail "job $job did not finish in 60 s: $(squeue -j "$job" 2>&1)"
  while read -r line; do
    [[ $line =~ ArrayTaskId=([0-9]+)\ .*JobState=([A-Z_]+)\ .*ExitCode=([0-9:]+) ]] ||
      fail "job $job: no task state in: $line"
    got+=("${BASH_REMATCH[1]} ${BASH_REMATCH[2]} ${BASH_REMATCH[3]}")
  done < <(scontrol show job -o "$job")
  expected=$(for task in "$@"; do echo "$task COMPLETED 0:0"; done)
  [ "$(printf '%s\n' "${got[@]}" | sort -n)" = "$expected" ] ||
    fail "job $job: tasks ended as $(printf '[%s] ' "${got[@]}"), expected $(echo "$expected" | paste -sd ' ')"
}

# Every file of the array's frames is the local run's, and no other frame was
# made (diff names files found on one side only).
same_as_local() {
  diff -r "$local_run/out" "$array/out" || fail "the array's files differ from the local run's ($1)"
}

job=$(submit 0-3) || fail "sbatch: $job"
finishes "$job" 0 1 2 3
same_as_local "the whole array"

# Task 1 (frames 4 and 5) resubmitted alone after frame 5 was lost redoes
# frame 5 and leaves frame 4 as it was; task 4 starts past frame 9.
rm -rf "$array/out/0005"
touch "$tmp/before-resubmit"
job=$(submit 1,4) || fail "sbatch: $job"
finishes "$job" 1 4
same_as_local "task 1 resubmitted"
[ -z "$(find "$array/out/0004" -newer "$tmp/before-resubmit")" ] || fail "task 1 rewrote frame 4, which was done"
grep -q "nothing to do" "$array/slurm-${job}_4.out" || fail "task 4: $(cat "$array/slurm-${job}_4.out")"

echo "the array's 8 frames match the local run, file for file"

# ---- Videos in segments ----------------------------------------------------

# Each task writes the segment of its frames; nothing else.
video_config=$(printf '%s' "$config" | grep -v '^OutPath')'
Quilt 2 2
LenticularPanel 64 64 5.3 0.1666667 0 1 0
QuiltVideo video/q_{first:04} ffv1 0 25
PanelVideo video/p_{first:04} h264 20 25
WriteViews 0
'
video_array="$tmp/video array"
video_local="$tmp/video local"
for dir in "$video_array" "$video_local"; do
  mkdir -p "$dir/video"
  printf '%s' "$video_config" >"$dir/run 1.cfg"
done
(cd "$video_local" && "$lfprep" --frames 2:9 "run 1.cfg") >"$tmp/video-local.log" 2>&1 ||
  fail "the local video run failed: $(cat "$tmp/video-local.log")"
local_quilt=$(cd "$video_local/video" && ls q_0002_qs*.mkv) || fail "the local run wrote no quilt video"
suffix=${local_quilt#q_0002}
suffix=${suffix%.mkv}

job=$(cd "$video_array" && LFPREP="$lfprep" sbatch --parsable --array=0-3 --cpus-per-task="$cpus" --chdir="$tmp" \
  --output="$video_array/slurm-%A_%a.out" "$script" "run 1.cfg" 2:9 2 2>&1) || fail "sbatch: $job"
# join PATTERN OUT: the join job, held until every task has succeeded.
join() {
  cd "$video_array" && sbatch --parsable --dependency="afterok:$job" --chdir="$tmp" \
    --output="$video_array/slurm-join-%j.out" "$join_script" "$1" "$2" 2>&1
}
quilt_join=$(join "video/q_{first:04}$suffix.mkv" "quilt joined.mkv") || fail "sbatch: $quilt_join"
panel_join=$(join "video/p_{first:04}_panel_64x64.mp4" "panel joined.mp4") || fail "sbatch: $panel_join"
finishes "$job" 0 1 2 3
# completes JOB: waits for a job that is no array and checks it exited 0.
completes() {
  local state
  single_gone() {
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]
  }
  waits_for 60 single_gone "$1" || fail "job $1 did not finish in 60 s: $(squeue -j "$1" 2>&1)"
  state=$(scontrol show job -o "$1")
  [[ $state == *"JobState=COMPLETED"*"ExitCode=0:0"* ]] ||
    fail "job $1 ended as: $state; $(cat "$video_array/slurm-join-$1.out" 2>&1)"
}
completes "$quilt_join"
completes "$panel_join"
for first in 0002 0004 0006 0008; do
  [ -f "$video_array/video/q_$first$suffix.mkv.lfprep-done" ] || fail "the segment of frames from $first is not done"
done

frames_of() {
  ffmpeg -nostdin -v error -i "file:$1" -f framemd5 - | grep -v '^#' | cut -d, -f6
}
[ "$(frames_of "$video_array/quilt joined.mkv")" = "$(frames_of "$video_local/video/$local_quilt")" ] ||
  fail "the joined ffv1 segments do not decode to the local run's frames"
[ "$(frames_of "$video_array/quilt joined.mkv" | wc -l)" = 8 ] || fail "the ffv1 join does not hold 8 frames"
count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
  "$video_array/panel joined.mp4")
[ "$count" = 8 ] || fail "the h264 join holds $count frames, not 8"
times=$(ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 "$video_array/panel joined.mp4" |
  cut -d, -f1 | grep -E '^-?[0-9]+$')
[ "$times" = "$(printf '%s\n' "$times" | sort -n -u)" ] || fail "the h264 join's frame times do not increase: $times"

echo "the joined segments hold the local run's 8 frames"
