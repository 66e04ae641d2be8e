// A tmux server that has stopped answering (the hanging-tmux stand-in
// sleeps until it is killed): every tmux call gives up after
// VORDA_RC_TMUX_TIMEOUT_SECS with "tmux did not answer in N s", the hung
// clients are killed, and the daemon goes on answering everything else.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, runCli, STANDINS } from './harness.mjs';

const LIMIT = 1;
const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

function hungWorld() {
  const ctx = makeEnv({
    standins: [],
    extraEnv: { VORDA_RC_TMUX_TIMEOUT_SECS: String(LIMIT), VORDA_RC_WATCHDOG_INTERVAL_SECS: '1' },
  });
  ctx.addBin('tmux', path.join(STANDINS, 'hanging-tmux', 'tmux'));
  // The real tmux again before the cleanup's kill-server, which would hang.
  cleanups.push(async () => { ctx.removeBin('tmux'); ctx.cleanup(); });
  ctx.writeState({
    sessions: [{
      tmux_name: 'kept', label: 'kept', label_slug: 'kept', created_at: '2026-01-02T03:04:05Z',
      last_activity: '2026-01-02T03:04:05Z', keepalive: true, rc_url: null, last_pane_size: 0,
      mode: 'rc', transcript_uuid: null, pre_spawn_jsonls: null,
    }],
    qx_squad_disabled_at: null,
    threads_cse: {},
  });
  return ctx;
}

// The hung tmux clients the stand-in noted so far.
function hungPids(ctx) {
  const file = path.join(ctx.root, 'hanging-tmux.pids');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

test('a hung tmux gives a clear error within the limit and the daemon keeps answering', async () => {
  const ctx = hungWorld();
  const d = await startDaemon(ctx);
  cleanups.push(() => d.stop());
  const expected = `tmux did not answer in ${LIMIT} s`;

  // Pages polling together share the one call and all get its error.
  const began = Date.now();
  const lists = await Promise.all(Array.from({ length: 6 }, () => api(d.base, '/api/sessions')));
  const took = Date.now() - began;
  for (const r of lists) {
    assert.equal(r.status, 504, r.text);
    assert.equal(r.json.error, expected);
  }
  assert.ok(took < LIMIT * 1000 + 2500, `took ${took} ms`);

  // While a list waits on tmux, pages and tmux-free routes answer at once.
  const waiting = api(d.base, '/api/sessions');
  const quick = Date.now();
  const [page, threads, conversation] = await Promise.all([
    fetch(`${d.base}/`).then(async (r) => ({ status: r.status, body: await r.text() })),
    api(d.base, '/api/conversation/threads?tmux_name=kept'),
    api(d.base, '/api/conversation/not-there'),
  ]);
  assert.ok(Date.now() - quick < 900, 'other routes waited for tmux');
  assert.equal(page.status, 200);
  assert.equal(threads.status, 200, threads.text);
  assert.equal(conversation.status, 404);
  assert.equal((await waiting).status, 504);

  // The watchdog's ticks fail on it, say so, and restart nothing.
  const line = `watchdog tick error: ${expected}`;
  const deadline = Date.now() + 10000;
  while (!d.out.stderr.includes(line) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(d.out.stderr.includes(line), d.out.stderr);
  assert.equal(ctx.readState().sessions[0].last_activity, '2026-01-02T03:04:05Z');

  // The command line reports it the same way and fails.
  const status = runCli(ctx, ['status']);
  assert.equal(status.status, 1);
  assert.ok(status.stderr.includes(expected), status.stderr);

  assert.equal(d.proc.exitCode, null, 'the daemon ended');
  assert.equal((await api(d.base, '/api/sessions')).status, 504);

  // Every client started so far is killed and reaped within the limit (the
  // watchdog keeps starting new ones, so only these are looked at).
  const started = hungPids(ctx);
  assert.ok(started.length > 0, 'the stand-in never ran');
  await new Promise((r) => setTimeout(r, LIMIT * 1000 + 500));
  for (const pid of started) assert.ok(!fs.existsSync(`/proc/${pid}`), `tmux ${pid} left running`);
  await d.stop();
  // A call in flight when the daemon ended is not waited for, but its tmux
  // client ends with the daemon rather than outliving it.
  const stopDeadline = Date.now() + 3000;
  const running = () => hungPids(ctx).filter((pid) => fs.existsSync(`/proc/${pid}`));
  while (running().length > 0 && Date.now() < stopDeadline) await new Promise((r) => setTimeout(r, 100));
  const leftOver = running();
  for (const pid of leftOver) {
    try { process.kill(Number(pid), 'SIGKILL'); } catch { /* already gone */ }
  }
  assert.deepEqual(leftOver, [], 'tmux clients outlived the daemon');
});
