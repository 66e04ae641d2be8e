// The session lifecycle endpoints against the real daemon, a private tmux
// server and the assistant stand-in.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeEnv, startDaemon, api, readJsonLines, waitFor } from './harness.mjs';

let ctx;
let d;
before(async () => {
  ctx = makeEnv();
  // These tests write the state file directly, past the lock a watchdog tick
  // holds from its load to its save: a tick in between would save its older
  // copy over the new one. The daemon ticks once at start-up, then not again
  // while the file runs.
  ctx.env.VORDA_RC_WATCHDOG_INTERVAL_SECS = '3600';
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const iso = (msAgo) => new Date(Date.now() - msAgo).toISOString();
function session(name, slug, { idleMs = 0, keepalive = false, rc_url = null } = {}) {
  return {
    tmux_name: name, label: slug, label_slug: slug,
    created_at: iso(idleMs), last_activity: iso(idleMs), keepalive, rc_url,
    last_pane_size: 0, mode: 'rc', transcript_uuid: null, pre_spawn_jsonls: null,
  };
}
function setSessions(sessions) {
  ctx.writeState({ sessions, qx_squad_disabled_at: null, threads_cse: {} });
}
const names = () => ctx.readState().sessions.map((s) => s.tmux_name);

test('new: records an rc session with its URL; null cwd is the default', async () => {
  setSessions([]);
  const t0 = Date.now();
  const r = await api(d.base, '/api/new', { body: { label: 'Fix the Login bug', cwd: null } });
  const ms = Date.now() - t0;
  assert.equal(r.status, 200, r.text);
  assert.ok(ms >= 5000 && ms < 9000, `took ${ms} ms`);
  const s = r.json;
  assert.deepEqual(Object.keys(s), [...Object.keys(s)].sort());
  assert.match(s.tmux_name, /^vorda-fix-the-login-bug-\d{4}-[0-9a-f]{4}$/);
  assert.equal(s.label, 'Fix the Login bug');
  assert.equal(s.label_slug, 'fix-the-login-bug');
  assert.equal(s.keepalive, false);
  assert.equal(s.mode, 'rc');
  assert.equal(s.transcript_uuid, null);
  assert.equal(s.pre_spawn_jsonls, null);
  assert.match(s.rc_url, /^https:\/\/claude\.ai\/code\/session_/);
  assert.equal(s.created_at, s.last_activity);
  assert.ok(s.last_pane_size > 0);
  assert.deepEqual(ctx.readState().sessions, [s]);
  assert.ok(ctx.tmuxSessions().includes(s.tmux_name));
  const log = readJsonLines(`${ctx.home}/claude-standin.log`);
  assert.equal(log[0].label, 'Fix the Login bug');
});

test('new: no URL within 5 s records null, and attach fills it in later', async () => {
  setSessions([]);
  const slowUrl = makeEnv({ extraEnv: { CLAUDE_STANDIN_URL_DELAY: '7' } });
  const sd = await startDaemon(slowUrl);
  try {
    const r = await api(sd.base, '/api/new', { body: { label: 'late url', keepalive: true, cwd: slowUrl.home } });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.json.rc_url, null);
    assert.equal(r.json.keepalive, true);
    const empty = await api(sd.base, '/api/attach', { body: { target: 'late-url' } });
    assert.deepEqual(empty.json, { rc_url: null });
    // The URL turns up in the pane later, and attach reads it from there.
    const filled = await waitFor(async () => {
      const r = await api(sd.base, '/api/attach', { body: { target: 'late-url' } });
      return r.json?.rc_url ? r : null;
    }, { timeout: 15000, interval: 100, what: 'the late URL' });
    assert.equal(filled.status, 200);
    assert.match(filled.json.rc_url, /^https:\/\/claude\.ai\/code\/session_/);
    assert.equal(slowUrl.readState().sessions[0].rc_url, filled.json.rc_url);
  } finally {
    await sd.stop();
    slowUrl.cleanup();
  }
});

test('new: body errors and a missing assistant', async () => {
  const cases = [
    [undefined, 'missing field `label`'],
    [{}, 'missing field `label`'],
    [{ label: 5 }, 'invalid type: integer `5`, expected a string'],
    [{ label: 'x', keepalive: 'yes' }, 'invalid type: string "yes", expected a boolean'],
  ];
  for (const [body, error] of cases) {
    const r = body === undefined
      ? await api(d.base, '/api/new', { method: 'POST', headers: { 'Content-Type': 'application/json' } })
      : await api(d.base, '/api/new', { body });
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { error });
  }
  const bare = makeEnv({ standins: [] });
  bare.env.PATH = '/usr/bin:/bin';
  const bd = await startDaemon(bare);
  try {
    const r = await api(bd.base, '/api/new', { body: { label: 'x' } });
    assert.equal(r.status, 500);
    assert.deepEqual(r.json, { error: 'claude binary not found' });
  } finally {
    await bd.stop();
    bare.cleanup();
  }
});

test('kill: all sessions of a slug, never an unrecorded tmux session', async () => {
  for (const n of ['rc-a', 'rc-b', 'bare-one']) ctx.tmux('new-session', '-d', '-s', n, 'sleep 300');
  setSessions([session('rc-a', 'dup'), session('rc-keep', 'keep'), session('rc-b', 'dup')]);
  let r = await api(d.base, '/api/kill', { body: { target: 'dup' } });
  assert.deepEqual(r.json, { killed: ['rc-a', 'rc-b'] });
  assert.deepEqual(names(), ['rc-keep']);
  assert.ok(!ctx.tmuxSessions().includes('rc-a'));

  // A tmux session the state does not record is out of the API's reach, by
  // its name, a prefix or a pattern; an empty target used to kill whichever
  // session tmux took as current.
  for (const target of ['bare-one', 'bare', 'bare-*', '*', 'nobody']) {
    r = await api(d.base, '/api/kill', { body: { target } });
    assert.equal(r.status, 200, target);
    assert.deepEqual(r.json, { killed: [] }, target);
  }
  r = await api(d.base, '/api/kill', { body: { target: '' } });
  assert.equal(r.status, 400);
  assert.deepEqual(r.json, { error: 'target cannot be empty' });
  assert.ok(ctx.tmuxSessions().includes('bare-one'));
  ctx.tmux('kill-session', '-t', '=bare-one');
  for (const body of ['', '   ', 'not json']) {
    r = await api(d.base, '/api/kill', { body });
    assert.equal(r.status, 400);
    assert.deepEqual(r.json, { error: 'missing field `target`' });
  }
});

test('kill_stale: defaults, thresholds, keepalive and bad values', async () => {
  const hour = 3600e3;
  const fixture = () => setSessions([
    session('old', 'old', { idleMs: 25 * hour }),
    session('old-keep', 'old-keep', { idleMs: 25 * hour, keepalive: true }),
    session('fresh', 'fresh', { idleMs: 30e3 }),
    session('future', 'future', { idleMs: -5 * 60e3 }),
  ]);
  for (const body of [{}, undefined, 'not json']) {
    fixture();
    const r = body === undefined
      ? await api(d.base, '/api/kill_stale', { method: 'POST', headers: { 'Content-Type': 'application/json' } })
      : await api(d.base, '/api/kill_stale', { body });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json, { killed: ['old'] });
    assert.deepEqual(names(), ['old-keep', 'fresh', 'future']);
  }
  fixture();
  let r = await api(d.base, '/api/kill_stale', { body: { idle_hours: 0 } });
  assert.deepEqual(r.json, { killed: ['old', 'fresh'] });
  fixture();
  r = await api(d.base, '/api/kill_stale', { body: { idle_hours: 0, include_keepalive: true } });
  assert.deepEqual(r.json, { killed: ['old', 'old-keep', 'fresh'] });
  fixture();
  r = await api(d.base, '/api/kill_stale', { body: '{"idle_hours":18446744073709551615}' });
  assert.deepEqual(r.json, { killed: [] });
  assert.equal(r.status, 200);
  for (const idle_hours of [-1, 1.5, '24']) {
    r = await api(d.base, '/api/kill_stale', { body: { idle_hours } });
    assert.equal(r.status, 400, `idle_hours ${idle_hours}`);
  }
  assert.equal(names().length, 4);
});

test('an empty target is refused by every endpoint that takes one', async () => {
  // A hand-edited record with an empty slug must not be what "" finds.
  setSessions([session('rc-empty-slug', '')]);
  const before = fs.readFileSync(ctx.stateFile, 'utf8');
  const cases = [
    ['/api/kill', { target: '' }],
    ['/api/label', { target: '', label: 'y' }],
    ['/api/keepalive', { target: '', keepalive: true }],
    ['/api/attach', { target: '' }],
  ];
  for (const [pathname, body] of cases) {
    const r = await api(d.base, pathname, { body });
    assert.equal(r.status, 400, pathname);
    assert.deepEqual(r.json, { error: 'target cannot be empty' }, pathname);
  }
  assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), before);
});

test('new, new_thread and handoff: cwd must be an existing absolute directory, taken literally', async () => {
  setSessions([]);
  const proof = `${ctx.home}/cwd-proof`;
  const cases = [
    [`#(touch ${proof})`, /^cwd must be an absolute path: /],
    ['relative/dir', /^cwd must be an absolute path: /],
    ['', /^cwd must be an absolute path: /],
    [`${ctx.home}/no-such-dir`, /^cwd is not an existing directory: /],
    [`/tmp\u0000/x`, /^cwd is not an existing directory: /],
  ];
  const before = ctx.tmuxSessions();
  for (const pathname of ['/api/new', '/api/new_thread', '/api/handoff']) {
    for (const [cwd, error] of cases) {
      const r = await api(d.base, pathname, { body: { label: 'cwd check', cwd } });
      assert.equal(r.status, 400, `${pathname} ${cwd}`);
      assert.match(r.json.error, error, `${pathname} ${cwd}`);
    }
  }
  assert.deepEqual(ctx.tmuxSessions(), before);
  assert.deepEqual(ctx.readState().sessions, []);

  // A directory whose name holds format text is used as it is, and the
  // command in it never runs.
  const dir = `${ctx.home}/#(touch ${proof}) #{pane_id} ##`;
  fs.mkdirSync(dir, { recursive: true });
  const r = await api(d.base, '/api/new', { body: { label: 'literal cwd', cwd: dir } });
  assert.equal(r.status, 200, r.text);
  const pane = ctx.tmux('display-message', '-p', '-t', `=${r.json.tmux_name}:`, '#{pane_current_path}');
  assert.equal(pane.stdout.trim(), dir);
  assert.ok(!fs.existsSync(proof));
  ctx.tmux('kill-session', '-t', `=${r.json.tmux_name}`);
  setSessions([]);
});

test('label and keepalive change only their fields', async () => {
  setSessions([session('rc-one-0101-abcd', 'one')]);
  let r = await api(d.base, '/api/label', { body: { target: 'one', label: '  New Name!  ' } });
  assert.deepEqual(r.json, { ok: true, slug: 'new-name' });
  let s = ctx.readState().sessions[0];
  assert.equal(s.label, '  New Name!  ');
  assert.equal(s.label_slug, 'new-name');
  assert.equal(s.tmux_name, 'rc-one-0101-abcd');
  r = await api(d.base, '/api/label', { body: { target: 'one', label: 'x' } });
  assert.equal(r.status, 404);
  assert.deepEqual(r.json, { error: 'not found' });
  r = await api(d.base, '/api/label', { body: { target: 'rc-one-0101-abcd', label: '!!!' } });
  assert.deepEqual(r.json, { ok: true, slug: 'session' });

  r = await api(d.base, '/api/keepalive', { body: { target: 'session', keepalive: true } });
  assert.deepEqual(r.json, { keepalive: true, ok: true });
  s = ctx.readState().sessions[0];
  assert.equal(s.keepalive, true);
  r = await api(d.base, '/api/keepalive', { body: { target: 'session' } });
  assert.equal(r.status, 400);
  assert.deepEqual(r.json, { error: 'missing field `keepalive`' });
  r = await api(d.base, '/api/keepalive', { body: { target: 'gone', keepalive: false } });
  assert.equal(r.status, 404);
  assert.equal(ctx.readState().sessions[0].last_activity, s.last_activity);
});

test('an unreadable state file is never replaced: 500 with the load error', async () => {
  const broken = '{"sessions": [ this is not json';
  ctx.writeState(broken);
  const cases = [
    ['/api/new', { label: 'x' }],
    ['/api/kill', { target: 'x' }],
    ['/api/kill_stale', { idle_hours: 0 }],
    ['/api/label', { target: 'x', label: 'y' }],
    ['/api/keepalive', { target: 'x', keepalive: true }],
    ['/api/attach', { target: 'x' }],
  ];
  const before = ctx.tmuxSessions();
  for (const [pathname, body] of cases) {
    const r = await api(d.base, pathname, { body });
    assert.equal(r.status, 500, pathname);
    assert.match(r.json.error, /parse state file/, pathname);
    assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), broken, pathname);
  }
  assert.deepEqual(ctx.tmuxSessions(), before);
});
