// GET /api/changes, the sessions' `changes` summary and the status column,
// against the real daemon and real git repositories made here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, runCli, runTool, waitFor } from './harness.mjs';

let ctx;
let d;
let repo;
let plain;

function git(args, cwd = repo) {
  const r = runTool('git', args, { cwd, env: ctx.env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}
const lines = (n, word) => Array.from({ length: n }, (_, i) => `${word} ${i}\n`).join('');
const iso = () => new Date().toISOString();
function session(name, cwd) {
  const s = {
    tmux_name: name, label: name, label_slug: name, created_at: iso(), last_activity: iso(),
    keepalive: false, rc_url: null, last_pane_size: 0, mode: 'chat', transcript_uuid: null,
    pre_spawn_jsonls: null,
  };
  if (cwd) s.cwd = cwd;
  return s;
}

before(async () => {
  ctx = makeEnv({
    extraEnv: {
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_AUTHOR_NAME: 'Test', GIT_AUTHOR_EMAIL: 'test@example.invalid',
      GIT_COMMITTER_NAME: 'Test', GIT_COMMITTER_EMAIL: 'test@example.invalid',
    },
  });
  // The sessions below have no tmux session; a watchdog tick must not
  // touch the state file while the tests run.
  ctx.env.VORDA_RC_WATCHDOG_INTERVAL_SECS = '3600';
  repo = path.join(ctx.root, 'repo');
  plain = path.join(ctx.root, 'plain');
  fs.mkdirSync(repo);
  fs.mkdirSync(plain);
  git(['init', '-q', '-b', 'main']);
  fs.writeFileSync(path.join(repo, 'a.txt'), lines(10, 'a'));
  fs.writeFileSync(path.join(repo, 'gone.txt'), lines(3, 'g'));
  fs.writeFileSync(path.join(repo, 'README'), 'unchanged\n');
  git(['add', '-A']);
  git(['commit', '-q', '-m', 'first']);
  fs.appendFileSync(path.join(repo, 'a.txt'), 'more\nand more\n');
  fs.rmSync(path.join(repo, 'gone.txt'));
  fs.writeFileSync(path.join(repo, 'new.txt'), 'hello\n');

  d = await startDaemon(ctx);
  ctx.writeState({
    sessions: [session('vorda-repo', repo), session('vorda-plain', plain), session('vorda-nocwd', null)],
    qx_squad_disabled_at: null,
    threads_cse: {},
  });
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const changes = (query, headers) => api(d.base, `/api/changes?${query}`, { headers });

test('the list: branch, head, each file with counts, totals; an ETag and 304', async () => {
  const r = await changes('tmux_name=vorda-repo');
  assert.equal(r.status, 200, r.text);
  const head = git(['rev-parse', '--short=7', 'HEAD']).trim();
  assert.deepEqual(r.json, {
    git: true, branch: 'main', head,
    files: [
      { path: 'a.txt', status: 'modified', added: 2, removed: 0 },
      { path: 'gone.txt', status: 'deleted', added: 0, removed: 3 },
      { path: 'new.txt', status: 'untracked', added: 1, removed: 0 },
    ],
    totals: { files: 3, added: 3, removed: 3 },
  });
  // Compact, keys in ascending order, as every answer.
  assert.deepEqual(Object.keys(r.json), [...Object.keys(r.json)].sort());
  assert.equal(r.text, JSON.stringify(r.json));
  const tag = r.headers.get('etag');
  assert.match(tag, /^"[0-9a-f]{32}"$/);
  const again = await changes('tmux_name=vorda-repo', { 'If-None-Match': tag });
  assert.equal(again.status, 304);
  assert.equal(again.text, '');
  assert.equal(again.headers.get('etag'), tag);
});

test('one file\'s diff, the whole diff, and a path outside the list refused', async () => {
  const a = await changes('tmux_name=vorda-repo&path=a.txt');
  assert.equal(a.status, 200, a.text);
  assert.deepEqual(Object.keys(a.json).sort(), ['diff', 'path', 'truncated']);
  assert.equal(a.json.path, 'a.txt');
  assert.equal(a.json.truncated, false);
  assert.equal(a.json.diff, git(['diff', 'HEAD', '--', 'a.txt']));
  assert.ok(a.headers.get('etag'));
  const cached = await changes('tmux_name=vorda-repo&path=a.txt', { 'If-None-Match': a.headers.get('etag') });
  assert.equal(cached.status, 304);

  const fresh = await changes('tmux_name=vorda-repo&path=new.txt');
  assert.equal(fresh.status, 200);
  assert.match(fresh.json.diff, /^diff --git a\/new.txt b\/new.txt\nnew file mode 100644\n--- \/dev\/null\n\+\+\+ b\/new.txt\n@@ -0,0 \+1 @@\n\+hello\n$/);

  const whole = await changes('tmux_name=vorda-repo&diff=1');
  assert.equal(whole.status, 200);
  assert.equal(whole.json.truncated, false);
  assert.equal(whole.json.note, undefined);
  assert.ok(whole.json.diff.startsWith(git(['diff', '-M', 'HEAD'])));
  assert.ok(whole.json.diff.endsWith(fresh.json.diff));

  for (const p of ['README', '../../etc/passwd', '/etc/passwd', '', 'a.txt%00x', 'A.TXT']) {
    const r = await changes(`tmux_name=vorda-repo&path=${encodeURIComponent(p)}`);
    assert.equal(r.status, 400, `${p}: ${r.text}`);
    assert.equal(typeof r.json.error, 'string');
  }
});

test('no git work tree, no directory, unknown session, no name', async () => {
  for (const name of ['vorda-plain', 'vorda-nocwd']) {
    const r = await changes(`tmux_name=${name}`);
    assert.equal(r.status, 200, `${name}: ${r.text}`);
    assert.deepEqual(r.json, { git: false });
    assert.ok(r.headers.get('etag'));
  }
  assert.equal((await changes('tmux_name=vorda-plain&path=x')).status, 400);
  const unknown = await changes('tmux_name=vorda-nobody');
  assert.equal(unknown.status, 404);
  assert.equal(typeof unknown.json.error, 'string');
  assert.equal((await changes('')).status, 400);
});

test('the session list carries the summary without files', async () => {
  const r = await api(d.base, '/api/sessions');
  assert.equal(r.status, 200);
  const by = Object.fromEntries(r.json.sessions.map((s) => [s.tmux_name, s.changes]));
  assert.deepEqual(by['vorda-repo'], {
    git: true, branch: 'main', head: git(['rev-parse', '--short=7', 'HEAD']).trim(),
    totals: { files: 3, added: 3, removed: 3 },
  });
  assert.deepEqual(by['vorda-plain'], { git: false });
  assert.deepEqual(by['vorda-nocwd'], { git: false });
});

test('status: a changes column and the object in --json', () => {
  const table = runCli(ctx, ['status']);
  assert.equal(table.status, 0, table.stderr);
  const header = table.stdout.split('\n').find((l) => l.includes('tmux session'));
  assert.match(header, /state\s+context\s+changes\s+label/);
  const row = table.stdout.split('\n').find((l) => l.startsWith('vorda-repo '));
  assert.match(row, /  3 files \+3 \u22123\s+vorda-repo$/);
  const plainRow = table.stdout.split('\n').find((l) => l.startsWith('vorda-plain '));
  assert.doesNotMatch(plainRow, /file/);

  const json = runCli(ctx, ['status', '--json']);
  assert.equal(json.status, 0, json.stderr);
  const sessions = Object.fromEntries(JSON.parse(json.stdout).sessions.map((s) => [s.tmux_name, s]));
  assert.deepEqual(sessions['vorda-repo'].changes.totals, { files: 3, added: 3, removed: 3 });
  assert.equal(sessions['vorda-repo'].changes.files, undefined);
  assert.deepEqual(sessions['vorda-plain'].changes, { git: false });
});

test('an edit shows within the cache window, with a new tag', async () => {
  const before = await changes('tmux_name=vorda-repo');
  fs.appendFileSync(path.join(repo, 'README'), 'edited\n');
  const after = await waitFor(async () => {
    const r = await changes('tmux_name=vorda-repo', { 'If-None-Match': before.headers.get('etag') });
    return r.status === 200 ? r : null;
  }, { timeout: 6000, interval: 200, what: 'the edit to show' });
  assert.notEqual(after.headers.get('etag'), before.headers.get('etag'));
  assert.deepEqual(after.json.files.find((f) => f.path === 'README'),
    { path: 'README', status: 'modified', added: 1, removed: 0 });
  assert.deepEqual(after.json.totals, { files: 4, added: 4, removed: 3 });
  fs.writeFileSync(path.join(repo, 'README'), 'unchanged\n');
});
