// Driving a session from a page: its screen (/api/pane), named keys
// (/api/keys) and resuming an ended conversation (/api/resume, `vorda-rc
// resume`, a keepalive restart), against the interactive stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, waitFor, sleep, readJsonLines, runCli } from './harness.mjs';

const AT = '2026-01-02T03:04:05Z';
const UUID = '0b7e1f0c-1111-4222-8333-944445555666';
let ctx;
let daemon;

function session(name, fields = {}) {
  return {
    tmux_name: name, label: `label ${name}`, label_slug: `slug-${name}`,
    created_at: AT, last_activity: AT, keepalive: false, rc_url: null, last_pane_size: 0,
    mode: 'interactive', transcript_uuid: null, pre_spawn_jsonls: null, ...fields,
  };
}
// Records `sessions` in place of whatever the file held for their names.
function record(...sessions) {
  let current = [];
  try { current = ctx.readState().sessions; } catch { current = []; }
  const names = new Set(sessions.map((s) => s.tmux_name));
  ctx.writeState({ sessions: current.filter((s) => !names.has(s.tmux_name)).concat(sessions),
    qx_squad_disabled_at: null, threads_cse: {} });
}
const capture = (name) => ctx.tmux('capture-pane', '-p', '-t', `=${name}:`).stdout ?? '';
const standinLog = () => readJsonLines(path.join(ctx.home, 'claude-standin.log'));
const keyLog = () => readJsonLines(path.join(ctx.home, 'claude-standin-keys.log'));
// The pid of the stand-in running in a session's pane.
const panePid = (name) => Number(ctx.tmux('display-message', '-p', '-t', `=${name}:`, '#{pane_pid}').stdout.trim());
const keysOf = (pid) => keyLog().filter((e) => e.pid === pid).map((e) => e.key);

async function startStandin(name, args = []) {
  const r = ctx.tmux('new-session', '-d', '-s', name, '-x', '200', '-y', '50', '-c', ctx.home, 'claude', ...args);
  assert.equal(r.status, 0, r.stderr);
  await waitFor(() => capture(name).includes('>'), { timeout: 30000, what: `${name} prompt` });
  await sleep(300);
  return panePid(name);
}
const keys = (body, headers) => api(daemon.base, '/api/keys', { body, headers });

before(async () => {
  ctx = makeEnv({ extraEnv: { VORDA_RC_WATCHDOG_INTERVAL_SECS: '1' } });
  daemon = await startDaemon(ctx);
});
after(async () => {
  await daemon?.stop();
  ctx?.cleanup();
});

test('every allowed key reaches the pane as that key, in order', async () => {
  record(session('keys-all'));
  const pid = await startStandin('keys-all');
  const first = ['Up', 'Down', 'Left', 'Right', 'Tab', 'BTab', 'Space', 'BSpace',
    '0', '1', '2', '3', '4', '5', '6', '7'];
  const second = ['8', '9', 'y', 'n', 'Escape', 'Enter'];
  for (const batch of [first, second]) {
    const r = await keys({ tmux_name: 'keys-all', keys: batch });
    assert.equal(r.status, 200, r.text);
    assert.equal(r.text, '{"ok":true}');
  }
  const all = first.concat(second);
  await waitFor(() => keysOf(pid).length >= all.length, { what: 'keys logged' });
  assert.deepEqual(keysOf(pid), all);
  assert.match(daemon.out.stderr, /\[keys\] tmux=keys-all keys=Up Down Left/);
});

test('a refused key request types nothing', async () => {
  record(session('keys-guard'));
  const pid = await startStandin('keys-guard');
  // A tmux session of the user's own, not recorded: out of reach.
  const otherPid = await startStandin('plain-tmux');
  const seventeen = Array(17).fill('1');
  const cases = [
    ['an unknown key', { tmux_name: 'keys-guard', keys: ['Enter', 'F1'] }, 400, 'key not allowed: "F1"'],
    ['a text key', { tmux_name: 'keys-guard', keys: ['echo pwned'] }, 400, 'key not allowed: "echo pwned"'],
    ['a tmux command', { tmux_name: 'keys-guard', keys: ['Enter', ';', 'kill-server'] }, 400, 'key not allowed: ";"'],
    ['a lower-case name', { tmux_name: 'keys-guard', keys: ['escape'] }, 400, 'key not allowed: "escape"'],
    ['more than 16 keys', { tmux_name: 'keys-guard', keys: seventeen }, 400, 'at most 16 keys per request, got 17'],
    ['no keys', { tmux_name: 'keys-guard', keys: [] }, 400, 'keys cannot be empty'],
    ['keys not a list', { tmux_name: 'keys-guard', keys: 'Enter' }, 400, 'invalid type: string "Enter", expected a sequence'],
    ['a key not a string', { tmux_name: 'keys-guard', keys: [1] }, 400, 'invalid type: integer `1`, expected a string'],
    ['no keys field', { tmux_name: 'keys-guard' }, 400, 'missing field `keys`'],
    ['an unrecorded session', { tmux_name: 'plain-tmux', keys: ['Enter'] }, 404, 'session not recorded: plain-tmux'],
    ['a prefix of a recorded name', { tmux_name: 'keys-', keys: ['Enter'] }, 404, 'session not recorded: keys-'],
    ['a recorded session without tmux', { tmux_name: 'gone', keys: ['Enter'] }, 404, 'tmux session not found'],
  ];
  record(session('gone'));
  for (const [what, body, status, error] of cases) {
    const r = await keys(body);
    assert.equal(r.status, status, `${what}: ${r.text}`);
    assert.deepEqual(r.json, { error }, what);
  }
  // The guard every POST passes: another site's page, and a body type a
  // form could send without a preflight.
  const crossSite = await keys({ tmux_name: 'keys-guard', keys: ['Enter'] },
    { Origin: 'https://evil.example', 'Sec-Fetch-Site': 'cross-site' });
  assert.equal(crossSite.status, 403, crossSite.text);
  const formType = await keys(JSON.stringify({ tmux_name: 'keys-guard', keys: ['Enter'] }),
    { 'Content-Type': 'text/plain;charset=UTF-8' });
  assert.equal(formType.status, 415, formType.text);

  await sleep(500);
  assert.deepEqual(keysOf(pid), [], 'nothing reached the recorded session');
  assert.deepEqual(keysOf(otherPid), [], 'nothing reached the plain tmux session');
});

test('the pane: its text, styled HTML and the choices of a question, tagged; a choice answers it', async () => {
  record(session('asks'));
  const pid = await startStandin('asks');
  const typed = await api(daemon.base, '/api/inject', { body: { tmux_name: 'asks', text: 'question' } });
  assert.equal(typed.status, 200, typed.text);
  await waitFor(() => capture('asks').includes('3. Blue'), { what: 'question shown' });

  const r = await api(daemon.base, '/api/pane?tmux_name=asks');
  assert.equal(r.status, 200, r.text);
  // Compact, keys in ascending order, like every answer.
  assert.deepEqual(Object.keys(r.json), ['choices', 'styled', 'text', 'tmux_name']);
  assert.equal(r.text, JSON.stringify(r.json));
  assert.equal(r.json.tmux_name, 'asks');
  assert.equal(r.json.text, capture('asks'));
  assert.match(r.json.text, /Which colour should the button be\?\n\u276f 1\. Red\n  2\. Green\n  3\. Blue\n/);
  assert.ok(r.json.styled.includes('<span style="color:#29b8db;font-weight:bold;">\u276f 1. Red</span>\n  2. Green\n  3. Blue'),
    r.json.styled);
  assert.deepEqual(r.json.choices, [
    { keys: ['1'], label: 'Red', selected: true },
    { keys: ['2'], label: 'Green', selected: false },
    { keys: ['3'], label: 'Blue', selected: false },
  ]);
  const etag = r.headers.get('etag');
  assert.match(etag, /^"[0-9a-f]+"$/);
  const again = await api(daemon.base, '/api/pane?tmux_name=asks', { headers: { 'If-None-Match': etag } });
  assert.equal(again.status, 304);
  assert.equal(again.text, '');

  assert.equal((await keys({ tmux_name: 'asks', keys: ['2'] })).status, 200);
  await waitFor(() => capture('asks').includes('Chose: Green'), { what: 'answer taken' });
  assert.deepEqual(keysOf(pid).slice(-1), ['2']);
  const changed = await api(daemon.base, '/api/pane?tmux_name=asks', { headers: { 'If-None-Match': etag } });
  assert.equal(changed.status, 200);
  assert.deepEqual(changed.json.choices, []);

  for (const [query, status, error] of [
    ['', 400, 'missing ?tmux_name=<name>'],
    ['?tmux_name=', 400, 'missing ?tmux_name=<name>'],
    ['?tmux_name=nobody', 404, 'session not found'],
    ['?tmux_name=gone', 404, 'tmux session not found'],
  ]) {
    const e = await api(daemon.base, `/api/pane${query}`);
    assert.equal(e.status, status, query);
    assert.deepEqual(e.json, { error }, query);
  }
  // A tmux session of the user's own shows nothing.
  await startStandin('plain-screen');
  assert.equal((await api(daemon.base, '/api/pane?tmux_name=plain-screen')).status, 404);
});

// The stand-in's start records for one tmux session's resumes.
const resumedStarts = () => standinLog().filter((e) => e.event === 'start' && e.argv.includes('--resume'));

test('resume from the command line and the API: --resume <uuid> in the recorded directory, the binding kept', async () => {
  const dirA = path.join(ctx.root, 'work a');
  const dirB = path.join(ctx.root, 'work b');
  fs.mkdirSync(dirA);
  fs.mkdirSync(dirB);
  record(
    session('cli-ended', { label: "Fix it's bug", label_slug: 'fix-its-bug', transcript_uuid: UUID, cwd: dirA }),
    session('api-ended', { label: 'api one', transcript_uuid: UUID.replace('0b7e', '1c8f'), cwd: dirB }),
    session('no-transcript', { cwd: dirA }),
    session('remote', { mode: 'rc', transcript_uuid: UUID, cwd: dirA }),
  );

  // By label slug.
  const r = runCli(ctx, ['resume', 'fix-its-bug']);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, `OK: resumed cli-ended (transcript ${UUID}) in ${dirA}\n`);
  const cliStart = await waitFor(() => resumedStarts().find((e) => e.argv.includes(UUID)), { what: 'CLI resume start' });
  assert.deepEqual(cliStart.argv, ['--resume', UUID, '--permission-mode', 'bypassPermissions', '-n', "Fix it's bug"]);
  assert.equal(cliStart.cwd, dirA);
  assert.equal(cliStart.label, "Fix it's bug");
  const cliAfter = ctx.readState().sessions.find((s) => s.tmux_name === 'cli-ended');
  assert.equal(cliAfter.transcript_uuid, UUID);
  assert.equal(cliAfter.cwd, dirA);
  assert.notEqual(cliAfter.last_activity, AT);

  // Running now: a second resume is refused.
  const twice = runCli(ctx, ['resume', 'cli-ended']);
  assert.equal(twice.status, 1);
  assert.match(twice.stderr, /^ERROR: cannot resume: cli-ended is still running$/m);

  const apiUuid = UUID.replace('0b7e', '1c8f');
  const a = await api(daemon.base, '/api/resume', { body: { tmux_name: 'api-ended' } });
  assert.equal(a.status, 200, a.text);
  assert.equal(a.json.ok, true);
  assert.equal(a.json.session.tmux_name, 'api-ended');
  assert.equal(a.json.session.transcript_uuid, apiUuid);
  assert.equal(a.json.session.cwd, dirB);
  const apiStart = await waitFor(() => resumedStarts().find((e) => e.argv.includes(apiUuid)), { what: 'API resume start' });
  assert.deepEqual(apiStart.argv, ['--resume', apiUuid, '--permission-mode', 'bypassPermissions', '-n', 'api one']);
  assert.equal(apiStart.cwd, dirB);
  assert.ok(ctx.tmuxSessions().includes('api-ended'));

  // What cannot be resumed says so, and starts nothing.
  const startsBefore = standinLog().filter((e) => e.event === 'start').length;
  const none = runCli(ctx, ['resume', 'no-transcript']);
  assert.equal(none.status, 1);
  assert.match(none.stderr, /^ERROR: cannot resume: no-transcript has no transcript to resume$/m);
  const unknown = runCli(ctx, ['resume', 'nobody']);
  assert.equal(unknown.status, 1);
  assert.match(unknown.stderr, /^ERROR: no session matches 'nobody'$/m);
  for (const [body, status, error] of [
    [{ tmux_name: 'no-transcript' }, 409, 'no-transcript has no transcript to resume'],
    [{ tmux_name: 'remote' }, 409, 'remote is a remote-control session and cannot be resumed'],
    [{ tmux_name: 'api-ended' }, 409, 'api-ended is still running'],
    [{ tmux_name: 'nobody' }, 404, 'session not recorded: nobody'],
    [{}, 400, 'missing field `tmux_name`'],
    [{ tmux_name: '' }, 400, 'tmux_name cannot be empty'],
  ]) {
    const e = await api(daemon.base, '/api/resume', { body });
    assert.equal(e.status, status, JSON.stringify(body));
    assert.deepEqual(e.json, { error }, JSON.stringify(body));
  }
  const cross = await api(daemon.base, '/api/resume', { body: { tmux_name: 'no-transcript' },
    headers: { Origin: 'https://evil.example', 'Sec-Fetch-Site': 'cross-site' } });
  assert.equal(cross.status, 403);
  await sleep(300);
  assert.equal(standinLog().filter((e) => e.event === 'start').length, startsBefore);
  assert.ok(!ctx.tmuxSessions().includes('no-transcript'));
});

test('a keepalive restart of an interactive session resumes its conversation in its directory', async () => {
  const dir = path.join(ctx.root, 'kept dir');
  fs.mkdirSync(dir);
  const uuid = UUID.replace('0b7e', '2d9a');
  record(session('kept-chat', { keepalive: true, transcript_uuid: uuid, cwd: dir, label: 'kept chat' }));
  const start = await waitFor(() => resumedStarts().find((e) => e.argv.includes(uuid)), { timeout: 20000, what: 'keepalive resume' });
  assert.deepEqual(start.argv, ['--resume', uuid, '--permission-mode', 'bypassPermissions', '-n', 'kept chat']);
  assert.equal(start.cwd, dir);
  assert.equal(ctx.readState().sessions.find((s) => s.tmux_name === 'kept-chat').transcript_uuid, uuid);
  // Ended by hand; back again, resuming the same conversation.
  await waitFor(() => capture('kept-chat').includes('>'), { timeout: 20000, what: 'kept-chat prompt' });
  ctx.tmux('kill-session', '-t', '=kept-chat');
  await waitFor(() => resumedStarts().filter((e) => e.argv.includes(uuid)).length >= 2, { timeout: 20000, what: 'second restart' });
  record(session('kept-chat', { keepalive: false, transcript_uuid: uuid, cwd: dir }));
});
