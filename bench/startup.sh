#!/usr/bin/env bash
# CPU cost of starting the two commands that run most often, against the
# floors they are held to, all measured in the same run:
#
#   bench/startup.sh [path/to/vorda-rc]      (default build/vorda-rc)
#
#   /bin/true               starting any process at all
#   tmux list-sessions      one tmux client asking a server with a few sessions
#   vorda-rc hook           a PreToolUse event of about 1 KiB on standard
#                           input, for a session named by the launcher
#   vorda-rc status         the sessions of the state file and of that tmux
#                           server (status runs one tmux client itself)
#
# CPU is user + system time of the process and everything it waited for,
# from wait4(), so a busy machine disturbs it far less than wall time. The
# cases alternate round by round; RUNS (default 400) rounds. Only a Release
# build is meaningful here (scripts/test.sh --all builds one in build/).
# Goals: hook and status at most 2x /bin/true and 1.3x tmux list-sessions.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-${VORDA_RC_BIN:-$here/build/vorda-rc}}
[[ -x "$binary" ]] || { echo "no executable at $binary (build first or pass its path)" >&2; exit 1; }
command -v tmux >/dev/null || { echo "tmux is missing (scripts/setup.sh installs it)" >&2; exit 1; }

root=$(mktemp -d)
cleanup() {
  TMUX_TMPDIR="$root/tmux" tmux kill-server 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# An isolated HOME and tmux server with two sessions, both recorded.
export HOME="$root/home" TMUX_TMPDIR="$root/tmux"
unset TMUX TMUX_PANE
for v in $(env | sed -n 's/^\(VORDA_[A-Z_]*\)=.*/\1/p'); do unset "$v"; done
mkdir -p "$HOME/.vorda-rc" "$TMUX_TMPDIR"
chmod 700 "$TMUX_TMPDIR"
names=(vorda-bench-one-0101-abcd vorda-bench-two-0101-abcd)
for n in "${names[@]}"; do tmux new-session -d -s "$n" -x 120 -y 40 sleep 3600; done

RUNS=${RUNS:-400} BINARY=$binary NAMES="${names[*]}" python3 - <<'EOF'
import json, os, statistics, sys

home = os.environ["HOME"]
binary = os.environ["BINARY"]
runs = int(os.environ["RUNS"])
names = os.environ["NAMES"].split()
sessions = [{
    "tmux_name": n, "label": n, "label_slug": n,
    "created_at": "2026-01-01T00:00:00Z", "last_activity": "2026-01-01T00:00:00Z",
    "keepalive": False, "rc_url": None, "last_pane_size": 100, "mode": "interactive",
    "transcript_uuid": f"uuid-{i}", "pre_spawn_jsonls": None} for i, n in enumerate(names)]
with open(os.path.join(home, ".vorda-rc", "state.json"), "w") as f:
    json.dump({"sessions": sessions, "qx_squad_disabled_at": None, "threads_cse": {}}, f, indent=2)

event = os.path.join(home, "event.json")
with open(event, "w") as f:
    json.dump({
        "session_id": "uuid-0",
        "transcript_path": f"{home}/.claude/projects/p/uuid-0.jsonl",
        "cwd": "/home/vorda/project", "permission_mode": "default",
        "hook_event_name": "PreToolUse", "tool_name": "Bash",
        "tool_input": {"command": "make -j2 " + "x" * 800, "description": "build"},
        "tool_use_id": "toolu_0123456789"}, f)

tmux = next(os.path.join(d, "tmux") for d in os.environ["PATH"].split(":")
            if os.access(os.path.join(d, "tmux"), os.X_OK))
env = dict(os.environ)
hook_env = dict(env, VORDA_RC_TMUX_NAME=names[0])
cases = [
    ("/bin/true", ["/bin/true"], env),
    ("tmux list-sessions", [tmux, "list-sessions"], env),
    ("vorda-rc hook", [binary, "hook"], hook_env),
    ("vorda-rc status", [binary, "status"], env),
]

def once(argv, case_env):
    stdin = os.open(event, os.O_RDONLY)
    out = os.open(os.path.join(home, "out.txt"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        pid = os.posix_spawn(argv[0], argv, case_env, file_actions=[
            (os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, out, 1)])
        _, status, usage = os.wait4(pid, 0)
    finally:
        os.close(stdin)
        os.close(out)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv} exited with {status}")
    return (usage.ru_utime + usage.ru_stime) * 1e3

# The measured calls must do their work: status lists both sessions, the
# hook writes the session's activity record.
once([binary, "status"], env)
listed = open(os.path.join(home, "out.txt")).read()
if not all(n in listed for n in names):
    sys.exit("status did not list the sessions:\n" + listed)
for _ in range(5):
    for _, argv, case_env in cases:
        once(argv, case_env)
if not os.path.exists(os.path.join(home, ".vorda-rc", "activity", names[0] + ".json")):
    sys.exit("the hook wrote no activity record")
if os.path.exists(os.path.join(home, ".vorda-rc", "hook.log")):
    sys.exit("the hook logged a problem: " + open(os.path.join(home, ".vorda-rc", "hook.log")).read())

cpu = {name: [] for name, *_ in cases}
for _ in range(runs):
    for name, argv, case_env in cases:
        cpu[name].append(once(argv, case_env))

mean = {name: statistics.fmean(v) for name, v in cpu.items()}
print(f"{os.cpu_count()} CPUs, {runs} runs per case; CPU ms per call (user + system)")
print(f"{'case':<20} {'mean':>7} {'median':>7} {'× true':>7} {'× tmux':>7}")
for name, *_ in cases:
    print(f"{name:<20} {mean[name]:>7.3f} {statistics.median(cpu[name]):>7.3f} "
          f"{mean[name] / mean['/bin/true']:>7.2f} {mean[name] / mean['tmux list-sessions']:>7.2f}")
EOF
