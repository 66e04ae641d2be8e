// The conversation endpoints on a realistic transcript written the way the
// assistant CLI writes them (tests/fixtures/transcripts): sub-agents left
// out unless asked for, tool results with their previews and whole texts.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, SOURCE_DIR, projectsDir } from './harness.mjs';

const UUID = '5d0c2a4e-8b1f-4c7e-9a3d-2f6e1b7c9d40';
const AGENT = 'a3f9c21e';
const fixtures = path.join(SOURCE_DIR, 'tests', 'fixtures', 'transcripts');

let ctx;
let d;
let projects;
before(async () => {
  ctx = makeEnv();
  projects = projectsDir(ctx);
  fs.mkdirSync(projects, { recursive: true });
  fs.copyFileSync(path.join(fixtures, 'real_traits.jsonl'), path.join(projects, `${UUID}.jsonl`));
  fs.copyFileSync(path.join(fixtures, `agent-${AGENT}.jsonl`), path.join(projects, `agent-${AGENT}.jsonl`));
  d = await startDaemon(ctx);
});
after(async () => {
  await d?.stop();
  ctx?.cleanup();
});

const blocksOf = (turns) => turns.flatMap((t) => t.blocks);
const taskUses = (turns) => blocksOf(turns).filter((b) => b.kind === 'tool_use' && b.name === 'Task');

test('real transcript: the main conversation, sub-agents out, every block small', async () => {
  const r = await api(d.base, `/api/conversation/${UUID}`);
  assert.equal(r.status, 200, r.text);
  const { turns } = r.json;
  assert.ok(turns.every((t) => !t.sidechain));
  assert.ok(!/iVBORw0KGgo|JVBERi|signature|<command-name>|Caveat:/.test(r.text));
  const kinds = turns.map((t) => t.kind ?? t.role);
  assert.equal(kinds.filter((k) => k === 'user').length, 8);
  assert.equal(kinds.filter((k) => k === 'queued').length, 1);
  assert.equal(kinds.filter((k) => k === 'command').length, 6);
  assert.ok(turns.some((t) => t.role === 'system' && t.kind === 'compact'));

  // Each tool result pairs with a tool use; errors are marked.
  const uses = new Set(blocksOf(turns).filter((b) => b.kind === 'tool_use').map((b) => b.id));
  const results = blocksOf(turns).filter((b) => b.kind === 'tool_result');
  assert.ok(results.length > 10);
  for (const b of results) assert.ok(uses.has(b.tool_use_id), b.tool_use_id);
  assert.equal(results.filter((b) => b.is_error).length, 3);

  // The 419-line Read output: a one-line summary and a 12-line preview.
  const longest = results.reduce((a, b) => ((b.full_length ?? 0) > (a.full_length ?? 0) ? b : a));
  assert.equal(longest.preview.split('\n').length, 12);
  assert.ok(longest.full_length > 15000);
  assert.ok(longest.preview.startsWith(longest.summary));

  const [older, newer] = taskUses(turns);
  assert.equal(older.agent_id, older.id);
  assert.equal(newer.agent_id, AGENT);
});

test('real transcript: sidechains on request, and one agent from either file', async () => {
  const plain = (await api(d.base, `/api/conversation/${UUID}`)).json.turns;
  const all = (await api(d.base, `/api/conversation/${UUID}?sidechains=1`)).json.turns;
  const side = all.filter((t) => t.sidechain);
  assert.equal(side.length, 7);
  assert.equal(all.length, plain.length + side.length);
  const [older] = taskUses(plain);
  assert.ok(side.every((t) => t.agent_id === older.agent_id));

  const fromMain = await api(d.base, `/api/conversation/${UUID}?sidechains=1&agent=${older.agent_id}`);
  assert.equal(fromMain.status, 200);
  assert.deepEqual(fromMain.json, { turns: side, uuid: UUID });

  const fromFile = await api(d.base, `/api/conversation/${UUID}?sidechains=1&agent=${AGENT}`);
  assert.equal(fromFile.status, 200);
  assert.equal(fromFile.json.turns.length, 5);
  assert.ok(fromFile.json.turns.every((t) => t.sidechain && t.agent_id === AGENT));
  assert.match(fromFile.json.turns[0].blocks[0].text, /Safari/);

  const unknown = await api(d.base, `/api/conversation/${UUID}?sidechains=1&agent=nobody`);
  assert.deepEqual(unknown.json, { turns: [], uuid: UUID });
});

test('real transcript: a tool result whole, bounded, and the errors', async () => {
  const { turns } = (await api(d.base, `/api/conversation/${UUID}`)).json;
  const longest = blocksOf(turns).filter((b) => b.kind === 'tool_result')
    .reduce((a, b) => ((b.full_length ?? 0) > (a.full_length ?? 0) ? b : a));
  const r = await api(d.base, `/api/conversation/${UUID}/tool_result/${longest.tool_use_id}`);
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(Object.keys(r.json), ['text', 'tool_use_id', 'truncated', 'uuid']);
  assert.equal(r.json.truncated, false);
  assert.equal(r.json.uuid, UUID);
  assert.equal(r.json.text.split('\n').length, 419);
  assert.equal([...r.json.text].length, longest.full_length);
  assert.ok(r.json.text.startsWith(longest.preview));

  // A sub-agent's result lives in its own file: found with ?agent=.
  const agentTurns = (await api(d.base, `/api/conversation/${UUID}?agent=${AGENT}`)).json.turns;
  const agentResult = blocksOf(agentTurns).find((b) => b.kind === 'tool_result');
  let a = await api(d.base, `/api/conversation/${UUID}/tool_result/${agentResult.tool_use_id}`);
  assert.equal(a.status, 404);
  a = await api(d.base, `/api/conversation/${UUID}/tool_result/${agentResult.tool_use_id}?agent=${AGENT}`);
  assert.equal(a.status, 200);
  assert.ok(a.json.text.startsWith(agentResult.summary));

  // More than 256 KiB: cut on a character boundary and marked.
  const big = '\u00e9'.repeat(200000);
  fs.writeFileSync(path.join(projects, 'big-result.jsonl'), JSON.stringify({
    type: 'user',
    message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_big', content: big }] },
  }) + '\n');
  const cut = await api(d.base, '/api/conversation/big-result/tool_result/toolu_big');
  assert.equal(cut.status, 200);
  assert.equal(cut.json.truncated, true);
  assert.equal(Buffer.byteLength(cut.json.text), 262144);
  assert.equal(cut.json.text, big.slice(0, 131072));

  const cases = [
    [`/api/conversation/${UUID}/tool_result/toolu_nothere`, 404, 'tool result not found: toolu_nothere'],
    [`/api/conversation/${UUID}/tool_result/a.b`, 400, 'bad tool_use_id'],
    [`/api/conversation/${UUID}/tool_result/`, 400, 'bad tool_use_id'],
    [`/api/conversation/${UUID}/tool_result/x/y`, 400, 'bad tool_use_id'],
    ['/api/conversation/x..y/tool_result/toolu_1', 400, 'bad uuid'],
    ['/api/conversation/a..b', 400, 'bad uuid'],
    ['/api/conversation/nope/tool_result/toolu_1', 404, 'transcript not found: nope'],
    [`/api/conversation/${UUID}/tool_result/toolu_1?agent=a.b`, 400, 'bad agent id'],
    [`/api/conversation/${UUID}?agent=../x`, 400, 'bad agent id'],
    [`/api/conversation/${UUID}?agent=`, 400, 'bad agent id'],
    ['/api/conversation/nope?sidechains=1&agent=x', 404, 'transcript not found: nope'],
  ];
  for (const [p, status, error] of cases) {
    const e = await api(d.base, p);
    assert.equal(e.status, status, p);
    assert.deepEqual(e.json, { error }, p);
  }
});
