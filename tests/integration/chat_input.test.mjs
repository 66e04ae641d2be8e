// Chat input endpoints against a running daemon: the pending-input queue,
// tab trace lines, typing into panes (with late transcript binding) and
// image uploads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, waitFor, sleep } from './harness.mjs';

const UPLOAD_DIR = '/tmp/vorda-rc-uploads';
let ctx;
let daemon;
const projects = () => path.join(ctx.home, '.claude', 'projects', '-home-vorda-project');

function session(fields) {
  const at = '2026-01-02T03:04:05Z';
  return {
    tmux_name: fields.tmux_name, label: fields.tmux_name, label_slug: fields.tmux_name,
    created_at: at, last_activity: at, keepalive: false, rc_url: null, last_pane_size: 0,
    mode: 'rc', transcript_uuid: null, pre_spawn_jsonls: null, ...fields,
  };
}
function state(sessions) {
  return { sessions, qx_squad_disabled_at: null, threads_cse: {} };
}
const stderrLines = () => daemon.out.stderr.split('\n');
const capture = (name) => ctx.tmux('capture-pane', '-p', '-t', name).stdout ?? '';
const standinPrompts = () => {
  const log = path.join(ctx.home, 'claude-standin.log');
  if (!fs.existsSync(log)) return [];
  return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    .filter((e) => e.event === 'prompt').map((e) => e.text);
};

// Starts the interactive stand-in in its own tmux session and waits until it
// reads keys (it flushes anything typed before its prompt appears).
async function startStandin(name) {
  const r = ctx.tmux('new-session', '-d', '-s', name, '-x', '200', '-y', '50', '-c', ctx.home, 'claude');
  assert.equal(r.status, 0, r.stderr);
  await waitFor(() => capture(name).includes('>'), { timeout: 30000, what: `${name} prompt` });
  await sleep(300);
}

before(async () => {
  ctx = makeEnv();
  daemon = await startDaemon(ctx);
});
after(async () => {
  await daemon?.stop();
  ctx?.cleanup();
});

test('queued texts are handed out once each, oldest first, per exact name', async () => {
  const q = (body) => api(daemon.base, '/api/test/queue_input', { body });
  const poll = (query) => api(daemon.base, `/api/test/poll_input${query}`);

  assert.deepEqual((await q({ tmux_name: 'no-such-session', text: 'one' })).json,
    { ok: true, queued_for: 'no-such-session' });
  await q({ tmux_name: 'no-such-session', text: 'two' });
  await q({ tmux_name: 'a b', text: 'spaced' });
  assert.deepEqual((await poll('?session=never-queued')).json, { text: null });
  assert.deepEqual((await poll('?session=no-such-session')).json, { text: 'one' });
  assert.deepEqual((await poll('?x=1&session=no-such-session')).json, { text: 'two' });
  assert.deepEqual((await poll('?session=no-such-session')).json, { text: null });
  // Percent-escapes are decoded, and the last session= piece wins.
  assert.deepEqual((await poll('?session=zzz&session=a%20b')).json, { text: 'spaced' });

  for (const query of ['', '?session=', '?session', '?tmux_name=a']) {
    const r = await poll(query);
    assert.equal(r.status, 400, query);
    assert.deepEqual(r.json, { error: 'missing ?session=<tmux_name>' }, query);
  }
  const cases = [
    [{ text: 'x' }, 'missing field `tmux_name`'],
    [{ tmux_name: 'n' }, 'missing field `text`'],
    [{ tmux_name: 'n', text: '' }, 'text cannot be empty'],
  ];
  for (const [body, error] of cases) {
    const r = await q(body);
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.equal(r.json.error, error);
  }
});

test('a queue holding 1000 texts refuses more with 429 until one is polled', async () => {
  const name = 'flooded';
  for (let i = 0; i < 1000; i += 50) {
    const batch = [];
    for (let j = i; j < i + 50; j++) {
      batch.push(api(daemon.base, '/api/test/queue_input', { body: { tmux_name: name, text: `t${j}` } }));
    }
    for (const r of await Promise.all(batch)) assert.equal(r.status, 200);
  }
  const full = await api(daemon.base, '/api/test/queue_input', { body: { tmux_name: name, text: 'extra' } });
  assert.equal(full.status, 429);
  assert.match(full.json.error, /full/);
  const other = await api(daemon.base, '/api/test/queue_input', { body: { tmux_name: 'calm', text: 'x' } });
  assert.equal(other.status, 200);
  const first = await api(daemon.base, `/api/test/poll_input?session=${name}`);
  assert.match(first.json.text, /^t\d+$/);
  const again = await api(daemon.base, '/api/test/queue_input', { body: { tmux_name: name, text: 'extra' } });
  assert.equal(again.status, 200);
});

test('tab log writes the body as compact JSON, {} for anything that is not JSON', async () => {
  const cases = [
    ['not json at all', '[tab-log] {}'],
    ['', '[tab-log] {}'],
    [{ step: 'sent', n: 2, nested: { b: [1, 2], a: 'x y' } },
      '[tab-log] {"n":2,"nested":{"a":"x y","b":[1,2]},"step":"sent"}'],
  ];
  for (const [body, line] of cases) {
    const r = await api(daemon.base, '/api/test/log', { method: 'POST', body });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json, { ok: true });
    await waitFor(() => stderrLines().includes(line), { what: line });
  }
});

test('inject types the whole text into an unrecorded session and logs 60 characters', async () => {
  const typed = path.join(ctx.home, 'typed.txt');
  assert.equal(ctx.tmux('new-session', '-d', '-s', 'plain', '-x', '200', '-y', '50', '-c', ctx.home,
    `cat > ${typed}`).status, 0);
  const readStateText = () => (fs.existsSync(ctx.stateFile) ? fs.readFileSync(ctx.stateFile, 'utf8') : null);
  const stateBefore = readStateText();
  const text = 'é'.repeat(10) + 'x'.repeat(85) + ' end!';
  assert.equal([...text].length, 100);
  const r = await api(daemon.base, '/api/inject', { body: { tmux_name: 'plain', text } });
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json, { ok: true, bytes: Buffer.byteLength(text) });
  assert.ok(stderrLines().includes(`[inject] tmux=plain text=${[...text].slice(0, 60).join('')}`),
    daemon.out.stderr);
  await waitFor(() => fs.existsSync(typed) && fs.readFileSync(typed, 'utf8') === `${text}\n`,
    { what: 'typed line' });
  // Not in the state: the state file is left as it was.
  assert.equal(readStateText(), stateBefore);
});

test('inject refuses bad bodies and missing sessions before typing anything', async () => {
  const before = daemon.out.stderr.length;
  const empty = await api(daemon.base, '/api/inject', { body: { tmux_name: 'plain', text: '' } });
  assert.equal(empty.status, 400);
  assert.deepEqual(empty.json, { error: 'text cannot be empty' });
  const noName = await api(daemon.base, '/api/inject', { body: { text: 'x' } });
  assert.equal(noName.status, 400);
  assert.equal(noName.json.error, 'missing field `tmux_name`');
  await sleep(100);
  assert.doesNotMatch(daemon.out.stderr.slice(before), /\[inject\]/);

  const missing = await api(daemon.base, '/api/inject', { body: { tmux_name: 'ghost', text: 'hi' } });
  assert.equal(missing.status, 404);
  assert.deepEqual(missing.json, { error: 'tmux session not found' });
  const lines = stderrLines();
  const at = lines.indexOf('[inject] tmux=ghost text=hi');
  assert.ok(at >= 0, daemon.out.stderr);
  assert.ok(lines.slice(at + 1).includes('[inject] REJECTED: tmux session not found'), daemon.out.stderr);
});

test('inject binds an interactive session carrying a snapshot to its new transcript', async () => {
  await startStandin('late');
  await startStandin('unbound');
  fs.mkdirSync(projects(), { recursive: true });
  const old = path.join(projects(), 'old-transcript.jsonl');
  fs.writeFileSync(old, '{"type":"user","message":{"role":"user","content":"old"}}\n');
  ctx.writeState(state([
    session({ tmux_name: 'late', mode: 'interactive', pre_spawn_jsonls: ['old-transcript'] }),
    session({ tmux_name: 'unbound', mode: 'interactive' }),
  ]));
  // A transcript from the snapshot written during the window is never bound.
  fs.appendFileSync(old, '{"type":"user","message":{"role":"user","content":"again"}}\n');

  const r = await api(daemon.base, '/api/inject', { body: { tmux_name: 'late', text: 'first prompt' } });
  assert.equal(r.status, 200, r.text);
  const s = ctx.readState().sessions.find((x) => x.tmux_name === 'late');
  assert.notEqual(s.last_activity, '2026-01-02T03:04:05Z');
  assert.ok(s.transcript_uuid, JSON.stringify(s));
  assert.notEqual(s.transcript_uuid, 'old-transcript');
  assert.equal(s.pre_spawn_jsonls, null);
  const bound = fs.readFileSync(path.join(projects(), `${s.transcript_uuid}.jsonl`), 'utf8');
  assert.match(bound, /first prompt/);

  // Without a snapshot the session is not bound, although its assistant
  // writes a new transcript too.
  const files = () => fs.readdirSync(projects()).length;
  const count = files();
  const u = await api(daemon.base, '/api/inject', { body: { tmux_name: 'unbound', text: 'hello' } });
  assert.equal(u.status, 200);
  await waitFor(() => files() > count, { timeout: 20000, what: 'second transcript' });
  await sleep(500);
  const after = ctx.readState().sessions.find((x) => x.tmux_name === 'unbound');
  assert.equal(after.transcript_uuid, null);
  assert.notEqual(after.last_activity, '2026-01-02T03:04:05Z');
});

test('inject refuses to type when the state file cannot be parsed', async () => {
  const broken = '{"sessions": [ not json';
  ctx.writeState(broken);
  const prompts = standinPrompts().length;
  const r = await api(daemon.base, '/api/inject', { body: { tmux_name: 'late', text: 'must not arrive' } });
  assert.equal(r.status, 500);
  assert.ok(r.json.error.length > 0);
  await sleep(500);
  assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), broken);
  assert.equal(standinPrompts().length, prompts);
  fs.rmSync(ctx.stateFile);
});

test('uploads', async (t) => {
  const created = [];
  t.after(() => { for (const p of created) fs.rmSync(p, { force: true }); });
  const upload = (body) => api(daemon.base, '/api/upload', { body });
  const listing = () => (fs.existsSync(UPLOAD_DIR) ? fs.readdirSync(UPLOAD_DIR).sort() : []);

  await t.test('exactly 8 MiB is stored byte for byte in a private file', async () => {
    const data = crypto.randomBytes(8388608);
    const r = await upload({ data_b64: data.toString('base64') });
    assert.equal(r.status, 200, r.text);
    created.push(r.json.path);
    assert.equal(r.json.ok, true);
    assert.equal(r.json.bytes, 8388608);
    assert.match(r.json.path, /^\/tmp\/vorda-rc-uploads\/\d+-[0-9a-z]{12}\.png$/);
    assert.ok(fs.readFileSync(r.json.path).equals(data));
    assert.equal(fs.statSync(r.json.path).mode & 0o777, 0o600);
    assert.equal(fs.statSync(UPLOAD_DIR).mode & 0o777, 0o700);
  });

  await t.test('one byte more answers 413 and writes nothing', async () => {
    const before = listing();
    const r = await upload({ data_b64: crypto.randomBytes(8388609).toString('base64') });
    assert.equal(r.status, 413);
    assert.deepEqual(r.json, { error: 'upload exceeds 8 MB' });
    assert.deepEqual(listing(), before);
  });

  await t.test('extensions', async () => {
    const jpg = await upload({ data_b64: 'aGk=', ext: 'jpg' });
    assert.equal(jpg.status, 200);
    created.push(jpg.json.path);
    assert.match(jpg.json.path, /\.jpg$/);
    assert.equal(fs.readFileSync(jpg.json.path, 'utf8'), 'hi');
    const nul = await upload({ data_b64: 'aGk=', ext: null });
    created.push(nul.json.path);
    assert.match(nul.json.path, /\.png$/);

    const before = listing();
    for (const ext of ['../x', 'a/b', '', 'x'.repeat(17), 'tar.gz']) {
      const r = await upload({ data_b64: 'aGk=', ext });
      assert.equal(r.status, 400, ext);
      assert.match(r.json.error, /ext/, ext);
    }
    assert.deepEqual(listing(), before);
  });

  await t.test('base64 that is not strict standard base64 is refused', async () => {
    const cases = [
      ['data:image/png;base64,aGk=', 'base64 decode: Invalid symbol 58, offset 4.'],
      ['aGk', 'base64 decode: Invalid padding'],
      ['aG k=', 'base64 decode: Invalid symbol 32, offset 2.'],
    ];
    for (const [data_b64, error] of cases) {
      const r = await upload({ data_b64 });
      assert.equal(r.status, 400, data_b64);
      assert.deepEqual(r.json, { error }, data_b64);
    }
    const missing = await upload({ ext: 'png' });
    assert.equal(missing.status, 400);
    assert.equal(missing.json.error, 'missing field `data_b64`');
    const wrongType = await upload({ data_b64: 5 });
    assert.equal(wrongType.status, 400);
    assert.match(wrongType.json.error, /invalid type: integer `5`/);
  });
});
