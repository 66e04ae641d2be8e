// What a card shows of a session right after the daemon starts, before
// anyone opens its conversation: the preview the watchdog read from the
// transcript's tail and the thread's token usage; the same usage in the
// thread list, the conversation answer and `status`.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, runCli, projectsDir, waitFor } from './harness.mjs';

let ctx;
let d;

const usage = (input, creation, read, output) => ({
  input_tokens: input, cache_creation_input_tokens: creation, cache_read_input_tokens: read, output_tokens: output,
});
const line = (o) => JSON.stringify(o) + '\n';
const user = (text, ts) => line({ type: 'user', timestamp: ts, message: { role: 'user', content: text } });
const reply = (id, text, u, ts, extra = {}) => line({
  type: 'assistant', timestamp: ts, ...extra,
  message: { id, role: 'assistant', model: 'claude-opus-4-5', content: [{ type: 'text', text }], usage: u },
});

function session(name, extra = {}) {
  const t = new Date(Date.now() - 60000).toISOString();
  return {
    tmux_name: name, label: name, label_slug: name, created_at: t, last_activity: t,
    keepalive: false, rc_url: null, last_pane_size: 0, mode: 'interactive',
    transcript_uuid: null, pre_spawn_jsonls: null, ...extra,
  };
}

// 124,000 of 200,000 in use after the last request: "62 %".
const expectedUsage = {
  cache_read_tokens: 150000, compactions: 1, context_tokens: 124000, context_window: 200000,
  input_tokens: 4000, model: 'claude-opus-4-5', output_tokens: 700,
  subagents: { cache_read_tokens: 0, input_tokens: 5, output_tokens: 6, turns: 1 }, turns: 2,
};

before(async () => {
  ctx = makeEnv();
  const projects = projectsDir(ctx);
  fs.mkdirSync(projects, { recursive: true });
  fs.writeFileSync(path.join(projects, 'glance-1.jsonl'),
    user('first question', '2026-05-01T09:00:00Z') +
    reply('msg_1', 'early', usage(1000, 0, 50000, 200), '2026-05-01T09:00:01Z') +
    line({ type: 'system', subtype: 'compact_boundary', content: 'Conversation compacted' }) +
    line({ type: 'user', isCompactSummary: true, message: { role: 'user', content: 'summary' } }) +
    user('second question', '2026-05-01T09:01:00Z') +
    reply('msg_2', '## Result\n\n**All green:** see [report](r.md) and `make test`.',
      usage(3000, 21000, 100000, 500), '2026-05-01T09:01:30Z') +
    reply('msg_s', 'helper', usage(5, 0, 0, 6), '2026-05-01T09:01:31Z', { parentUuid: 'x', isSidechain: true }) +
    line({ type: 'user', message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 't', content: 'ok' }] } }));
  ctx.writeState({
    sessions: [session('s-glance', { transcript_uuid: 'glance-1' }), session('s-none')],
    qx_squad_disabled_at: null,
    threads_cse: {},
  });
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

test('cards: preview and usage on /api/sessions right after the daemon starts', async () => {
  // The watchdog's first look runs as the daemon starts; nobody has opened
  // the conversation.
  const listed = await waitFor(async () => {
    const r = await api(d.base, '/api/sessions');
    return r.json?.sessions?.[0]?.preview ? r.json : null;
  }, { what: 'a preview on the card' });
  const [bound, free] = listed.sessions;
  assert.deepEqual(bound.preview, {
    at: '2026-05-01T09:01:30Z', role: 'assistant', text: 'Result All green: see report and make test.',
  });
  assert.deepEqual(bound.usage, expectedUsage);
  // Until the turn cache holds the conversation, the glance fills these.
  assert.equal(bound.latest_assistant, '## Result');
  assert.equal(bound.latest_user, 'second question');
  assert.equal('preview' in free, false);
  assert.equal('usage' in free, false);
});

test('usage: thread list, conversation answer and status agree', async () => {
  let r = await api(d.base, '/api/conversation/threads?tmux_name=s-glance');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json.threads[0].usage, expectedUsage);
  r = await api(d.base, '/api/conversation/glance-1');
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(Object.keys(r.json), ['turns', 'usage', 'uuid']);
  assert.deepEqual(r.json.usage, expectedUsage);
  r = await api(d.base, '/api/conversation/glance-1?since=0');
  assert.deepEqual(r.json.usage, expectedUsage);

  const json = runCli(ctx, ['status', '--json']);
  assert.equal(json.status, 0, json.stderr);
  const sessions = JSON.parse(json.stdout).sessions;
  assert.deepEqual(sessions[0].usage, expectedUsage);
  assert.equal('usage' in sessions[1], false);
  const table = runCli(ctx, ['status']);
  assert.equal(table.status, 0, table.stderr);
  const lines = table.stdout.split('\n');
  assert.match(lines[1], /\bcontext\s+changes\s+label$/);
  assert.match(lines.find((l) => l.startsWith('s-glance')), /\s62 %\s+s-glance$/);
  assert.match(lines.find((l) => l.startsWith('s-none')), /\s{9}s-none$/);
});
