#!/bin/bash
# Joins the segment videos that the tasks of a Slurm job array wrote (each
# task its own frames, its video named by them) into one video, by stream
# copy, without encoding again:
#
#   job=$(sbatch --parsable --array=0-K scripts/slurm/lfprep-frames.sbatch CONFIG FIRST:LAST CHUNK)
#   sbatch --dependency=afterok:$job scripts/slurm/lfprep-join.sbatch NAME_PATTERN OUT
#
# NAME_PATTERN is the segments' file name as lfprep writes it, extension
# included, with the {first} (and {last}) of the video's name: for
# `QuiltVideo video/quilt_{first:05} h264 18 0` and `Quilt 8 6`, it is
# 'video/quilt_{first:05}_qs8x6a0.75.mp4' (quoted, so that the shell leaves
# the braces). Placeholders stand only in the file's name, not its folder.
# Every file of that folder that the pattern matches is a segment; they join
# in the numeric order of their {first}. A segment without its
# .lfprep-done marker, segments made with different settings, and segments
# whose frames overlap fail the job, naming them. OUT (.mp4 or .mkv) appears
# only once it is whole. The nodes need the ffmpeg tool (Debian ffmpeg).
#SBATCH --job-name=lfprep-join
set -euo pipefail

usage="usage: sbatch --dependency=afterok:ARRAY_JOB lfprep-join.sbatch NAME_PATTERN OUT"

fail() {
  echo "lfprep-join: $*"
  exit 1
}

[ "$#" -eq 2 ] || {
  echo "$usage"
  exit 1
}
pattern=$1
out=$2

# The script runs from a copy in Slurm's spool folder: relative paths mean
# the folder sbatch was called in.
if [ -n "${SLURM_SUBMIT_DIR-}" ]; then
  cd -- "$SLURM_SUBMIT_DIR" || fail "cannot enter the submit folder '$SLURM_SUBMIT_DIR'"
fi
command -v ffmpeg >/dev/null || fail "the ffmpeg tool is not installed on $(uname -n) (Debian package ffmpeg)"

[[ $pattern != *[[:cntrl:]]* ]] || fail "NAME_PATTERN holds a control character"
case $pattern in
  */) fail "NAME_PATTERN '$pattern' names a folder, not a file" ;;
  */*) folder=${pattern%/*} name=${pattern##*/} ;;
  *) folder=. name=$pattern ;;
esac
[ -n "$folder" ] || folder=/
[[ $folder != *'{first'* && $folder != *'{last'* ]] ||
  fail "NAME_PATTERN '$pattern': the placeholders stand in the file's name, not its folder"
[ -d "$folder" ] || fail "the folder '$folder' of NAME_PATTERN does not exist in $(pwd)"

# The pattern as an extended regular expression: each placeholder a group
# of digits (at least N of them for {first:0N}), every other character
# itself.
regex='^'
groups=0 first_group=0 last_group=0
rest=$name
while [ -n "$rest" ]; do
  if [[ $rest =~ ^\{(first|last)(:0([1-9]))?\}(.*)$ ]]; then
    groups=$((groups + 1))
    if [ -n "${BASH_REMATCH[3]}" ]; then
      regex+="([0-9]{${BASH_REMATCH[3]},})"
    else
      regex+='([0-9]+)'
    fi
    if [ "${BASH_REMATCH[1]}" = first ] && [ "$first_group" = 0 ]; then
      first_group=$groups
    elif [ "${BASH_REMATCH[1]}" = last ] && [ "$last_group" = 0 ]; then
      last_group=$groups
    fi
    rest=${BASH_REMATCH[4]}
    continue
  fi
  if [[ $rest == '{first'* || $rest == '{last'* ]]; then
    fail "NAME_PATTERN '$pattern': write {first}, {last}, {first:0N} or {last:0N}, N from 1 to 9"
  fi
  c=${rest:0:1}
  rest=${rest:1}
  case $c in
    '[') regex+='[[]' ;;
    ']') regex+='[]]' ;;
    "\\") regex+="[\\]" ;;
    '^') regex+='\^' ;;
    '.' | '*' | '$' | '+' | '?' | '(' | ')' | '|' | '{' | '}') regex+="[$c]" ;;
    *) regex+=$c ;;
  esac
done
regex+='$'
[ "$first_group" != 0 ] || fail "NAME_PATTERN '$pattern' has no {first}: the segments could not be put in order"

case $out in
  *.mp4) container=mp4 ;;
  *.mkv) container=matroska ;;
  *) fail "OUT '$out' is neither .mp4 nor .mkv" ;;
esac
out_folder=$(dirname -- "$out")
[ -d "$out_folder" ] || fail "the folder '$out_folder' of OUT does not exist in $(pwd)"
if [[ ${out##*/} =~ $regex ]] && [ "$(cd -- "$out_folder" && pwd -P)" = "$(cd -- "$folder" && pwd -P)" ]; then
  fail "OUT '$out' matches NAME_PATTERN: it would be taken for a segment"
fi

# The segments as "first last name" lines, in the numeric order of first.
list=$(mktemp)
partial=""
trap 'rm -f -- "$list" ${partial:+"$partial"}' EXIT
segments=()
lines=""
for path in "$folder"/*; do
  file=${path##*/}
  [[ $file =~ $regex ]] || continue
  [ -f "$path" ] || continue
  first=$((10#${BASH_REMATCH[$first_group]}))
  last=$first
  [ "$last_group" = 0 ] || last=$((10#${BASH_REMATCH[$last_group]}))
  segments+=("$path")
  lines+="$first $last $((${#segments[@]} - 1))"$'\n'
done
[ "${#segments[@]}" -gt 0 ] || fail "no segment matches '$pattern' in $(pwd)"

ordered=()
previous_last="" previous="" settings="" settings_of=""
while read -r first last index; do
  path=${segments[$index]}
  [ -f "$path.lfprep-done" ] || fail "segment $path has no marker $path.lfprep-done: its task did not finish it"
  digest=$(head -n 1 -- "$path.lfprep-done")
  if [ -z "$settings_of" ]; then
    settings=$digest settings_of=$path
  elif [ "$digest" != "$settings" ]; then
    fail "segments $settings_of and $path were made with different settings"
  fi
  if [ -n "$previous" ] && [ "$first" -le "$previous_last" ]; then
    fail "segments $previous and $path overlap (frames up to $previous_last, and from $first)"
  fi
  previous_last=$last previous=$path
  ordered+=("$path")
done < <(printf '%s' "$lines" | sort -n -k1,1 -k2,2)

# The concat list names each segment by its absolute path through the file
# protocol, quoted: a name with a quote, a space or a protocol's prefix
# stays one local file ('\'' ends the quote, adds one, and opens another).
quote() {
  local q="'\\''"
  printf "'%s'" "${1//\'/$q}"
}
for path in "${ordered[@]}"; do
  absolute=$(cd -- "$(dirname -- "$path")" && pwd -P)/${path##*/}
  printf 'file %s\n' "$(quote "file:$absolute")" >>"$list"
done

# Written beside OUT under a name of its own, renamed once complete.
partial="$out_folder/.${out##*/}.joining.$$"
echo "lfprep-join: ${#ordered[@]} segments into $out, on ${SLURMD_NODENAME:-$(uname -n)}"
ffmpeg -nostdin -hide_banner -loglevel error -f concat -safe 0 -protocol_whitelist file -i "$list" \
  -map 0 -c copy -f "$container" -y "file:$partial" || fail "ffmpeg could not join the segments into $out"
mv -f -- "$partial" "$out" || fail "could not rename the joined video to $out"
partial=""
echo "lfprep-join: $out written"
