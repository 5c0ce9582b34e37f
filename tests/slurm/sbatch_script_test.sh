#!/usr/bin/env bash
# The array task script outside Slurm: the frames each task gives lfprep, the
# options passed on, the folder it runs in and the way it refuses bad use.
# A stand-in lfprep records its arguments, so this needs neither Slurm nor
# a build.
#   sbatch_script_test.sh SCRIPT
set -uo pipefail
script=$(realpath -- "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
submit="$work/submit dir"
mkdir -p "$submit" "$work/elsewhere"
touch "$submit/run.cfg" "$submit/-odd \$(touch pwned) name.cfg"

# Writes one line per argument, and its folder, into calls.txt of its folder;
# fails with status 3 where the configuration asks it to.
standin="$work/stand-in lfprep"
cat >"$standin" <<'STANDIN'
#!/usr/bin/env bash
{
  echo "cwd $(pwd)"
  for argument in "$@"; do echo "[$argument]"; done
} >"$(dirname "$0")/calls.txt"
[ "${!#}" != fail.cfg ]
STANDIN
chmod +x "$standin"
touch "$submit/fail.cfg"

failures=0
# check NAME STATUS EXPECTED_OUTPUT EXPECTED_CALL -- ENV... -- ARGS...
# EXPECTED_OUTPUT is a piece of the script's output; EXPECTED_CALL the
# stand-in's arguments joined by '|', or "" where lfprep must not run.
check() {
  local name=$1 status=$2 output=$3 call=$4
  shift 4
  [ "$1" = -- ] && shift
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  rm -f "$work/calls.txt"
  local got got_status got_call=""
  got=$(cd "$work/elsewhere" && env -u SLURM_ARRAY_TASK_ID -u SLURM_CPUS_PER_TASK \
    LFPREP="$standin" SLURM_SUBMIT_DIR="$submit" "${env[@]}" bash "$script" "$@" 2>&1)
  got_status=$?
  if [ -f "$work/calls.txt" ]; then
    got_call=$(tail -n +2 "$work/calls.txt" | sed 's/^\[\(.*\)\]$/\1/' | paste -sd '|')
    if [ "$(head -n 1 "$work/calls.txt")" != "cwd $submit" ]; then
      echo "FAIL $name: lfprep ran in $(head -n 1 "$work/calls.txt"), not in the submit folder"
      failures=$((failures + 1))
    fi
  fi
  if [ "$got_status" != "$status" ] || [[ $got != *"$output"* ]] || [ "$got_call" != "$call" ]; then
    echo "FAIL $name"
    echo "  status $got_status, expected $status"
    echo "  output: $got"
    echo "  expected a part: $output"
    echo "  lfprep called with: ${got_call:-(not called)}"
    echo "  expected:           ${call:-(not called)}"
    failures=$((failures + 1))
  fi
}

# Chunks: the first, a middle one, the last one clipped, one past the end.
check "first chunk" 0 "frames 0 to 1" "--frames|0:1|--resume|--threads|1|run.cfg" \
  -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7 2
check "last full chunk" 0 "frames 6 to 7" "--frames|6:7|--resume|--threads|1|run.cfg" \
  -- SLURM_ARRAY_TASK_ID=3 -- run.cfg 0:7 2
check "clipped chunk" 0 "" "--frames|9:10|--resume|--threads|1|run.cfg" \
  -- SLURM_ARRAY_TASK_ID=2 -- run.cfg 3:10 3
check "task past the end" 0 "nothing to do" "" \
  -- SLURM_ARRAY_TASK_ID=3 -- run.cfg 3:10 3
check "one frame a task" 0 "" "--frames|5:5|--resume|--threads|1|run.cfg" \
  -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 5:5 1
check "decimal, not octal" 0 "" "--frames|18:18|--resume|--threads|9|run.cfg" \
  -- SLURM_ARRAY_TASK_ID=08 SLURM_CPUS_PER_TASK=09 -- run.cfg 010:020 01
check "threads and further options" 0 "" "--frames|2:3|--resume|--threads|4|--preview|--png-compression|fast|run.cfg" \
  -- SLURM_ARRAY_TASK_ID=1 SLURM_CPUS_PER_TASK=4 -- run.cfg 0:7 2 --preview --png-compression fast
# A name with a space, a command substitution and a leading '-' stays one
# argument, runs nothing, and is not read as an option.
check "odd configuration name" 0 "" "--frames|0:1|--resume|--threads|1|./-odd \$(touch pwned) name.cfg" \
  -- SLURM_ARRAY_TASK_ID=0 -- "-odd \$(touch pwned) name.cfg" 0:7 2
check "lfprep's failure is the task's" 1 "" "--frames|0:1|--resume|--threads|1|fail.cfg" \
  -- SLURM_ARRAY_TASK_ID=0 -- fail.cfg 0:7 2

# Bad use: a message, status 1, and no lfprep.
check "too few arguments" 1 "usage: sbatch --array=0-K" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7
check "range with a dash" 1 "frames '0-7' are not FIRST:LAST" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0-7 2
check "range with a step" 1 "frames '0:7:2' are not FIRST:LAST" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7:2 2
check "negative frame" 1 "frames '-1:7' are not FIRST:LAST" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg -1:7 2
check "range backwards" 1 "FIRST is after LAST" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 7:0 2
check "chunk zero" 1 "CHUNK '0' is not" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7 0
check "chunk with a command" 1 "CHUNK '2; touch pwned' is not" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7 "2; touch pwned"
check "chunk as arithmetic" 1 "CHUNK 'a[\$(touch pwned)]' is not" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7 "a[\$(touch pwned)]"
check "outside an array" 1 "SLURM_ARRAY_TASK_ID is not set" "" -- -- run.cfg 0:7 2
check "bad task number" 1 "SLURM_ARRAY_TASK_ID 'x' is not" "" -- SLURM_ARRAY_TASK_ID=x -- run.cfg 0:7 2
check "no CPUs" 1 "SLURM_CPUS_PER_TASK '0' is not" "" -- SLURM_ARRAY_TASK_ID=0 SLURM_CPUS_PER_TASK=0 -- run.cfg 0:7 2
check "threads of its own" 1 "'--threads' is set by this script" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7 2 --threads 3
check "frames of its own" 1 "'--frames=0:1' is set by this script" "" -- SLURM_ARRAY_TASK_ID=0 -- run.cfg 0:7 2 --frames=0:1
check "missing configuration" 1 "configuration 'none.cfg' not found in $submit" "" -- SLURM_ARRAY_TASK_ID=0 -- none.cfg 0:7 2
check "missing lfprep" 1 "'$work/none' not found" "" -- SLURM_ARRAY_TASK_ID=0 LFPREP="$work/none" -- run.cfg 0:7 2
check "unknown submit folder" 1 "cannot enter the submit folder" "" \
  -- SLURM_ARRAY_TASK_ID=0 SLURM_SUBMIT_DIR="$work/none" -- run.cfg 0:7 2

if [ -e "$submit/pwned" ] || [ -e "$work/elsewhere/pwned" ]; then
  echo "FAIL: a command inside an argument was run"
  failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
