# Sourced by the build and test scripts (bash).
# phase NAME COMMAND...: runs COMMAND and then prints, on a line of its own,
#   "== phase NAME: W s wall, C s cpu"
# where C is the user+sys time of everything COMMAND ran and waited for (compilers, linkers, tests);
# it hardly depends on what else the machine is doing. With HALBROOK_PHASE_LOG set, the line is also
# appended to that file (scripts/ci_time adds them up). Returns COMMAND's exit code.
# last_phase NAME COMMAND...: the same for the run whose summary closes the output: its line goes to
# HALBROOK_PHASE_LOG only.

# Sets _phase_cpu_s to the children's user+sys seconds so far: the second line of the shell's own
# "times", read in this shell (a subshell counts afresh).
_phase_cpu() {
    local f
    f=$(mktemp)
    times >"$f"
    _phase_cpu_s=$(sed -n 2p "$f" | awk '{ t = 0
        for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
        printf "%.1f", t }')
    rm -f "$f"
}

_phase_run() {
    local show=$1 name=$2 start cpu line rc=0
    shift 2
    start=$EPOCHREALTIME
    _phase_cpu
    cpu=$_phase_cpu_s
    "$@" || rc=$?
    _phase_cpu
    line=$(awk -v n="$name" -v s="$start" -v e="$EPOCHREALTIME" -v c0="$cpu" -v c1="$_phase_cpu_s" -v rc="$rc" \
        'BEGIN { printf "== phase %s: %.0f s wall, %.0f s cpu%s", n, e - s, c1 - c0, rc ? " (failed)" : "" }')
    [ "$show" = 0 ] || echo "$line"
    [ -z "${HALBROOK_PHASE_LOG:-}" ] || echo "$line" >>"$HALBROOK_PHASE_LOG"
    return $rc
}

phase() {
    _phase_run 1 "$@"
}

last_phase() {
    _phase_run 0 "$@"
}
