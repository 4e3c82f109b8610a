# Shared by scripts/test and scripts/demo: packages, build, a throw-away Wine
# prefix with its own wineserver, and an Xvfb display. Source it; it sets
# ZX_ROOT, ZX_BUILD and exports WINEPREFIX, WINEARCH, WINEDEBUG and DISPLAY.
# scripts/fuzz and scripts/bench use its native build (ZX_NATIVE_BUILD).

ZX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZX_BUILD=${ZX_BUILD:-$ZX_ROOT/build}
ZX_PACKAGES="wine wine32:i386 wine64 libwine-dev g++-mingw-w64-i686 mingw-w64-tools
  binutils-mingw-w64-i686 cmake make googletest libboost-dev xvfb"
# The native build of the pure parts (fuzz targets, sanitizers, benchmark):
# clang with libFuzzer and the sanitizer runtimes, Google Benchmark, zlib
# and libdeflate (the decoders the benchmark compares with).
ZX_PACKAGES="$ZX_PACKAGES clang libclang-rt-14-dev libbenchmark-dev zlib1g-dev libdeflate-dev"
ZX_NATIVE_BUILD=${ZX_NATIVE_BUILD:-$ZX_ROOT/build-native}

zx_log() { printf '== %s\n' "$*" >&2; }

# Installs whatever of the package list is missing (first use on a fresh machine).
zx_ensure_packages() {
  local missing="" p
  for p in $ZX_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  zx_log "installing:$missing"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
}

# Configures and builds native/ (clang, Linux) into ZX_NATIVE_BUILD.
zx_native_build() {
  cmake -S "$ZX_ROOT/native" -B "$ZX_NATIVE_BUILD" >/dev/null
  cmake --build "$ZX_NATIVE_BUILD" -j "$(nproc)" -- --no-print-directory
}

zx_build() {
  cmake -S "$ZX_ROOT" -B "$ZX_BUILD" -DCMAKE_TOOLCHAIN_FILE="$ZX_ROOT/cmake/mingw-i686.cmake" >/dev/null
  # ZX_TARGETS (space-separated) builds only those targets, and the desktop
  # holder that zx_wine_start runs.
  local t targets=""
  for t in ${ZX_TARGETS:-}; do targets="$targets --target $t"; done
  [ -n "$targets" ] && targets="$targets --target desktop_holder"
  cmake --build "$ZX_BUILD" -j "$(nproc)" $targets -- --no-print-directory
}

# A fresh prefix for this run, a persistent wineserver detached from our
# pipes (so each test exe starts at once), and a private X display for the
# hidden top-level socket windows.
zx_wine_start() {
  export WINEPREFIX="$ZX_BUILD/wine" WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  local n=$(( 90 + RANDOM % 400 ))
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -nolisten tcp -screen 0 1024x768x24 </dev/null >/dev/null 2>&1 &
  ZX_XVFB_PID=$!
  export DISPLAY=":$n"
  trap zx_wine_stop EXIT
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  # The first program of a server session starts Wine's services and the
  # desktop, which keep the program's output handles: start them here, away
  # from ctest's pipes.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  # The desktop program ends a second after its last user and is started
  # again by the next program that needs it, keeping that program's standard
  # error: if a test restarts it, ctest waits for that test's output until
  # the desktop ends, after the run. Hold the desktop from here for the run.
  local holder="$ZX_BUILD/tools/desktop_holder/desktop_holder.exe"
  local held="$WINEPREFIX/desktop-held"
  if [ -f "$holder" ]; then
    wine "$holder" "Z:$(printf '%s' "$held" | tr / '\\')" </dev/null >/dev/null 2>&1 &
    local waited=0
    while [ ! -e "$held" ] && [ $waited -lt 600 ]; do sleep 0.1; waited=$((waited + 1)); done
    [ -e "$held" ] || zx_log "warning: the desktop holder did not start"
  fi
  # Marshalling of the server program's interfaces between processes, when
  # it has been built.
  local ps="$ZX_BUILD/idl/zarnocom2ps.dll"
  if [ -f "$ps" ]; then
    wine regsvr32 /s "Z:$(printf '%s' "$ps" | tr / '\\')" </dev/null >/dev/null 2>&1 ||
      zx_log "warning: registering $ps failed"
  fi
  # The client library "zxcln.ZxServer" for scripts, when it has been built.
  local cln="$ZX_BUILD/client/zxcln-2.dll"
  if [ -f "$cln" ]; then
    wine regsvr32 /s "Z:$(printf '%s' "$cln" | tr / '\\')" </dev/null >/dev/null 2>&1 ||
      zx_log "warning: registering $cln failed"
  fi
  # The plug-in's trading object "ZarnoAmiTradePlugin.CTradingProxy", which
  # host scripts create by name, when it has been built.
  local plugin="$ZX_BUILD/amiplugin/zarno-plugin.dll"
  if [ -f "$plugin" ]; then
    wine regsvr32 /s "Z:$(printf '%s' "$plugin" | tr / '\\')" </dev/null >/dev/null 2>&1 ||
      zx_log "warning: registering $plugin failed"
  fi
}

zx_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1
  [ -n "${ZX_XVFB_PID:-}" ] && kill "$ZX_XVFB_PID" 2>/dev/null && wait "$ZX_XVFB_PID" 2>/dev/null
  ZX_XVFB_PID=""
  return 0
}
