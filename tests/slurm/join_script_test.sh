#!/usr/bin/env bash
# The segment join script outside Slurm, on segments made by the ffmpeg tool:
# the order of {first} taken as a number, names that a concat list or a
# shell could misread, every frame of an h264 join, and the refusals, each
# with its message and no output left behind.
#   join_script_test.sh SCRIPT
set -uo pipefail
script=$(realpath -- "$1")

if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
  echo "SKIPPED: the ffmpeg and ffprobe tools are not installed"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
failed() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# segment FILE FIRST COUNT CODEC [DIGEST]: COUNT frames whose colour tells
# their number, with the marker lfprep leaves beside a finished video.
segment() {
  local file=$1 first=$2 count=$3 codec=$4 digest=${5:-sha256 same}
  local filter="color=c=black:s=64x48:r=25,geq=r='($first+N)*9':g=128:b='X*4'"
  ffmpeg -nostdin -v error -f lavfi -i "$filter" -frames:v "$count" -c:v "$codec" -pix_fmt "$([ "$codec" = ffv1 ] && echo bgr0 || echo yuv420p)" \
    -y "file:$file" || { echo "cannot make $file"; exit 1; }
  printf '%s\nframes %s\n' "$digest" "$first" >"$file.lfprep-done"
}

frames_of() {
  ffmpeg -nostdin -v error -i "file:$1" -f framemd5 - | grep -v '^#' | cut -d, -f6
}

# join NAME STATUS OUTPUT -- ARGS...: runs the script in $work/run.
join() {
  local name=$1 status=$2 output=$3
  shift 4
  local got got_status
  got=$(cd "$work/run" && env -u SLURM_SUBMIT_DIR bash "$script" "$@" 2>&1)
  got_status=$?
  if [ "$got_status" != "$status" ] || [[ $got != *"$output"* ]]; then
    failed "$name: status $got_status (expected $status), output: $got (expected a part: $output)"
  fi
  if [ "$status" != 0 ] && [ -n "$(find "$work/run" -name '*.joining.*')" ]; then
    failed "$name: a partial join was left"
  fi
}

# ---- Order and names ---------------------------------------------------------

# Folders and names with a space, a quote, a '$', brackets and a leading
# '-'; {first} without padding, so that 10 sorts after 6 only as a number.
mkdir -p "$work/run/it's a [dir] \$x"
seg="$work/run/it's a [dir] \$x"
segment "$seg/-q_2_5.mkv" 2 4 ffv1
segment "$seg/-q_10_12.mkv" 10 3 ffv1
segment "$seg/-q_6_9.mkv" 6 4 ffv1
touch "$seg/-q_7.mkv" "$seg/notes.txt" # not segments: the pattern does not match
join "ffv1 in numeric order" 0 "3 segments" -- "it's a [dir] \$x/-q_{first}_{last}.mkv" "-joined.mkv"
expected=$(for f in 2_5 6_9 10_12; do frames_of "$seg/-q_$f.mkv"; done)
[ "$(frames_of "$work/run/-joined.mkv")" = "$expected" ] || failed "the joined frames are not the segments' in order"

# h264 segments encoded apart, with B-frames: every frame, and
# presentation times that increase.
mkdir -p "$work/run/h264"
segment "$work/run/h264/v_00000.mp4" 0 10 libx264
segment "$work/run/h264/v_00010.mp4" 10 10 libx264
segment "$work/run/h264/v_00020.mp4" 20 7 libx264
join "h264" 0 "written" -- "h264/v_{first:05}.mp4" "h264/all.mp4"
count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
  "$work/run/h264/all.mp4")
[ "$count" = 27 ] || failed "h264: $count frames joined, expected 27"
# One line a frame, in presentation order (side data adds lines of its own).
times=$(ffprobe -v error -select_streams v:0 -show_entries frame=pts -of csv=p=0 "$work/run/h264/all.mp4" |
  cut -d, -f1 | grep -E '^-?[0-9]+$')
[ "$(printf '%s\n' "$times" | sort -n -u | wc -l)" = 27 ] || failed "h264: two frames at one time: $times"
[ "$(printf '%s\n' "$times")" = "$(printf '%s\n' "$times" | sort -n)" ] || failed "h264: times do not increase"

# ---- Refusals ------------------------------------------------------------------

mkdir -p "$work/run/bad"
segment "$work/run/bad/s_0_3.mkv" 0 4 ffv1
segment "$work/run/bad/s_4_7.mkv" 4 4 ffv1
rm "$work/run/bad/s_4_7.mkv.lfprep-done"
join "no marker" 1 "segment bad/s_4_7.mkv has no marker bad/s_4_7.mkv.lfprep-done" \
  -- "bad/s_{first}_{last}.mkv" out.mkv
segment "$work/run/bad/s_4_7.mkv" 4 4 ffv1 "sha256 other"
join "other settings" 1 "segments bad/s_0_3.mkv and bad/s_4_7.mkv were made with different settings" \
  -- "bad/s_{first}_{last}.mkv" out.mkv
segment "$work/run/bad/s_4_7.mkv" 4 4 ffv1
segment "$work/run/bad/s_2_5.mkv" 2 4 ffv1
join "overlap" 1 "segments bad/s_0_3.mkv and bad/s_2_5.mkv overlap" -- "bad/s_{first}_{last}.mkv" out.mkv
rm "$work/run/bad/s_2_5.mkv"*
join "output taken for a segment" 1 "matches NAME_PATTERN" -- "bad/s_{first}_{last}.mkv" bad/s_0_7.mkv
join "no first" 1 "has no {first}" -- "bad/s_0_{last}.mkv" out.mkv
join "bad placeholder" 1 "write {first}, {last}" -- "bad/s_{first:5}_{last}.mkv" out.mkv
join "placeholder in the folder" 1 "not its folder" -- "bad{first}/s.mkv" out.mkv
join "no segments" 1 "no segment matches" -- "bad/t_{first}.mkv" out.mkv
join "no folder" 1 "does not exist" -- "none/s_{first}.mkv" out.mkv
join "bad output" 1 "neither .mp4 nor .mkv" -- "bad/s_{first}_{last}.mkv" out.avi
join "usage" 1 "usage:" -- "bad/s_{first}_{last}.mkv"
[ ! -e "$work/run/out.mkv" ] || failed "a refused join wrote out.mkv"
join "the good ones still join" 0 "2 segments" -- "bad/s_{first}_{last}.mkv" out.mkv

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed"
  exit 1
fi
echo "all checks passed"
