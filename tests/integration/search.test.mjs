// Full-text search through the daemon and the command line: the index the
// daemon's thread keeps, a transcript appended found within one interval,
// bad queries answered 400 (exit status 1), the hit shape pages read.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, runCli, waitFor, projectsDir } from './harness.mjs';

const INTERVAL_SECS = 2;
const UUID = '0b8f7c1e-1234-4abc-9def-000000000001';

let ctx;
let d;
let projects;
const rec = (type, content, extra = {}) =>
  JSON.stringify({ type, timestamp: '2026-03-04T05:06:07.000Z', ...extra, message: { role: type, content } }) + '\n';
const file = (uuid) => path.join(projects, `${uuid}.jsonl`);

before(async () => {
  ctx = makeEnv({ extraEnv: { VORDA_RC_WATCHDOG_INTERVAL_SECS: String(INTERVAL_SECS) } });
  projects = projectsDir(ctx);
  fs.mkdirSync(projects, { recursive: true });
  fs.writeFileSync(file(UUID), rec('user', 'where is the flamingo <script>alert(1)</script>') +
    rec('assistant', [{ type: 'text', text: 'the flamingo is in the zoo' }]));
  ctx.writeState({ sessions: [{ tmux_name: 'topic-1', label: 'Topic', label_slug: 'topic',
    created_at: '2026-03-04T05:00:00Z', last_activity: '2026-03-04T05:00:00Z', keepalive: false,
    rc_url: null, last_pane_size: 0, mode: 'interactive', transcript_uuid: UUID,
    pre_spawn_jsonls: [] }] });
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const search = (q, extra = '') => api(d.base, `/api/search?q=${encodeURIComponent(q)}${extra}`);

test('the daemon indexes the transcripts and answers hits in the shared shape', async () => {
  const r = await waitFor(async () => {
    const a = await search('flamingo');
    return a.status === 200 && a.json.hits.length === 2 ? a : null;
  }, { timeout: 20000, what: 'the first index pass' });
  assert.equal(r.json.query, 'flamingo');
  const [newest, oldest] = r.json.hits;
  assert.deepEqual(Object.keys(oldest), ['at', 'role', 'snippet', 'tmux_name', 'turn', 'uuid']);
  assert.equal(oldest.uuid, UUID);
  assert.equal(oldest.tmux_name, 'topic-1');
  assert.equal(oldest.role, 'user');
  assert.equal(oldest.turn, 0);
  assert.equal(oldest.at, '2026-03-04T05:06:07.000Z');
  assert.match(oldest.snippet, /<mark>flamingo<\/mark> &lt;script&gt;alert\(1\)&lt;\/script&gt;/);
  assert.equal(newest.role, 'assistant');
  assert.equal(newest.turn, 1);
  assert.equal((await search('flamingo', '&limit=1')).json.hits.length, 1);
});

test('a record appended is found within one interval', async () => {
  await waitFor(async () => (await search('flamingo')).json?.hits?.length === 2,
    { timeout: 20000, what: 'the first index pass' });
  fs.appendFileSync(file(UUID), rec('user', 'now about the axolotl'));
  const start = Date.now();
  const hit = await waitFor(async () => (await search('axolotl')).json.hits[0],
    { timeout: 20000, interval: 200, what: 'the appended record' });
  // One interval, plus the pass itself and the polling.
  assert.ok(Date.now() - start <= (INTERVAL_SECS + 2) * 1000, `${Date.now() - start} ms`);
  assert.equal(hit.turn, 2);
});

test('bad queries answer 400 with the reason, never 500', async () => {
  for (const q of ['"unclosed', '-only', 'foo AND']) {
    const r = await search(q);
    assert.equal(r.status, 400, q);
    assert.equal(typeof r.json.error, 'string');
    assert.ok(r.json.error.length > 0);
  }
  assert.equal((await api(d.base, '/api/search')).status, 400);
  assert.equal((await search('flamingo', '&limit=x')).status, 400);
});

test('the command line searches too, as text or as the API object', async () => {
  await waitFor(async () => (await search('flamingo')).json?.hits?.length === 2,
    { timeout: 20000, what: 'the first index pass' });
  const j = runCli(ctx, ['search', 'flamingo', '-zoo', '--json']);
  assert.equal(j.status, 0, j.stderr);
  const answer = JSON.parse(j.stdout);
  assert.equal(answer.query, 'flamingo -zoo');
  assert.equal(answer.hits.length, 1);
  assert.equal(answer.hits[0].role, 'user');
  assert.equal(answer.hits[0].tmux_name, 'topic-1');

  const t = runCli(ctx, ['search', 'flamingo', '--limit', '1']);
  assert.equal(t.status, 0, t.stderr);
  assert.match(t.stdout, /topic-1 \(0b8f7c1e-[^)]*\)\s+turn 1\s+assistant\n\s+the \[flamingo\] is in the zoo/);

  const bad = runCli(ctx, ['search', '"unclosed']);
  assert.equal(bad.status, 1);
  assert.match(bad.stderr, /ERROR: bad search: unclosed quote/);
  assert.equal(runCli(ctx, ['search']).status, 2);
});
