// The daemon's watchdog against a private tmux server and the assistant
// stand-in. Ticks come every second here (VORDA_RC_WATCHDOG_INTERVAL_SECS).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { makeEnv, startDaemon, api, waitFor, sleep, BIN, readJsonLines } from './harness.mjs';

const FAST = { VORDA_RC_WATCHDOG_INTERVAL_SECS: '1' };
const OLD = '2026-01-02T03:04:05Z';

const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

async function world({ standins, extraEnv = FAST } = {}) {
  const ctx = makeEnv({ ...(standins ? { standins } : {}), extraEnv });
  cleanups.push(async () => ctx.cleanup());
  return ctx;
}

async function daemon(ctx) {
  const d = await startDaemon(ctx);
  cleanups.push(() => d.stop());
  return d;
}

function record(name, fields = {}) {
  return {
    tmux_name: name, label: `label ${name}`, label_slug: `slug-${name}`,
    created_at: OLD, last_activity: OLD, keepalive: false, rc_url: null,
    last_pane_size: 0, mode: 'rc', transcript_uuid: null, pre_spawn_jsonls: null,
    ...fields,
  };
}

function writeSessions(ctx, sessions, threads_cse = {}) {
  ctx.writeState({ sessions, qx_squad_disabled_at: null, threads_cse });
}

const find = (ctx, name) => ctx.readState().sessions.find((s) => s.tmux_name === name);

// A tick that changes nothing saves nothing, so ticks are counted by the one
// bare `tmux list-sessions` each starts with (logged from the daemon start
// on). Waiting for n + 1 of them sees n whole ticks run after the call.
function tickCounter(ctx) {
  const calls = logTmuxCalls(ctx);
  const started = () => calls().filter((argv) => argv.length === 1 && argv[0] === 'list-sessions').length;
  return async (n) => {
    const from = started();
    await waitFor(() => started() >= from + n + 1, { timeout: 10000 * n, interval: 50, what: `${n} ticks` });
  };
}

// A tmux in front of the real one that logs every argument vector.
function logTmuxCalls(ctx) {
  const real = spawnSync('sh', ['-c', 'command -v tmux'], { env: ctx.env, encoding: 'utf8' }).stdout.trim();
  const log = path.join(ctx.root, 'tmux-calls.log');
  const wrapper = path.join(ctx.root, 'tmux-wrapper');
  fs.writeFileSync(wrapper, `#!/bin/sh\nprintf '%s\\0' "$@" >> '${log}'\necho >> '${log}'\nexec '${real}' "$@"\n`, { mode: 0o755 });
  ctx.addBin('tmux', wrapper);
  return () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '')
    .split('\n').filter(Boolean).map((l) => l.split('\0').filter(Boolean));
}

function standinLog(ctx) {
  return readJsonLines(path.join(ctx.home, 'claude-standin.log'));
}

function startRcStandin(ctx, name) {
  const r = ctx.tmux('new-session', '-d', '-s', name, '-x', '240', '-y', '50',
    `${path.join(ctx.binDir, 'claude')} remote-control --permission-mode bypassPermissions --name ${name}`);
  assert.equal(r.status, 0, r.stderr);
}

test('URL captured once and kept; threads_cse maps the stand-in\'s transcript to its bridge id', async () => {
  const ctx = await world();
  const waitForTicks = tickCounter(ctx);
  writeSessions(ctx, [record('live')], { other: 'cse_untouched' });
  startRcStandin(ctx, 'live');
  await daemon(ctx);

  const start = await waitFor(() => standinLog(ctx).find((e) => e.event === 'start'), { what: 'stand-in start' });
  const url = `https://claude.ai/code/session_${start.cse.slice(4)}`;
  const s = await waitFor(() => { const x = find(ctx, 'live'); return x.rc_url && x; }, { what: 'rc_url' });
  assert.equal(s.rc_url, url);
  assert.ok(s.last_pane_size > 0);
  assert.notEqual(s.last_activity, OLD);
  assert.equal(s.created_at, OLD);

  // The session file written by the re-executed stand-in names the bridge.
  const sessionFile = JSON.parse(fs.readFileSync(path.join(ctx.home, '.claude', 'sessions', `${start.pid}.json`), 'utf8'));
  const cse = await waitFor(() => ctx.readState().threads_cse[sessionFile.sessionId], { what: 'threads_cse entry' });
  assert.equal(cse, start.cse);
  assert.equal(ctx.readState().threads_cse.other, 'cse_untouched');

  // Another URL on the screen changes the pane, not the recorded URL.
  ctx.tmux('send-keys', '-t', 'live', '-l', 'print https://claude.ai/code/session_other');
  ctx.tmux('send-keys', '-t', 'live', 'Enter');
  const before = find(ctx, 'live');
  const moved = await waitFor(() => { const x = find(ctx, 'live'); return x.last_pane_size !== before.last_pane_size && x; },
    { what: 'pane growth noticed' });
  assert.ok(ctx.tmux('capture-pane', '-t', 'live', '-p').stdout.includes('session_other'));
  assert.equal(moved.rc_url, url);
  assert.ok(moved.last_activity > before.last_activity);
  await waitForTicks(2);
  assert.equal(find(ctx, 'live').rc_url, url);
});

test('dead keepalive sessions come back with the remote-control launch; others stay dead and recorded', async () => {
  const ctx = await world();
  const calls = logTmuxCalls(ctx);
  const kept = record('kept', { keepalive: true, rc_url: 'https://claude.ai/code/session_old', last_pane_size: 321, label: "it's kept", mode: 'rc' });
  const dead = record('dead', { rc_url: 'https://claude.ai/code/session_dead', last_pane_size: 11 });
  writeSessions(ctx, [kept, dead]);
  await daemon(ctx);

  await waitFor(() => ctx.tmuxSessions().includes('kept'), { what: 'kept restarted' });
  const back = await waitFor(() => { const x = find(ctx, 'kept'); return x.last_activity !== OLD && x; }, { what: 'activity moved' });
  assert.equal(back.rc_url, 'https://claude.ai/code/session_old');
  assert.equal(back.label, "it's kept");
  assert.equal(back.mode, 'rc');
  const launch = calls().find((argv) => argv[0] === 'new-session' && argv.includes('kept'));
  assert.deepEqual(launch.slice(0, 6), ['new-session', '-d', '-s', 'kept', '-c', '/home/vorda/project']);
  assert.equal(launch.at(-1),
    "unset CLAUDECODE CLAUDE_CODE_ENTRYPOINT CLAUDE_CODE_EXECPATH AI_AGENT CLAUDE_AGENT_SDK_VERSION CLAUDE_CODE_ENABLE_SDK_FILE_CHECKPOINTING; "
    + `export VORDA_RC_LABEL='it'\\''s kept' VORDA_RC_TMUX_NAME='kept'; '${path.join(ctx.binDir, 'claude')}' remote-control --permission-mode bypassPermissions --name 'kept'`);
  const started = await waitFor(() => standinLog(ctx).find((e) => e.event === 'start'), { what: 'stand-in started' });
  assert.equal(started.label, "it's kept");

  // Killed again: back again at a later tick, with activity moved again.
  ctx.tmux('kill-session', '-t', 'kept');
  const firstBack = find(ctx, 'kept').last_activity;
  await waitFor(() => ctx.tmuxSessions().includes('kept') && find(ctx, 'kept').last_activity > firstBack,
    { what: 'second restart' });
  assert.equal(find(ctx, 'kept').rc_url, 'https://claude.ai/code/session_old');

  assert.ok(!ctx.tmuxSessions().includes('dead'));
  assert.deepEqual(find(ctx, 'dead'), dead);
  assert.ok(!calls().some((argv) => argv[0] === 'new-session' && argv.includes('dead')));
});

test('without claude nothing restarts', async () => {
  const ctx = await world({ standins: [] });
  const waitForTicks = tickCounter(ctx);
  const kept = record('kept', { keepalive: true, rc_url: 'https://claude.ai/code/session_old' });
  writeSessions(ctx, [kept]);
  const written = fs.statSync(ctx.stateFile);
  await daemon(ctx);
  await waitForTicks(3);
  // Nothing changed, so nothing was written: the file the test wrote stays.
  const now = fs.statSync(ctx.stateFile);
  assert.equal(now.ino, written.ino);
  assert.equal(now.mtimeMs, written.mtimeMs);
  assert.ok(!ctx.tmuxSessions().includes('kept'));
  assert.deepEqual(ctx.readState().sessions, [kept]);
});

test('an unparseable state file is reported every tick, never rewritten; SIGINT ends the watchdog within a second', async () => {
  const ctx = await world();
  const broken = '{"sessions": [ {"tmux_name": "x"';
  ctx.writeState(broken);
  const d = await daemon(ctx);
  const line = `watchdog tick error: parse state file ${ctx.stateFile}\n`;
  const count = () => d.out.stderr.split(line).length - 1;
  await waitFor(() => count() >= 3, { timeout: 15000, what: 'three error lines' });
  assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), broken);
  assert.ok(!fs.existsSync(`${ctx.stateFile}.tmp`));

  // Gone when the thread has ended, or the whole process has.
  const watchdogThread = () => {
    let tids;
    try { tids = fs.readdirSync(`/proc/${d.proc.pid}/task`); } catch { return false; }
    return tids.some((tid) => {
      try { return fs.readFileSync(`/proc/${d.proc.pid}/task/${tid}/comm`, 'utf8').startsWith('vorda-rc-watchd'); } catch { return false; }
    });
  };
  assert.ok(watchdogThread(), 'watchdog thread visible before SIGINT');
  const sent = Date.now();
  d.proc.kill('SIGINT');
  await waitFor(() => !watchdogThread(), { timeout: 3000, interval: 20, what: 'watchdog thread gone' });
  const took = Date.now() - sent;
  assert.ok(took < 1600, `watchdog ended ${took} ms after SIGINT`);
  // No more ticks afterwards, whether or not the daemon is still up.
  const after = count();
  await sleep(2500);
  assert.equal(count(), after);
  assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), broken);
});

// The executable without a stdin pipe: many short runs at once otherwise
// race their exit against the empty stdin write (EPIPE).
function cli(ctx, args) {
  return new Promise((resolve) => {
    const child = spawn(BIN, args, { env: ctx.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });
}

// A light `claude` for the race: prints its URL and waits, no Python.
function lightClaude(ctx) {
  const file = path.join(ctx.root, 'light-claude');
  fs.writeFileSync(file, '#!/bin/sh\necho "https://claude.ai/code/session_$$"\nexec sleep 3600\n', { mode: 0o755 });
  ctx.addBin('claude', file);
}

test('race: 200 sessions created, renamed and killed through the CLI and the API while ticks run', async () => {
  const ctx = await world({ standins: [] });
  const waitForTicks = tickCounter(ctx);
  lightClaude(ctx);
  writeSessions(ctx, []);
  const d = await daemon(ctx);

  const lanes = 4;
  const perLane = Number(process.env.WATCHDOG_RACE_PER_LANE || 50);
  const expected = new Map();   // tmux_name -> label
  const killed = [];
  const began = Date.now();

  async function create(lane, j) {
    const label = `race ${lane} ${j}`;
    const keepalive = j % 3 === 2;  // the ones killed below: must not come back
    if (j < 2) {
      const r = await api(d.base, '/api/new', { body: { label, keepalive } });
      assert.equal(r.status, 200, r.text);
      return r.json.tmux_name;
    }
    const r = await cli(ctx, ['new', '--label', label, '--wait-secs', '0', '--json', ...(keepalive ? ['--keepalive'] : [])]);
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout).tmux_name;
  }

  async function lane(l) {
    for (let j = 0; j < perLane; j += 1) {
      const name = await create(l, j);
      const viaApi = j % 2 === 0;
      if (j % 3 === 1) {
        const label = `renamed ${l} ${j}`;
        if (viaApi) {
          const r = await api(d.base, '/api/label', { body: { target: name, label } });
          assert.equal(r.status, 200, r.text);
        } else {
          const r = await cli(ctx, ['label', name, label]);
          assert.equal(r.status, 0, r.stderr);
        }
        expected.set(name, label);
      } else if (j % 3 === 2) {
        if (viaApi) {
          const r = await api(d.base, '/api/kill', { body: { target: name } });
          assert.equal(r.status, 200, r.text);
        } else {
          const r = await cli(ctx, ['kill', name]);
          assert.equal(r.status, 0, r.stderr);
        }
        killed.push(name);
      } else {
        expected.set(name, `race ${l} ${j}`);
      }
    }
  }

  await Promise.all(Array.from({ length: lanes }, (_, l) => lane(l)));
  // Ticks come every second or so; the operations must span several.
  assert.ok(Date.now() - began > 5000, 'operations too quick to overlap ticks');

  // Let a few more ticks run over the final state, then compare.
  await waitForTicks(2);
  const sessions = ctx.readState().sessions;
  const got = new Map(sessions.map((s) => [s.tmux_name, s.label]));
  assert.equal(sessions.length, got.size, 'no duplicate records');
  assert.deepEqual([...got.entries()].sort(), [...expected.entries()].sort());
  const live = new Set(ctx.tmuxSessions());
  for (const name of killed) assert.ok(!live.has(name), `killed session ${name} is running again`);
  for (const name of expected.keys()) assert.ok(live.has(name), `session ${name} lost its tmux session`);
  assert.equal(got.size + killed.length, lanes * perLane);
  // The ticks' own findings were merged too: every survivor has its URL.
  for (const s of sessions) assert.match(s.rc_url ?? '', /^https:\/\/claude\.ai\/code\/session_\d+$/, s.tmux_name);
  assert.ok(!d.out.stderr.includes('watchdog tick error'), d.out.stderr);
});
