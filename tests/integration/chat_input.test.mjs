// Chat input endpoints against a running daemon: the pending-input queue,
// tab trace lines, typing into panes (with late transcript binding) and
// image uploads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, waitFor, sleep, projectsDir, readJsonLines } from './harness.mjs';

const UPLOAD_DIR = `/tmp/vorda-rc-uploads-${process.getuid()}`;
let ctx;
let daemon;
const projects = () => projectsDir(ctx);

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
  return readJsonLines(path.join(ctx.home, 'claude-standin.log'))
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

// 150 texts of 4 MiB queued for names that are no session raised the
// daemon's memory from 15 MB to 650 MB: the table now stops at 64 MiB in all
// and at 256 names holding texts, each refused with 429.
test('the pending-input table is bounded in bytes and in names', async () => {
  const own = makeEnv();
  const d = await startDaemon(own);
  try {
    const rssMiB = () => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${d.proc.pid}/status`, 'utf8'))[1]) / 1024;
    const big = 'x'.repeat(4 << 20);
    const statuses = [];
    // 20 sends show the bound (16 fit in 64 MiB) and keep the test quick
    // under ThreadSanitizer, where each 4 MiB body takes seconds to parse.
    for (let i = 0; i < 20; i++) {
      const r = await api(d.base, '/api/test/queue_input', { body: { tmux_name: `ghost-${i}`, text: big } });
      statuses.push(r.status);
      if (r.status === 429) {
        assert.deepEqual(r.json, { error: 'input queues are full: at most 64 MiB of texts may wait' });
      }
    }
    assert.deepEqual(statuses, [...Array(16).fill(200), ...Array(4).fill(429)]);
    // The sanitizers' shadow memory and AddressSanitizer's quarantine of
    // freed blocks swamp the daemon's own resident size: the figure means
    // something only in an uninstrumented build (the Release stage).
    if (!process.env.VORDA_SANITIZER) assert.ok(rssMiB() < 200, `RSS ${rssMiB()} MiB`);
    // Polled texts free their room again.
    for (let i = 0; i < 16; i++) {
      assert.equal((await api(d.base, `/api/test/poll_input?session=ghost-${i}`)).json.text.length, big.length);
    }

    for (let i = 0; i < 256; i += 32) {
      const batch = [];
      for (let j = i; j < i + 32; j++) {
        batch.push(api(d.base, '/api/test/queue_input', { body: { tmux_name: `name-${j}`, text: 'x' } }));
      }
      for (const r of await Promise.all(batch)) assert.equal(r.status, 200, r.text);
    }
    const over = await api(d.base, '/api/test/queue_input', { body: { tmux_name: 'name-256', text: 'x' } });
    assert.equal(over.status, 429);
    assert.deepEqual(over.json, { error: 'input queues are full: 256 sessions have texts waiting' });
    // A name already waiting still takes texts; a drained name makes room.
    assert.equal((await api(d.base, '/api/test/queue_input', { body: { tmux_name: 'name-0', text: 'y' } })).status, 200);
    assert.equal((await api(d.base, '/api/test/poll_input?session=name-1')).json.text, 'x');
    assert.equal((await api(d.base, '/api/test/queue_input', { body: { tmux_name: 'name-256', text: 'x' } })).status, 200);
  } finally {
    await d.stop();
    own.cleanup();
  }
});

test('queue_input refuses what inject could not type, and malformed names', async () => {
  const cases = [
    [{ tmux_name: 'n', text: 'nul\u0000after' }, /^text holds the control character U\+0000 at byte 3/],
    [{ tmux_name: 'n', text: 'esc\u001b' }, /^text holds the control character U\+001B at byte 3/],
    [{ tmux_name: '', text: 'x' }, /^tmux session name is empty$/],
    [{ tmux_name: 'a:b', text: 'x' }, /^tmux session name "a:b" holds ':'/],
  ];
  for (const [body, error] of cases) {
    const r = await api(daemon.base, '/api/test/queue_input', { body });
    assert.equal(r.status, 400, JSON.stringify(body));
    assert.match(r.json.error, error);
  }
  assert.deepEqual((await api(daemon.base, '/api/test/poll_input?session=n')).json, { text: null });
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

// Starts a session whose pane records every byte it receives (the terminal
// is raw), and returns a reader of that record.
function recordingSession(name) {
  const typed = path.join(ctx.home, `${name}.typed`);
  assert.equal(ctx.tmux('new-session', '-d', '-s', name, '-x', '200', '-y', '50', '-c', ctx.home,
    `stty raw -echo; exec cat > ${typed}`).status, 0);
  return () => (fs.existsSync(typed) ? fs.readFileSync(typed) : Buffer.alloc(0));
}

test('inject types the whole text into a recorded session and logs 60 characters', async () => {
  const typed = recordingSession('plain');
  ctx.writeState(state([session({ tmux_name: 'plain' })]));
  await waitFor(() => fs.existsSync(path.join(ctx.home, 'plain.typed')), { what: 'recorder' });
  await sleep(200);
  const text = 'é'.repeat(10) + 'x'.repeat(85) + ' end!';
  assert.equal([...text].length, 100);
  const r = await api(daemon.base, '/api/inject', { body: { tmux_name: 'plain', text } });
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json, { ok: true, bytes: Buffer.byteLength(text) });
  assert.ok(stderrLines().includes(`[inject] tmux=plain text=${[...text].slice(0, 60).join('')}`),
    daemon.out.stderr);
  await waitFor(() => typed().toString('utf8') === `${text}\r`, { what: 'typed line' });
  assert.notEqual(ctx.readState().sessions[0].last_activity, '2026-01-02T03:04:05Z');
});

// Texts tmux read as send-keys options, command separators or escapes arrive
// in the pane byte for byte; a NUL or another control character is refused
// with 400 before anything is typed, where it used to be cut short silently.
test('inject types hostile texts exactly and refuses untypeable ones', async () => {
  const typed = recordingSession('exact');
  ctx.writeState(state([session({ tmux_name: 'exact' })]));
  await waitFor(() => fs.existsSync(path.join(ctx.home, 'exact.typed')), { what: 'recorder' });
  await sleep(200);
  const texts = ['-t=B', '-F', '--', '-N3', 'semi;', ';', 'bs\\;', 'a;b', '#{pane_id}', '#(id)',
    '{', '~', 'C-c', 'tab\tand\nnewline', 'x'.repeat(20000) + ';'];
  let expected = '';
  for (const text of texts) {
    const r = await api(daemon.base, '/api/inject', { body: { tmux_name: 'exact', text } });
    assert.equal(r.status, 200, `${text.slice(0, 20)}: ${r.text}`);
    assert.equal(r.json.bytes, Buffer.byteLength(text));
    expected += `${text}\r`;
  }
  await waitFor(() => typed().length >= Buffer.byteLength(expected), { what: 'all texts typed' });
  assert.equal(typed().toString('utf8'), expected);

  const untypeable = [
    ['nul\u0000after', 'U+0000 at byte 3'],
    ['\u001b[A', 'U+001B at byte 0'],
    ['line\r', 'U+000D at byte 4'],
    ['del\u007f', 'U+007F at byte 3'],
    ['c1\u009b', 'U+009B at byte 2'],
  ];
  for (const [text, where] of untypeable) {
    const r = await api(daemon.base, '/api/inject', { body: { tmux_name: 'exact', text } });
    assert.equal(r.status, 400, JSON.stringify(text));
    assert.equal(r.json.error, `text holds the control character ${where}, which cannot be typed `
      + 'into a terminal (tab and newline are the only control characters allowed)');
  }
  await sleep(300);
  assert.equal(typed().toString('utf8'), expected);
  ctx.tmux('kill-session', '-t', '=exact');
});

// The API used to type into any tmux session: a plain shell it never made,
// or whatever a prefix, a pattern or the empty name selected.
test('inject reaches only recorded sessions, by their exact name', async () => {
  const shell = recordingSession('usershell');
  const recorded = recordingSession('vorda-cwdfmt2-0101-abcd');
  ctx.writeState(state([session({ tmux_name: 'vorda-cwdfmt2-0101-abcd' })]));
  await sleep(500);
  const refused = [
    ['usershell', 404, 'session not recorded: usershell'],
    ['vorda-cwdfmt2', 404, 'session not recorded: vorda-cwdfmt2'],
    ['*cwdfmt2*', 404, 'session not recorded: *cwdfmt2*'],
    ['', 400, 'tmux session name is empty'],
    ['$0', 400, 'tmux session name "$0" starts with \'$\', which tmux reads as a session id'],
    ['vorda-cwdfmt2-0101-abcd:', 400,
      'tmux session name "vorda-cwdfmt2-0101-abcd:" holds \':\', which tmux does not keep in a session name'],
  ];
  for (const [tmux_name, status, error] of refused) {
    const r = await api(daemon.base, '/api/inject', { body: { tmux_name, text: 'touch /tmp/pwned' } });
    assert.equal(r.status, status, tmux_name);
    assert.deepEqual(r.json, { error }, tmux_name);
  }
  assert.ok(stderrLines().includes('[inject] REJECTED: session not recorded'), daemon.out.stderr);
  await sleep(300);
  assert.equal(shell().length, 0);
  assert.equal(recorded().length, 0);
  ctx.tmux('kill-session', '-t', '=usershell');
  ctx.tmux('kill-session', '-t', '=vorda-cwdfmt2-0101-abcd');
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

  ctx.writeState(state([session({ tmux_name: 'ghost' })]));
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
    assert.match(r.json.path, new RegExp(`^${UPLOAD_DIR}/\\d+-[0-9a-z]{12}\\.png$`));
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
