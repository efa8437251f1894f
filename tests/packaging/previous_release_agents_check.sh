#!/usr/bin/env bash
# One agent a computer, also beside the real agent of an earlier release. The two releases
# before the version of this tree are found in its git history and their VigilNT built from
# their commits (once: the build is kept in the build folder, under previous-releases/); each is
# started beside this build's VigilNT, each agent first in turn, with no name prefix and with
# one. The second to start says "The Agent is already running." and ends with status 1, having
# written no record file; the first runs on.
#
# A release's commit is the parent of the commit that changes the version line of CMakeLists.txt
# from its version to the next, so that the check finds the releases by itself from one release
# to the next. A history that cannot be read, a shallow one,
# or one that holds no earlier release fails the check: it never passes without the old agents.
# The agents run in a network and mount namespace of the check's own (a private loopback,
# /dev/shm and /run), so that nothing of this machine's agents or other tests is met or left behind.
#
#   previous_release_agents_check.sh SOURCE_DIR BUILD_DIR [COMMIT...]
#
# COMMITs name further agents to try beside this one (a release whose successor is not yet in
# the history), built the same way.
set -euo pipefail

if [ "${1:-}" = --inside ]; then
  shift
  WORK="$1"
  AGENT="$2"
  shift 2
  ip link set lo up
  mount -t tmpfs -o mode=1777 scratch /dev/shm
  # Today's root agent keeps its own guard in /run/vigil: a /run of the check's own as well.
  mount -t tmpfs -o mode=0755 scratch-run /run
  fail=0
  printf 'snmp_service =\nuser_terminals = no\nshutdown_command = /bin/true\nreboot_command = /bin/true\nsaver_command = /bin/true\n' \
    >"$WORK/VigilNT.conf"
  pids=()
  trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done' EXIT

  # start NAME PROGRAM PREFIX: starts an agent, idle (no UPS), in a data folder of its own;
  # its process id in $started.
  start() {
    mkdir -p "$WORK/$1"
    (cd "$WORK/$1" && exec env VIGIL_AGENT_CONF="$WORK/VigilNT.conf" VIGIL_DATA_DIR="$WORK/$1" \
      VIGIL_NAME_PREFIX="$3" "$2" -b -x 5 >"$WORK/$1/out" 2>"$WORK/$1/err" </dev/null) &
    started=$!
    pids+=("$started")
  }
  # until SECONDS COMMAND...: true once the command succeeds, false when the time ran out.
  until_done() {
    local end=$((SECONDS + $1))
    shift
    while ! "$@"; do
      [ "$SECONDS" -lt "$end" ] || return 1
      sleep 0.1
    done
  }
  initialized() { grep -q "Exiting agent initialization" "$WORK/$1/err"; }
  ended() { ! kill -0 "$1" 2>/dev/null; }
  # stop PID: SIGTERM, then reaped (killed when it does not end).
  stop() {
    kill -TERM "$1" 2>/dev/null || true
    until_done 30 ended "$1" || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  }
  check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
  }

  n=0
  for entry in "$@"; do
    label="${entry%%=*}"
    old="${entry#*=}"
    for prefix in "" "x."; do
      for order in old-first new-first; do
        n=$((n + 1))
        if [ "$order" = old-first ]; then
          first=("$label" "$old") second=("this build" "$AGENT")
        else
          first=("this build" "$AGENT") second=("$label" "$old")
        fi
        case="${second[0]} beside ${first[0]}${prefix:+, prefix $prefix}"
        start "$n.first" "${first[1]}" "$prefix"
        one=$started
        if ! until_done 30 initialized "$n.first"; then
          echo "FAIL $case: ${first[0]}'s agent did not start:"; tail -5 "$WORK/$n.first/err"; fail=1
          stop "$one"
          continue
        fi
        start "$n.second" "${second[1]}" "$prefix"
        two=$started
        if until_done 30 ended "$two"; then
          status=0
          wait "$two" || status=$?
          check "$case: ends with status 1 (status $status)" [ "$status" -eq 1 ]
          check "$case: says that the agent is already running" \
            grep -qx "VigilNT: The Agent is already running." "$WORK/$n.second/err"
          check "$case: writes no record file" [ ! -e "$WORK/$n.second/config.dat" ]
          check "$case: ${first[0]}'s agent runs on" kill -0 "$one"
        else
          echo "FAIL $case: both agents run"; grep "^VigilNT:" "$WORK/$n.second/err" || true; fail=1
          stop "$two"
        fi
        stop "$one"
        # Neither agent leaves its guard behind.
        check "$case: the agents' guard goes with them" [ ! -e "/dev/shm/${prefix}Tremona Agent Is Running" ]
        check "$case: root's lock goes with today's agent" [ ! -e "/run/vigil/${prefix}Tremona Agent Is Running" ]
      done
    done
  done
  exit "$fail"
fi

SOURCE="$(cd "$1" && pwd -P)"
BUILD="$(cd "$2" && pwd)"
shift 2
AGENT="$BUILD/agent/VigilNT"
[ -x "$AGENT" ] || { echo "FAIL: no agent at $AGENT"; exit 1; }
namespace=(unshare --net --mount --propagation private)
[ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
# An ordinary user makes those namespaces inside a user namespace; without one, skipped.
if ! why="$("${namespace[@]}" true 2>&1)"; then
  echo "skipped: needs network and mount namespaces, which cannot be made here: $why"
  exit 77
fi
git_() { git -C "$SOURCE" "$@"; }
if ! git_ rev-parse --verify -q HEAD >/dev/null || [ "$(git_ rev-parse --show-toplevel 2>/dev/null)" != "$SOURCE" ]; then
  echo "FAIL: $SOURCE has no git history to build the earlier releases' agents from"; exit 1
fi
if [ "$(git_ rev-parse --is-shallow-repository)" = true ]; then
  echo "FAIL: the history of $SOURCE is shallow: fetch it whole (git fetch --unshallow)"; exit 1
fi

version_at() {  # version_at COMMIT: the version its CMakeLists.txt names
  { git_ show "$1:CMakeLists.txt" 2>/dev/null || true; } |
    sed -n 's/^project(Vigil .*VERSION \([0-9][0-9.]*\)).*/\1/p' | head -1
}
current="$(sed -n 's/^project(Vigil .*VERSION \([0-9][0-9.]*\)).*/\1/p' "$SOURCE/CMakeLists.txt" | head -1)"
[ -n "$current" ] || { echo "FAIL: no version in $SOURCE/CMakeLists.txt"; exit 1; }

# The releases before this version, newest first, as "VERSION COMMIT": each commit that changes
# the version line ends the old version with its parent.
releases=()
declare -A seen=()
while read -r commit parent _; do
  [ -n "$parent" ] || continue
  version="$(version_at "$parent")"
  [ -n "$version" ] && [ "$version" != "$(version_at "$commit")" ] && [ "$version" != "$current" ] || continue
  [ "$(printf '%s\n%s\n' "$version" "$current" | sort -V | head -1)" = "$version" ] || continue
  [ -z "${seen[$version]:-}" ] || continue
  seen[$version]=1
  releases+=("$version $parent")
  [ "${#releases[@]}" -lt 2 ] || break
done < <(git_ log --format='%H %P' -G'^project\(Vigil .*VERSION' -- CMakeLists.txt)
if [ "${#releases[@]}" -eq 0 ]; then
  echo "FAIL: the history of $SOURCE holds no release before $current"; exit 1
fi
for commit in "$@"; do
  full="$(git_ rev-parse --verify -q "$commit^{commit}")" || { echo "FAIL: no commit $commit"; exit 1; }
  releases+=("$(version_at "$full")@${commit} $full")
done

# build LABEL COMMIT: the commit's VigilNT, built once into previous-releases/LABEL; its path
# on standard output.
build() {
  local dir="$BUILD/previous-releases/$1" launcher=()
  local stamp="$2 Release"
  if [ "$(cat "$dir/commit" 2>/dev/null)" != "$stamp" ] || [ ! -x "$dir/build/agent/VigilNT" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/source"
    git_ archive "$2" | tar -x -C "$dir/source"
    if command -v ccache >/dev/null; then
      launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    echo "building the agent of $1 (commit $2)" >&2
    cmake -S "$dir/source" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIGIL_TESTS=OFF \
      -DVIGIL_BENCH=OFF "${launcher[@]}" >"$dir/configure.log" 2>&1 ||
      { tail -20 "$dir/configure.log" >&2; return 1; }
    cmake --build "$dir/build" --target VigilNT -j"$(nproc)" >"$dir/build.log" 2>&1 ||
      { tail -20 "$dir/build.log" >&2; return 1; }
    echo "$stamp" >"$dir/commit"
  fi
  echo "$dir/build/agent/VigilNT"
}

agents=()
for release in "${releases[@]}"; do
  label="${release%% *}"
  program="$(build "$label" "${release#* }")" || { echo "FAIL: the agent of $label cannot be built"; exit 1; }
  agents+=("$label=$program")
done

mkdir -p "$BUILD/previous-releases"
WORK="$(mktemp -d "$BUILD/previous-releases/run.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
rc=0
"${namespace[@]}" bash "$0" --inside "$WORK" "$AGENT" "${agents[@]}" || rc=$?
exit "$rc"
