# shellcheck shell=bash
# Shared by scripts/demo, scripts/test and scripts/fuzz (sourced, not run):
# installs what a fresh Debian 12 machine lacks, and builds the trees.

# FFmpeg's libraries read and write videos; the ffmpeg and ffprobe tools check
# them in the tests and join a cluster's segments.
LFPREP_PACKAGES=(build-essential cmake pkg-config qt6-base-dev libdeflate-dev libgtest-dev libgmock-dev googletest
                 libbenchmark-dev libpng-dev pngcheck libcli11-dev
                 libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg)
# The fuzz targets need clang with libFuzzer and the sanitizer runtimes.
LFPREP_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

package_installed() {
  dpkg -s "$1" 2>/dev/null | grep -qx 'Status: install ok installed'
}

missing_packages() {
  local package
  for package in "$@"; do
    package_installed "$package" || echo "$package"
  done
}

apt_index_fresh=0
# apt_install [apt-get install options] packages...
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  if [ "$apt_index_fresh" = 0 ]; then
    apt-get update -q
    apt_index_fresh=1
  fi
  apt-get install -y -q "$@"
}

# install_packages required|optional [--with-recommends] PACKAGES...
# Installs those of PACKAGES that are missing, without their recommended
# packages unless asked. Where some are missing and this is not root:
# required stops with the apt-get line to run and status 1; optional says
# they are skipped and returns 0, as it does when apt-get fails, so that a
# caller skips what needs them (package_installed tells).
install_packages() {
  local kind=$1 missing
  shift
  local options=(--no-install-recommends)
  if [ "${1-}" = --with-recommends ]; then
    options=()
    shift
  fi
  missing=$(missing_packages "$@" | xargs)
  if [ -z "$missing" ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if [ "$kind" = required ]; then
      echo "lfprep needs these packages: $missing"
      echo "install them as root with: apt-get install $missing"
      exit 1
    fi
    echo "$missing: not installed (optional, skipped)"
    return 0
  fi
  if [ "$kind" = required ]; then
    echo "installing $missing"
    # shellcheck disable=SC2086 # one word per package
    apt_install "${options[@]}" $missing
  else
    echo "installing $missing (optional)"
    # shellcheck disable=SC2086 # one word per package
    apt_install "${options[@]}" $missing || echo "$missing could not be installed (optional, skipped)"
  fi
  return 0
}

# What lfprep needs to build and test.
install_requirements() {
  install_packages required "${LFPREP_PACKAGES[@]}"
}

# The fuzz targets; a caller skips them when fuzz_tools_installed is false.
fuzz_tools_installed() {
  [ -z "$(missing_packages "${LFPREP_FUZZ_PACKAGES[@]}")" ]
}

# The fuzz targets in build-fuzz/, built by clang with the library
# instrumented for libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
build_fuzz() {
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLFPREP_FUZZ=ON \
    -DBUILD_TESTING=OFF
  cmake --build build-fuzz -j"$(nproc)" --target fuzz_configuration fuzz_run fuzz_png_decoder
}

# run_fuzz TARGET [libFuzzer options...]: runs build-fuzz's target on the
# committed corpus (tests/fuzz/corpus/common and tests/fuzz/corpus/TARGET),
# which it only reads: new inputs go to a temporary folder. A crashing input
# is kept in build-fuzz/crashes/. The status is libFuzzer's: non-zero when
# the target crashed, leaked, ran out of memory or out of time.
run_fuzz() {
  local target=$1 work status limits
  shift
  case "$target" in
    configuration) limits=(-timeout=10 -rss_limit_mb=2048) ;;
    # A run may legally take seconds and hold a few hundred megabytes under
    # the sanitizers; only far more than that is a fault.
    run) limits=(-timeout=60 -rss_limit_mb=3072) ;;
    png_decoder) limits=(-timeout=10 -rss_limit_mb=2048) ;;
    *) echo "unknown fuzz target $target (configuration, run or png_decoder)"; return 2 ;;
  esac
  # A target's own dictionary where it has one; the configuration's words
  # serve the others.
  local dict="$PWD/tests/fuzz/configuration.dict"
  [ -f "tests/fuzz/$target.dict" ] && dict="$PWD/tests/fuzz/$target.dict"
  local leaks=0
  leaks_detectable && leaks=1
  mkdir -p build-fuzz/crashes
  work=$(mktemp -d)
  # Absolute paths: the run target changes its working directory. The first
  # folder receives what the fuzzer adds.
  local corpus=("$work" "$PWD/tests/fuzz/corpus/common")
  [ -d "tests/fuzz/corpus/$target" ] && corpus+=("$PWD/tests/fuzz/corpus/$target")
  status=0
  # Standard output holds the runs' own messages. A slow input is no fault
  # below the timeout, so none is kept as one.
  "$PWD/build-fuzz/tests/fuzz/fuzz_$target" "${limits[@]}" -detect_leaks=$leaks -close_fd_mask=1 \
    -report_slow_units=100000 -dict="$dict" \
    -artifact_prefix="$PWD/build-fuzz/crashes/$target-" "$@" "${corpus[@]}" || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "fuzz target $target FAILED (a crashing input is kept in build-fuzz/crashes/)"
  fi
  return "$status"
}

build_release() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$(nproc)"
}

# LeakSanitizer needs ptrace, which some containers forbid; probe it with a
# program that leaks on purpose.
leaks_detectable() {
  local dir report
  dir=$(mktemp -d)
  printf '#include <stdlib.h>\nvoid *volatile p;\nint main(void) { p = malloc(32); p = 0; return 0; }\n' \
    >"$dir/leak.c"
  report=""
  if cc -fsanitize=address "$dir/leak.c" -o "$dir/leak" >/dev/null 2>&1; then
    report=$(ASAN_OPTIONS=detect_leaks=1 "$dir/leak" 2>&1 || true)
  fi
  rm -rf "$dir"
  [[ $report == *"detected memory leaks"* ]]
}
