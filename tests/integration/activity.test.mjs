// Session activity from the assistant's hook events, end to end: `install`
// registers `vorda-rc hook` in the assistant's settings, the stand-in
// assistant runs it at the documented moments inside a real tmux session,
// and `status` and /api/sessions show each state on the first read after
// the hook has run (no watchdog tick in between).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { api, envsForThisFile, readJsonLines, runCli, startDaemon, waitFor } from './harness.mjs';

const SYSTEM_BINARY = fs.existsSync('/usr/local/bin/vorda-rc');
const env = envsForThisFile();
const daemons = [];
after(async () => { for (const d of daemons) await d.stop(); });

// The hook runs the stand-in has finished, in order.
function hookRuns(ctx) {
  return readJsonLines(path.join(ctx.home, 'claude-standin-hooks.log'));
}

// Waits until the stand-in has run `count` hooks for `event` in total.
async function hookDone(ctx, event, count = 1) {
  await waitFor(() => hookRuns(ctx).filter((h) => h.hook === event).length >= count,
    { timeout: 15000, what: `${event} hook #${count}` });
}

// One read of each surface: the `status` row, `status --json` and the API.
async function surfaces(ctx, daemon, name) {
  const table = runCli(ctx, ['status']);
  assert.equal(table.status, 0, table.stderr);
  const row = table.stdout.split('\n').find((l) => l.startsWith(name));
  const json = runCli(ctx, ['status', '--json']);
  assert.equal(json.status, 0, json.stderr);
  const cli = JSON.parse(json.stdout).sessions.find((s) => s.tmux_name === name).activity;
  const r = await api(daemon.base, '/api/sessions');
  assert.equal(r.status, 200);
  const listed = r.json.sessions.find((s) => s.tmux_name === name).activity;
  return { row, cli, listed };
}

function typeLine(ctx, name, text) {
  let r = ctx.tmux('send-keys', '-t', `=${name}:`, '-l', text);
  assert.equal(r.status, 0, r.stderr);
  r = ctx.tmux('send-keys', '-t', `=${name}:`, 'Enter');
  assert.equal(r.status, 0, r.stderr);
}

test('working, needs you, working, waiting: status and /api/sessions follow the hooks',
  { skip: SYSTEM_BINARY && 'install would register /usr/local/bin/vorda-rc, not this build' }, async () => {
    const ctx = env();
    const installed = runCli(ctx, ['install', '--skip-prereqs']);
    assert.equal(installed.status, 0, installed.stderr);
    const daemon = await startDaemon(ctx);
    daemons.push(daemon);

    const made = runCli(ctx, ['new', '--label', 'Activity demo', '--wait-secs', '0', '--json']);
    assert.equal(made.status, 0, made.stderr);
    const name = JSON.parse(made.stdout.split('\n')[0]).tmux_name;
    const hold = path.join(ctx.home, '.standin-hold');

    // Started: the assistant waits for its first prompt.
    await hookDone(ctx, 'SessionStart');
    let seen = await surfaces(ctx, daemon, name);
    assert.deepEqual(seen.listed, { ...seen.listed, state: 'waiting', source: 'hooks', detail: null });
    assert.match(seen.row, /\s{2}waiting\s/);

    // A prompt that needs a command run; the stand-in holds before asking.
    fs.writeFileSync(hold, '');
    const command = '<b>rm</b> -rf build && echo "done" \'$(id)\'';
    typeLine(ctx, name, `ask ${command}`);
    await hookDone(ctx, 'PreToolUse');
    seen = await surfaces(ctx, daemon, name);
    assert.equal(seen.listed.state, 'working');
    assert.equal(seen.listed.detail, 'Bash');
    assert.deepEqual(seen.cli, seen.listed);
    assert.match(seen.row, /\s{2}working\s/);
    const workingSince = Date.parse(seen.listed.since);

    // It asks for permission: the notification's text, markup and all, is
    // carried as data.
    fs.rmSync(hold);
    await hookDone(ctx, 'Notification');
    seen = await surfaces(ctx, daemon, name);
    assert.equal(seen.listed.state, 'needs_you');
    assert.equal(seen.listed.detail, `Claude needs your permission to use Bash: ${command}`);
    assert.ok(Date.parse(seen.listed.since) >= workingSince);
    assert.deepEqual(seen.cli, seen.listed);
    assert.match(seen.row, /\s{2}needs you\s/);

    // Approved: the tool runs and the assistant works on (held again).
    fs.writeFileSync(hold, '');
    typeLine(ctx, name, 'y');
    await hookDone(ctx, 'PostToolUse');
    seen = await surfaces(ctx, daemon, name);
    assert.equal(seen.listed.state, 'working');
    assert.equal(seen.listed.detail, null);
    assert.deepEqual(seen.cli, seen.listed);

    // The answer: the user's turn.
    fs.rmSync(hold);
    await hookDone(ctx, 'Stop');
    seen = await surfaces(ctx, daemon, name);
    assert.equal(seen.listed.state, 'waiting');
    assert.deepEqual(seen.cli, seen.listed);
    assert.match(seen.row, /\s{2}waiting\s/);

    // Every hook call succeeded quietly, as the assistant needs.
    const runs = hookRuns(ctx);
    assert.deepEqual(runs.map((h) => h.hook), [
      'SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PermissionRequest', 'Notification',
      'PostToolUse', 'Stop',
    ]);
    for (const h of runs) assert.deepEqual([h.status, h.stdout, h.stderr], [0, '', ''], h.hook);
    assert.equal(fs.existsSync(path.join(ctx.home, '.vorda-rc', 'hook.log')), false);

    // The assistant exits: its session ends.
    typeLine(ctx, name, '/exit');
    await hookDone(ctx, 'SessionEnd');
    await waitFor(async () => {
      const r = await api(daemon.base, '/api/sessions');
      const s = r.json.sessions.find((x) => x.tmux_name === name);
      return s.activity.state === 'ended' && s.activity.detail === 'prompt_input_exit';
    }, { what: 'ended' });
  });
