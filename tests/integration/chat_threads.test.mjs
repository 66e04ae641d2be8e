// Chat threads and handoffs end to end: /api/new_thread binding threads to
// the transcripts the stand-in writes, /api/handoff and `vorda-rc handoff`
// typing the primer into a new remote-control session. The slow calls (9 s
// and 7 s of fixed waits each) are started together in before() and each
// test awaits its own.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeEnv, startDaemon, api, runCli, runCliAsync, waitFor, projectsDir, readJsonLines } from './harness.mjs';

const seedFor = (label) => `Topic of this thread: ${label}. Reply with just "Ready" so the conversation `
  + 'is anchored to that name on every surface (claude.ai, phone app). Then wait for my next message.';

const projectsOf = projectsDir;

function standinLog(ctx) {
  return readJsonLines(path.join(ctx.home, 'claude-standin.log'));
}
// The prompts received by the stand-in started with `argv` holding `marker`.
function promptsOf(ctx, marker) {
  const log = standinLog(ctx);
  const pids = new Set(log.filter((e) => e.event === 'start' && e.argv.includes(marker)).map((e) => e.pid));
  return log.filter((e) => e.event === 'prompt' && pids.has(e.pid)).map((e) => e.text);
}

function writeJsonl(file, records, mtimeSecs) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, records.map((r) => JSON.stringify(r)).join('\n') + '\n');
  fs.utimesSync(file, mtimeSecs, mtimeSecs);
}

// Two editor chats (the newer with non-ASCII text) and one terminal chat.
function writeEditorChats(ctx) {
  const dir = projectsOf(ctx);
  const now = Math.floor(Date.now() / 1000);
  const older = path.join(dir, 'aaaaaaaa-older.jsonl');
  const newer = path.join(dir, 'bbbbbbbb-newer.jsonl');
  writeJsonl(older, [
    { type: 'user', entrypoint: 'claude-vscode', sessionId: 's-old', message: { role: 'user', content: 'Old question' } },
    { type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'Old answer' }] } },
  ], now - 3600);
  writeJsonl(newer, [
    { type: 'user', entrypoint: 'claude-vscode', sessionId: 's-new', cwd: '/home/vorda/project',
      permissionMode: 'default', message: { role: 'user', content: 'Fix the flaky build — ünïcode' } },
    { type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'Looked at it: the cache.' }] } },
    { type: 'user', message: { role: 'user', content: '   ' } },
    { type: 'user', message: { role: 'user', content: 'And the tests?' } },
  ], now - 60);
  writeJsonl(path.join(dir, 'cccccccc-terminal.jsonl'), [
    { type: 'user', entrypoint: 'cli', message: { role: 'user', content: 'not an editor chat' } },
  ], now);
  return { older, newer };
}

// The primer for the fixtures above, written out independently.
function primer(label, which, turns) {
  const intro = `# Working on: ${label}\n\nI'm continuing this work from a VSCode Claude Code chat. `
    + 'Below is the recent context. Please pick up where it left off — I may follow up with new questions on my phone.\n\n';
  const body = (header, all) => header + '## Recent transcript\n\n'
    + all.slice(Math.max(0, all.length - turns)).map(([r, t]) => `### ${r}\n${t}\n\n`).join('')
    + '## Now\n\nReady for follow-ups.\n';
  if (which === 'newer') {
    return intro + body('- cwd: `/home/vorda/project`\n- permissionMode: `default`\n'
      + '- original request: Fix the flaky build — ünïcode\n- prior turns: 4\n\n',
    [['user', 'Fix the flaky build — ünïcode'], ['assistant', 'Looked at it: the cache.'], ['user', 'And the tests?']]);
  }
  return intro + body('- original request: Old question\n- prior turns: 2\n\n',
    [['user', 'Old question'], ['assistant', 'Old answer']]);
}

let ctx; let daemon; let files;
let slowCtx;  // the stand-in shows its URL only after 30 s here
const pending = {};

before(async () => {
  ctx = makeEnv();
  slowCtx = makeEnv({ extraEnv: { CLAUDE_STANDIN_URL_DELAY: '30' } });
  files = writeEditorChats(ctx);
  writeEditorChats(slowCtx);
  daemon = await startDaemon(ctx);
  const post = (p, body) => api(daemon.base, p, { body });
  pending.threadA = post('/api/new_thread', { label: "Bob's pcb review", keepalive: true });
  pending.threadB = post('/api/new_thread', { label: 'second thread' });
  pending.apiHandoff = post('/api/handoff', { label: 'Api handoff' });
  pending.cliNewest = runCliAsync(ctx, ['handoff', 'Cli newest']);
  pending.cliOlder = runCliAsync(ctx, ['handoff', 'Cli older', '--jsonl', files.older, '--turns', '1', '--json']);
  pending.slowText = runCliAsync(slowCtx, ['handoff', 'No url yet']);
  pending.slowJson = runCliAsync(slowCtx, ['handoff', 'No url json', '--json']);
  // Nothing is left pending when a test fails early.
  for (const [k, p] of Object.entries(pending)) pending[k] = p.then((v) => v, (e) => e);
});

after(async () => {
  await Promise.all(Object.values(pending));
  await daemon?.stop();
  ctx?.cleanup();
  slowCtx?.cleanup();
});

test('two threads started at once are each bound to the transcript holding their own seed', async () => {
  const [a, b] = await Promise.all([pending.threadA, pending.threadB]);
  assert.equal(a.status, 200, a.text);
  assert.equal(b.status, 200, b.text);
  for (const [r, label, keepalive] of [[a, "Bob's pcb review", true], [b, 'second thread', false]]) {
    const s = r.json;
    assert.equal(s.label, label);
    assert.equal(s.mode, 'interactive');
    assert.equal(s.rc_url, null);
    assert.equal(s.last_pane_size, 0);
    assert.equal(s.keepalive, keepalive);
    assert.equal(s.pre_spawn_jsonls, null);
    assert.equal(s.created_at, s.last_activity);
    assert.ok(s.transcript_uuid, JSON.stringify(s));
    const first = JSON.parse(fs.readFileSync(path.join(projectsOf(ctx), `${s.transcript_uuid}.jsonl`), 'utf8')
      .split('\n')[0]);
    assert.equal(first.message.content, seedFor(label));
    // The label reached the assistant intact, single quote included.
    const start = standinLog(ctx).find((e) => e.event === 'start' && e.argv.includes(label));
    assert.equal(start.label, label);
    assert.deepEqual(start.argv.slice(-2), ['-n', label]);
    assert.ok(promptsOf(ctx, label).includes(seedFor(label)), JSON.stringify(promptsOf(ctx, label)));
  }
  assert.notEqual(a.json.transcript_uuid, b.json.transcript_uuid);
  const recorded = ctx.readState().sessions;
  for (const s of [a.json, b.json]) {
    assert.deepEqual(recorded.find((x) => x.tmux_name === s.tmux_name), s);
  }
  assert.ok(ctx.tmuxSessions().includes(a.json.tmux_name));
});

test('inject into a new thread appears as a user turn of its conversation', async () => {
  const { json: thread } = await pending.threadA;
  const r = await api(daemon.base, '/api/inject', { body: { tmux_name: thread.tmux_name, text: 'What next?' } });
  assert.equal(r.status, 200, r.text);
  const conversation = await waitFor(async () => {
    const c = await api(daemon.base, `/api/conversation/${thread.transcript_uuid}`);
    return c.json?.turns?.some((t) => t.role === 'user' && t.blocks.some((b) => b.text === 'What next?')) && c.json;
  }, { timeout: 20000, what: 'injected turn' });
  assert.equal(conversation.uuid, thread.transcript_uuid);
  const texts = conversation.turns.map((t) => [t.role, t.blocks.map((b) => b.text).join('')]);
  assert.deepEqual(texts.slice(0, 2), [['user', seedFor("Bob's pcb review")], ['assistant', 'Ready']]);
});

test('/api/handoff hands off the newest editor chat and reports the primer in bytes', async () => {
  const r = await pending.apiHandoff;
  assert.equal(r.status, 200, r.text);
  const expected = primer('Api handoff', 'newer', 20);
  assert.equal(r.json.transcript, files.newer);
  assert.equal(r.json.primer_length, Buffer.byteLength(expected));
  assert.ok(r.json.primer_length > expected.length);
  const s = r.json.session;
  assert.equal(s.mode, 'rc');
  assert.equal(s.keepalive, false);
  assert.equal(s.transcript_uuid, null);
  assert.deepEqual(ctx.readState().sessions.find((x) => x.tmux_name === s.tmux_name), s);
  await waitFor(() => promptsOf(ctx, s.tmux_name).includes(expected),
    { what: `api primer in ${JSON.stringify(promptsOf(ctx, s.tmux_name))}` });
});

test('/api/handoff refuses bodies and paths it cannot use', async () => {
  const cases = [
    [{ label: 'x', jsonl: `${files.newer}/` }, 404, 'no VSCode transcripts found'],
    [{ label: 'x', jsonl: path.join(projectsOf(ctx), 'cccccccc-terminal.jsonl') }, 404, 'no VSCode transcripts found'],
    [{ jsonl: files.newer }, 400, 'missing field `label`'],
    [{ label: 'x', turns: 'many' }, 400, 'invalid type: string "many", expected u64'],
  ];
  for (const [body, status, error] of cases) {
    const r = await api(daemon.base, '/api/handoff', { body });
    assert.equal(r.status, status, JSON.stringify(body));
    assert.deepEqual(r.json, { error }, JSON.stringify(body));
  }
});

test('vorda-rc handoff types the newest chat\'s primer and records an rc session', async () => {
  const r = await pending.cliNewest;
  assert.equal(r.status, 0, r.stderr);
  const s = ctx.readState().sessions.find((x) => x.label === 'Cli newest');
  assert.ok(s);
  assert.equal(s.mode, 'rc');
  assert.equal(s.keepalive, false);
  assert.equal(s.created_at, s.last_activity);
  assert.ok(s.last_pane_size > 0);
  const url = s.rc_url ?? '(not yet captured)';
  assert.ok(r.stdout.startsWith(`OK: handoff complete: ${s.tmux_name} (label: "Cli newest")\n`
    + `  transcript: ${files.newer}\n  RC URL: ${url}\n`), r.stdout);
  const expected = primer('Cli newest', 'newer', 20);
  await waitFor(() => promptsOf(ctx, s.tmux_name).includes(expected),
    { what: `primer in ${JSON.stringify(promptsOf(ctx, s.tmux_name))}` });
});

test('vorda-rc handoff --jsonl takes the exact listed path; --json prints one object', async () => {
  const r = await pending.cliOlder;
  assert.equal(r.status, 0, r.stderr);
  assert.ok(r.stdout.endsWith('\n'));
  assert.equal(r.stdout.trim().split('\n').length, 1);
  const out = JSON.parse(r.stdout);
  assert.deepEqual(Object.keys(out), ['label', 'rc_url', 'tmux_name', 'transcript']);
  assert.equal(out.label, 'Cli older');
  assert.equal(out.transcript, files.older);
  const s = ctx.readState().sessions.find((x) => x.tmux_name === out.tmux_name);
  assert.equal(s.rc_url, out.rc_url);
  await waitFor(() => promptsOf(ctx, out.tmux_name).includes(primer('Cli older', 'older', 1)),
    { what: `turns-1 primer in ${JSON.stringify(promptsOf(ctx, out.tmux_name))}` });

  for (const jsonl of [`${files.older}/`, path.relative(process.cwd(), files.older), '/nonexistent.jsonl']) {
    const bad = runCli(ctx, ['handoff', 'x', '--jsonl', jsonl]);
    assert.equal(bad.status, 1, jsonl);
    assert.match(bad.stderr, new RegExp(`Error: transcript not found: ${jsonl.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}`));
    assert.doesNotMatch(bad.stderr, /ERROR:/);
  }
});

test('without a visible URL the command says so, and --json prints null without a hint', async () => {
  const [text, json] = await Promise.all([pending.slowText, pending.slowJson]);
  assert.equal(text.status, 0, text.stderr);
  const s = slowCtx.readState().sessions.find((x) => x.label === 'No url yet');
  assert.equal(s.rc_url, null);
  assert.match(text.stdout, /\n {2}RC URL: \(not yet captured\)\n/);
  assert.ok(text.stderr.includes(`Hint: RC URL not yet visible. Try: vorda-rc attach ${s.tmux_name} (after a few seconds)`),
    text.stderr);

  assert.equal(json.status, 0, json.stderr);
  const out = JSON.parse(json.stdout);
  assert.equal(out.rc_url, null);
  assert.doesNotMatch(json.stderr, /Hint:/);
  assert.equal(slowCtx.readState().sessions.length, 2);
});

test('vorda-rc handoff without editor chats starts nothing', (t) => {
  const bare = makeEnv();
  t.after(() => bare.cleanup());
  const r = runCli(bare, ['handoff', 'anything']);
  assert.equal(r.status, 1);
  assert.match(r.stderr, /ERROR: No VSCode Claude Code transcripts found\.\n/);
  assert.match(r.stderr, /Hint: Run \/vorda-rc handoff from inside a VSCode Claude Code chat so it has something to pick up\.\n/);
  assert.match(r.stderr, /Error: no transcripts/);
  assert.deepEqual(bare.tmuxSessions(), []);
  assert.equal(fs.existsSync(bare.stateFile), false);
});

test('with an unparseable state file both endpoints answer 500 and start nothing', async () => {
  await Promise.all(Object.values(pending));
  const saved = fs.readFileSync(ctx.stateFile, 'utf8');
  const broken = '{"sessions": [';
  ctx.writeState(broken);
  const sessions = ctx.tmuxSessions().length;
  try {
    for (const [p, body] of [['/api/new_thread', { label: 'never' }], ['/api/handoff', { label: 'never' }]]) {
      const r = await api(daemon.base, p, { body });
      assert.equal(r.status, 500, p);
      assert.ok(r.json.error, p);
    }
    assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), broken);
    assert.equal(ctx.tmuxSessions().length, sessions);
  } finally {
    ctx.writeState(saved);
  }
});

test('without a claude executable nothing is started', async (t) => {
  const bare = makeEnv({ standins: [] });
  t.after(() => bare.cleanup());
  writeEditorChats(bare);
  const d = await startDaemon(bare);
  t.after(() => d.stop());
  for (const [p, body] of [['/api/new_thread', { label: 'x' }], ['/api/handoff', { label: 'x' }]]) {
    const r = await api(d.base, p, { body });
    assert.equal(r.status, 500, p);
    assert.deepEqual(r.json, { error: 'claude binary not found' }, p);
  }
  const cli = runCli(bare, ['handoff', 'x']);
  assert.equal(cli.status, 1);
  assert.match(cli.stderr, /ERROR: Claude CLI not found\.\n/);
  assert.match(cli.stderr, /Error: no claude binary/);
  assert.doesNotMatch(cli.stderr, /Hint:/);
  assert.deepEqual(bare.tmuxSessions(), []);
  // The daemon's watchdog may have saved the state, but with no session.
  if (fs.existsSync(bare.stateFile)) assert.deepEqual(bare.readState().sessions, []);
});
