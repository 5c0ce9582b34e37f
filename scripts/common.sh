# shellcheck shell=bash
# Shared by scripts/demo and scripts/test (sourced, not run): installs what a
# fresh Debian 12 machine lacks, and builds the release tree.

LFPREP_PACKAGES=(build-essential cmake qt6-base-dev libdeflate-dev libgtest-dev libgmock-dev googletest
                 libbenchmark-dev libpng-dev pngcheck)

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

install_requirements() {
  local missing
  missing=$(missing_packages "${LFPREP_PACKAGES[@]}" | xargs)
  if [ -z "$missing" ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "lfprep needs these packages: $missing"
    echo "install them as root with: apt-get install $missing"
    exit 1
  fi
  echo "installing $missing"
  # shellcheck disable=SC2086 # one word per package
  apt_install --no-install-recommends $missing
}

# A headless browser for checks that want one. Optional: never fails, so a
# caller must skip such checks when `package_installed chromium` is false.
try_install_chromium() {
  if package_installed chromium; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "chromium is not installed (optional, skipped)"
    return 0
  fi
  echo "installing chromium (optional)"
  apt_install chromium || echo "chromium could not be installed (optional, skipped)"
  return 0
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
