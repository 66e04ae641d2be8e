// The conversation endpoints, the turn cache behind them and the QR image,
// through the running daemon. Parses are counted from the daemon's read
// bytes in /proc/<pid>/io: one parse of a transcript reads it once.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, runTool, projectsDir } from './harness.mjs';

let ctx;
let d;
let projects;
before(async () => {
  ctx = makeEnv();
  projects = projectsDir(ctx);
  fs.mkdirSync(projects, { recursive: true });
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const rec = (type, content, extra = {}) =>
  JSON.stringify({ type, ...extra, message: { role: type, content } }) + '\n';
const file = (uuid) => path.join(projects, `${uuid}.jsonl`);

function bytesRead() {
  const io = fs.readFileSync(`/proc/${d.proc.pid}/io`, 'utf8');
  return Number(/rchar: (\d+)/.exec(io)[1]);
}

// A transcript of about `mib` MiB whose bulk is a skipped record type.
function bigTranscript(uuid, mib, lastText = 'the end') {
  const filler = rec('progress', 'p'.repeat(64 * 1024));
  let text = rec('user', 'start');
  const n = Math.ceil((mib * 1024 * 1024) / filler.length);
  text += filler.repeat(n);
  text += rec('assistant', lastText);
  fs.writeFileSync(file(uuid), text);
  return text.length;
}

// How many times the daemon read the file between two readings of its
// read counter (other reads of the daemon are tiny next to the file).
const parsesBetween = (before, after, size) => Math.round((after - before) / size);

test('conversation: turns, appended turn on the next GET, touched file parsed again', async () => {
  fs.writeFileSync(file('conv-a'),
    rec('user', 'hello', { timestamp: '2026-04-27T10:00:00Z' }) +
    'not json\n' +
    rec('assistant', [{ type: 'text', text: 'hi there' }, { type: 'tool_use', name: 'Bash', input: { z: 1, a: 'x' } }]));
  let r = await api(d.base, '/api/conversation/conv-a');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.headers.get('content-type'), 'application/json; charset=utf-8');
  assert.equal(r.text,
    '{"turns":[{"blocks":[{"kind":"text","text":"hello"}],"role":"user","source":null,"timestamp":"2026-04-27T10:00:00Z"},' +
    '{"blocks":[{"kind":"text","text":"hi there"},{"kind":"tool_use","name":"Bash","summary":"{\\"a\\":\\"x\\",\\"z\\":1}"}],' +
    '"role":"assistant","source":null,"timestamp":null}],' +
    '"usage":{"cache_read_tokens":0,"compactions":0,"context_tokens":0,"context_window":200000,' +
    '"input_tokens":0,"model":null,"output_tokens":0,' +
    '"subagents":{"cache_read_tokens":0,"input_tokens":0,"output_tokens":0,"turns":0},"turns":0},' +
    '"uuid":"conv-a"}');

  fs.appendFileSync(file('conv-a'), rec('user', 'next question'));
  r = await api(d.base, '/api/conversation/conv-a?x=1');
  assert.equal(r.json.turns.length, 3);
  assert.equal(r.json.turns[2].blocks[0].text, 'next question');

  // An untouched file is answered from the cache; a touched one of the
  // same size may have been rewritten in place, so it is read again whole;
  // one that grew is read on from where the last reading stopped.
  const size = bigTranscript('conv-big', 2);
  await api(d.base, '/api/conversation/conv-big');
  let before = bytesRead();
  await api(d.base, '/api/conversation/conv-big');
  assert.equal(parsesBetween(before, bytesRead(), size), 0);
  const later = new Date(Date.now() + 5000);
  fs.utimesSync(file('conv-big'), later, later);
  before = bytesRead();
  r = await api(d.base, '/api/conversation/conv-big');
  assert.equal(r.json.turns.length, 2);
  assert.equal(parsesBetween(before, bytesRead(), size), 1);
  fs.appendFileSync(file('conv-big'), rec('user', 'one more'));
  before = bytesRead();
  r = await api(d.base, '/api/conversation/conv-big');
  assert.equal(r.json.turns.length, 3);
  assert.equal(r.json.turns[2].blocks[0].text, 'one more');
  assert.ok(bytesRead() - before < 64 * 1024, 'the appended line alone is read');
  // Rewritten from the start: read whole again.
  bigTranscript('conv-big', 2, 'rewritten');
  before = bytesRead();
  r = await api(d.base, '/api/conversation/conv-big');
  assert.equal(r.json.turns[1].blocks[0].text, 'rewritten');
  assert.equal(parsesBetween(before, bytesRead(), size), 1);
});

test('conversation: an unchanged poll with If-None-Match is a bodiless 304', async () => {
  fs.writeFileSync(file('conv-tag'), rec('user', 'tagged'));
  let r = await api(d.base, '/api/conversation/conv-tag');
  assert.equal(r.status, 200);
  const tag = r.headers.get('etag');
  assert.match(tag, /^"[^"]+"$/);
  r = await api(d.base, '/api/conversation/conv-tag', { headers: { 'If-None-Match': tag } });
  assert.equal(r.status, 304);
  assert.equal(r.text, '');
  assert.equal(r.headers.get('etag'), tag);
  // The keep-alive connection still serves the next request after a 304.
  fs.appendFileSync(file('conv-tag'), rec('assistant', 'grown'));
  r = await api(d.base, '/api/conversation/conv-tag', { headers: { 'If-None-Match': tag } });
  assert.equal(r.status, 200);
  assert.notEqual(r.headers.get('etag'), tag);
  assert.equal(r.json.turns.length, 2);
});

test('conversation: errors', async () => {
  const cases = [
    ['/api/conversation/', 400, 'bad uuid'],
    ['/api/conversation/a/b', 400, 'bad uuid'],
    ['/api/conversation/missing-one', 404, 'transcript not found: missing-one'],
  ];
  for (const [p, status, error] of cases) {
    const r = await api(d.base, p);
    assert.equal(r.status, status, p);
    assert.deepEqual(r.json, { error }, p);
  }
  fs.writeFileSync(file('too-big'), '');
  fs.truncateSync(file('too-big'), 32 * 1024 * 1024 + 1);
  const r = await api(d.base, '/api/conversation/too-big');
  assert.equal(r.status, 413);
  assert.equal(r.json.error,
    'transcript exceeds 32 MB cap (33554433); refusing full-parse to protect daemon memory');
});

test('conversation: ten concurrent requests for an uncached transcript parse it once', async () => {
  const size = bigTranscript('conc', 8, 'concurrent answer');
  const before = bytesRead();
  const answers = await Promise.all(
    Array.from({ length: 10 }, () => api(d.base, '/api/conversation/conc')));
  for (const r of answers) {
    assert.equal(r.status, 200);
    assert.equal(r.json.turns[1].blocks[0].text, 'concurrent answer');
  }
  assert.equal(parsesBetween(before, bytesRead(), size), 1);
});

test('conversation: the 33rd transcript evicts the one changed longest ago', async () => {
  // The 32 others carry the newest times (2030) and evict-00 a time
  // between theirs and every earlier test's transcript, so after reading
  // 01..31 and then 00 the cache holds exactly these 32.
  const size = bigTranscript('evict-00', 1);
  const t2029 = new Date('2029-01-01T00:00:00Z');
  const t2030 = new Date('2030-01-01T00:00:00Z');
  fs.utimesSync(file('evict-00'), t2029, t2029);
  for (let i = 1; i <= 32; i++) {
    const uuid = `evict-${String(i).padStart(2, '0')}`;
    fs.writeFileSync(file(uuid), rec('user', uuid));
    fs.utimesSync(file(uuid), t2030, t2030);
  }
  for (let i = 1; i <= 31; i++) {
    await api(d.base, `/api/conversation/evict-${String(i).padStart(2, '0')}`);
  }
  await api(d.base, '/api/conversation/evict-00');
  // evict-00 is read last before the 33rd, yet its file is the oldest.
  let before = bytesRead();
  await api(d.base, '/api/conversation/evict-00');
  assert.equal(parsesBetween(before, bytesRead(), size), 0, 'cached before the 33rd');
  await api(d.base, '/api/conversation/evict-32');
  before = bytesRead();
  const r = await api(d.base, '/api/conversation/evict-00');
  assert.equal(r.status, 200);
  assert.equal(parsesBetween(before, bytesRead(), size), 1, 'evicted by the 33rd');
});

function session(name, extra = {}) {
  const t = new Date(Date.now() - 120000).toISOString();
  return {
    tmux_name: name, label: name, label_slug: name, created_at: t, last_activity: t,
    keepalive: false, rc_url: null, last_pane_size: 0, mode: 'interactive',
    transcript_uuid: null, pre_spawn_jsonls: null, ...extra,
  };
}

test('sessions: keys, and latest texts only from transcripts already cached', async () => {
  fs.writeFileSync(file('bound-1'),
    rec('user', 'what is up') + rec('assistant', [{ type: 'text', text: 'all good' }]));
  ctx.writeState({
    sessions: [session('s-bound', { transcript_uuid: 'bound-1' }), session('s-free')],
    qx_squad_disabled_at: null,
    threads_cse: { 'bound-1': 'cse_1', other: 'cse_2' },
  });
  let r = await api(d.base, '/api/sessions');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(Object.keys(r.json), ['now', 'qx_squad_disabled_at', 'repo', 'sessions']);
  const keys = ['activity', 'alive', 'changes', 'created_at', 'cse_id', 'idle_minutes', 'keepalive', 'label', 'label_slug',
    'last_activity', 'latest_assistant', 'latest_user', 'mode', 'rc_url', 'tmux_name', 'transcript_uuid'];
  // `preview` and `usage` come from the watchdog's glance at the transcript,
  // once a tick has looked (card_glance.test.mjs).
  for (const s of r.json.sessions) {
    assert.deepEqual(Object.keys(s).filter((k) => k !== 'preview' && k !== 'usage'), keys);
  }
  const [bound, free] = r.json.sessions;
  assert.equal(bound.cse_id, 'cse_1');
  assert.equal(free.cse_id, null);
  assert.equal(bound.idle_minutes, 2);
  assert.equal(bound.alive, false);
  // Its tmux session is gone, and nothing else is known about it.
  assert.deepEqual(bound.activity, { detail: null, since: null, source: 'pane', state: 'ended' });
  // Not read yet: /api/sessions never reads a transcript itself (only a
  // watchdog tick may have glanced at its tail meanwhile).
  if (!('preview' in bound)) {
    assert.equal(bound.latest_assistant, null);
    assert.equal(bound.latest_user, null);
  }

  r = await api(d.base, '/api/conversation/threads?tmux_name=s-bound');
  assert.equal(r.status, 200);
  const thread = r.json.threads[0];
  assert.deepEqual(Object.keys(thread).sort(), ['bridge_session_id', 'cse_id', 'entrypoint', 'latest_assistant',
    'modified_at', 'preview', 'source', 'subagents', 'title', 'turn_count', 'usage', 'uuid']);
  assert.equal(thread.entrypoint, 'interactive');
  assert.equal(thread.turn_count, 2);
  assert.equal(thread.cse_id, 'cse_1');

  r = await api(d.base, '/api/sessions');
  assert.equal(r.json.sessions[0].latest_assistant, 'all good');
  assert.equal(r.json.sessions[0].latest_user, 'what is up');
  assert.equal(r.json.sessions[1].latest_assistant, null);
});

test('threads: unbound lists sdk-cli transcripts since creation; errors', async () => {
  const created = new Date(Date.now() - 60000);
  fs.writeFileSync(file('rc-thread'),
    JSON.stringify({ type: 'user', entrypoint: 'sdk-cli', source: 'phone', message: { content: 'from phone' } }) + '\n');
  fs.writeFileSync(file('old-rc'), JSON.stringify({ type: 'user', entrypoint: 'sdk-cli' }) + '\n');
  const old = new Date(created.getTime() - 3600000);
  fs.utimesSync(file('old-rc'), old, old);
  ctx.writeState({
    sessions: [session('a b', { created_at: created.toISOString(), mode: 'rc' })],
    qx_squad_disabled_at: null,
    threads_cse: { 'rc-thread': 'cse_rc' },
  });
  let r = await api(d.base, '/api/conversation/threads?tmux_name=a+b');
  assert.equal(r.status, 200, r.text);
  assert.equal(r.json.tmux_name, 'a b');
  assert.deepEqual(r.json.threads.map((t) => t.uuid), ['rc-thread']);
  assert.equal(r.json.threads[0].cse_id, 'cse_rc');
  assert.equal(r.json.threads[0].preview, 'from phone');

  for (const [q, status, error] of [
    ['', 400, 'missing ?tmux_name=<name>'],
    ['?tmux_name=', 400, 'missing ?tmux_name=<name>'],
    ['?tmux_name=nobody', 404, 'session not found'],
  ]) {
    r = await api(d.base, `/api/conversation/threads${q}`);
    assert.equal(r.status, status, q);
    assert.deepEqual(r.json, { error }, q);
  }

  // A bound session whose transcript is gone: 200 with no threads.
  ctx.writeState({ sessions: [session('gone', { transcript_uuid: 'no-such' })], qx_squad_disabled_at: null, threads_cse: {} });
  r = await api(d.base, '/api/conversation/threads?tmux_name=gone');
  assert.equal(r.status, 200);
  assert.deepEqual(r.json, { threads: [], tmux_name: 'gone' });
});

test('sessions and threads: an unchanged poll with If-None-Match is a bodiless 304', async () => {
  fs.writeFileSync(file('tag-bound'), rec('user', 'bound prompt'));
  const state = {
    sessions: [session('s-tag', { transcript_uuid: 'tag-bound' }), session('s-rc', { mode: 'rc' })],
    qx_squad_disabled_at: null,
    threads_cse: {},
  };
  ctx.writeState(state);
  const sdkCli = JSON.stringify({ type: 'user', entrypoint: 'sdk-cli', message: { content: 'rc prompt' } }) + '\n';
  const cases = [
    ['/api/sessions', () => { state.sessions[1].label = 'relabelled'; ctx.writeState(state); }],
    ['/api/conversation/threads?tmux_name=s-tag', () => fs.appendFileSync(file('tag-bound'), rec('assistant', 'reply'))],
    ['/api/conversation/threads?tmux_name=s-rc', () => fs.writeFileSync(file('tag-rc'), sdkCli)],
  ];
  for (const [p, change] of cases) {
    let r = await api(d.base, p);
    assert.equal(r.status, 200, p);
    const tag = r.headers.get('etag');
    assert.match(tag ?? '', /^"[^"]+"$/, p);
    r = await api(d.base, p, { headers: { 'If-None-Match': tag } });
    assert.equal(r.status, 304, p);
    assert.equal(r.text, '', p);
    assert.equal(r.headers.get('etag'), tag, p);
    change();
    r = await api(d.base, p, { headers: { 'If-None-Match': tag } });
    assert.equal(r.status, 200, p);
    assert.notEqual(r.headers.get('etag'), tag, p);
    assert.ok(r.json, p);
  }
});

test('qr: the image of a remote-control URL decodes back to it, at its 220-pixel minimum size', async () => {
  const url = 'https://claude.ai/code/session_01AbCdEfGhIjKlMnOpQrStUv?x=1&y=2';
  const r = await fetch(`${d.base}/api/qr?data=${encodeURIComponent(url)}`);
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('content-type'), 'image/svg+xml');
  assert.equal(r.headers.get('cache-control'), 'no-cache');
  const svg = await r.text();
  const side = Number(/width="(\d+)"/.exec(svg)[1]);
  const first = /M(\d+) (\d+)h(\d+)v/.exec(svg);
  const s = Number(first[3]);
  const modules = side / s;  // symbol plus the quiet zone
  assert.ok(Number.isInteger(modules));
  assert.equal(s, Math.max(1, Math.ceil(220 / modules)));
  assert.ok(side >= 220);
  assert.equal((modules - 8 - 17) % 4, 0, 'a standard QR size');
  const svgFile = path.join(ctx.root, 'qr.svg');
  const pngFile = path.join(ctx.root, 'qr.png');
  fs.writeFileSync(svgFile, svg);
  const conv = runTool('rsvg-convert', ['-o', pngFile, svgFile]);
  assert.equal(conv.status, 0, conv.stderr);
  // The PNG header's IHDR chunk holds the width and height.
  const png = fs.readFileSync(pngFile);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [side, side]);
  const z = runTool('zbarimg', ['--raw', '-q', pngFile]);
  assert.equal(z.status, 0, z.stderr);
  assert.equal(z.stdout.trim(), url);

  const bad = await api(d.base, '/api/qr?data=%FF');
  assert.equal(bad.status, 400);
  assert.deepEqual(bad.json, { error: 'missing ?data=<url>' });
});

test('attach: refused without --lan', async () => {
  const r = await api(d.base, '/attach');
  assert.equal(r.status, 403);
  assert.deepEqual(r.json, { error: 'lan disabled; start with --lan' });
});
