#!/bin/bash
# One task of a Slurm job array that runs lfprep on a frame sequence, CHUNK
# frames per task:
#
#   sbatch --array=0-K scripts/slurm/lfprep-frames.sbatch CONFIG FIRST:LAST CHUNK [lfprep options...]
#
# with K = ceil((LAST - FIRST + 1) / CHUNK) - 1. Task i runs the frames
# FIRST + i*CHUNK ... FIRST + (i+1)*CHUNK - 1, clipped to LAST, with --resume,
# so that a task run again (sbatch --array=i ...) redoes only the frames it
# did not finish. It uses the task's CPUs: --threads $SLURM_CPUS_PER_TASK.
# It runs lfprep from PATH, or $LFPREP if that is set.
#SBATCH --job-name=lfprep-frames
set -euo pipefail

usage="usage: sbatch --array=0-K lfprep-frames.sbatch CONFIG FIRST:LAST CHUNK [lfprep options...]"

fail() {
  echo "lfprep-frames: $*"
  exit 1
}

# Whole numbers without a sign, small enough for bash's arithmetic with room
# to spare; $((10#N)) then reads them in decimal, 010 too.
is_count() {
  [[ $1 =~ ^[0-9]{1,9}$ ]]
}
is_positive() {
  is_count "$1" && [ "$((10#$1))" -ge 1 ]
}

if [ "$#" -lt 3 ]; then
  echo "$usage"
  exit 1
fi
config=$1
range=$2
chunk=$3
shift 3

[[ $range =~ ^([^:]*):([^:]*)$ ]] || fail "frames '$range' are not FIRST:LAST"
first=${BASH_REMATCH[1]}
last=${BASH_REMATCH[2]}
if ! is_count "$first" || ! is_count "$last"; then
  fail "frames '$range' are not FIRST:LAST, two whole numbers"
fi
first=$((10#$first))
last=$((10#$last))
[ "$first" -le "$last" ] || fail "frames '$range': FIRST is after LAST"
is_positive "$chunk" || fail "CHUNK '$chunk' is not a whole number of at least 1"
chunk=$((10#$chunk))

task=${SLURM_ARRAY_TASK_ID-}
[ -n "$task" ] || fail "SLURM_ARRAY_TASK_ID is not set: submit with sbatch --array=0-K"
is_count "$task" || fail "SLURM_ARRAY_TASK_ID '$task' is not a task number"
task=$((10#$task))
threads=${SLURM_CPUS_PER_TASK:-1}
is_positive "$threads" || fail "SLURM_CPUS_PER_TASK '$threads' is not a number of CPUs"
threads=$((10#$threads))

# The script runs from a copy in Slurm's spool folder: relative paths mean
# the folder sbatch was called in.
if [ -n "${SLURM_SUBMIT_DIR-}" ]; then
  cd -- "$SLURM_SUBMIT_DIR" || fail "cannot enter the submit folder '$SLURM_SUBMIT_DIR'"
fi

for option in "$@"; do
  case $option in
    --frames | --frames=* | --resume | --resume=* | --threads | --threads=*)
      fail "'$option' is set by this script (the frames from FIRST:LAST and CHUNK, the threads from --cpus-per-task)"
      ;;
  esac
done

begin=$((first + task * chunk))
if [ "$begin" -gt "$last" ]; then
  echo "lfprep-frames: task $task starts after frame $last: nothing to do"
  exit 0
fi
end=$((begin + chunk - 1))
if [ "$end" -gt "$last" ]; then
  end=$last
fi

[ -f "$config" ] || fail "configuration '$config' not found in $(pwd)"
# A name that starts with '-' would be read as an option.
case $config in
  -*) config=./$config ;;
esac

lfprep=${LFPREP:-lfprep}
command -v -- "$lfprep" >/dev/null || fail "'$lfprep' not found (put lfprep on PATH or set LFPREP)"

echo "lfprep-frames: task $task, frames $begin to $end, $threads threads, on ${SLURMD_NODENAME:-$(uname -n)}"
exec "$lfprep" --frames "$begin:$end" --resume --threads "$threads" "$@" "$config"
