# Shared by scripts/test and scripts/run: Debian packages, locale, configure.

ozu_packages=(
  cmake ninja-build g++ ccache lld pkg-config locales git
  qtbase5-dev libqt5svg5 libqcustomplot-dev libopencv-dev
  python3-qdarkstyle
  libceres-dev libgoogle-glog-dev libeigen3-dev
  liblua5.3-dev libspdlog-dev libfmt-dev
  libboost-dev libboost-stacktrace-dev libboost-log-dev libboost-thread-dev
  libboost-filesystem-dev libboost-system-dev
  libpugixml-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth
)

ozu_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Touches the network only when a package is missing.
ozu_install_packages() {
  local missing=() p
  for p in "${ozu_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    ozu_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    ozu_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# Number handling is tested once under a decimal-comma locale as well.
ozu_ensure_decimal_comma_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    ozu_as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "warning: could not generate de_DE.UTF-8" >&2
  fi
}

ozu_configure() {
  local build="$1"; shift
  local launcher=()
  if command -v ccache >/dev/null; then
    # The same cache serves any clone of the project on this machine.
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
    # Without these ccache does not cache what uses a precompiled header.
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@"
  else
    cmake "$build" "${launcher[@]}" "$@" >/dev/null
  fi
}

# The cores this shell may keep busy: nproc's count, or fewer where the
# control group's CPU quota allows fewer (containers and CI runners limit
# CPU that way while nproc still counts every core of the host).
ozu_cores() {
  local cores quota="" period="" group
  cores=$(nproc)
  group=$(sed -n 's/^0::\(.*\)$/\1/p' /proc/self/cgroup 2>/dev/null || true)
  if [ -r "/sys/fs/cgroup$group/cpu.max" ]; then
    read -r quota period <"/sys/fs/cgroup$group/cpu.max" || true
  else
    group=$(sed -nE 's/^[0-9]+:([^:]*,)?cpu(,[^:]*)?:(.*)$/\3/p' /proc/self/cgroup 2>/dev/null || true)
    local dir
    for dir in "/sys/fs/cgroup/cpu$group" "/sys/fs/cgroup/cpu,cpuacct$group" /sys/fs/cgroup/cpu; do
      if [ -r "$dir/cpu.cfs_quota_us" ]; then
        quota=$(cat "$dir/cpu.cfs_quota_us")
        period=$(cat "$dir/cpu.cfs_period_us")
        break
      fi
    done
  fi
  if [[ "$quota" =~ ^[0-9]+$ && "$period" =~ ^[0-9]+$ ]] && [ "$quota" -gt 0 ] && [ "$period" -gt 0 ]; then
    local allowed=$(( (quota + period - 1) / period ))
    if [ "$allowed" -lt "$cores" ]; then cores=$allowed; fi
  fi
  echo "$cores"
}
