// Session activity from the assistant's hook events, end to end: `install`
// registers `vorda-rc hook` in the assistant's settings, the stand-in
// assistant runs it at the documented moments inside a real tmux session,
// and `status` and /api/sessions show each state on the first read after
// the hook has run (no watchdog tick in between).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { api, BIN, envsForThisFile, readJsonLines, runCli, sleep, startDaemon, waitFor } from './harness.mjs';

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

// The hooks registered straight in the assistant's settings (every event
// this program reads), plus any extra groups a test adds.
function writeHookSettings(ctx, extra = {}) {
  const command = `'${BIN}' hook`;
  const events = ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'PermissionRequest',
    'Notification', 'Stop', 'StopFailure', 'SubagentStop', 'PreCompact', 'SessionEnd'];
  const hooks = {};
  for (const e of events) hooks[e] = [{ hooks: [{ type: 'command', command }] }, ...(extra[e] || [])];
  fs.mkdirSync(path.join(ctx.home, '.claude'), { recursive: true });
  fs.writeFileSync(path.join(ctx.home, '.claude', 'settings.json'), JSON.stringify({ hooks }));
}

// A chat-thread assistant (the stand-in's interactive mode, which keeps a
// transcript) started in tmux the way the launcher names it, and recorded.
function startRecordedAssistant(ctx, name, fields = {}) {
  const r = ctx.tmux('new-session', '-d', '-s', name, '-x', '200', '-y', '50', '-e', `VORDA_RC_TMUX_NAME=${name}`,
    `${path.join(ctx.binDir, 'claude')} --permission-mode bypassPermissions -n Demo`);
  assert.equal(r.status, 0, r.stderr);
  const now = new Date().toISOString();
  ctx.writeState({
    sessions: [{
      tmux_name: name, label: 'Demo', label_slug: 'demo', created_at: now, last_activity: now,
      keepalive: false, rc_url: null, last_pane_size: 0, mode: 'interactive', transcript_uuid: null,
      pre_spawn_jsonls: null, ...fields,
    }],
    qx_squad_disabled_at: null, threads_cse: {},
  });
}

function paneText(ctx, name) {
  return ctx.tmux('capture-pane', '-p', '-t', `=${name}:`).stdout;
}

async function paneShows(ctx, name, text) {
  await waitFor(() => paneText(ctx, name).includes(text), { timeout: 15000, what: `pane text ${text}` });
}

function activityRecord(ctx, name) {
  return JSON.parse(fs.readFileSync(path.join(ctx.home, '.vorda-rc', 'activity', `${name}.json`), 'utf8'));
}

test('turns that end without a Stop, questions, failures, an end that is not the last word, a nested run', async () => {
  const ctx = env();
  writeHookSettings(ctx);
  const daemon = await startDaemon(ctx);
  daemons.push(daemon);
  const name = 'vorda-demo-0101-a1b2';
  startRecordedAssistant(ctx, name);
  const hold = path.join(ctx.home, '.standin-hold');
  await hookDone(ctx, 'SessionStart');

  // Esc while a tool runs: the transcript gets the refusal and the note,
  // and no hook fires after PreToolUse.
  typeLine(ctx, name, 'interrupt');
  await paneShows(ctx, name, 'Interrupted by user');
  let seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.source], ['waiting', 'transcript']);
  assert.deepEqual(seen.cli, seen.listed);
  assert.equal(activityRecord(ctx, name).state, 'working', 'the record itself still says working');

  // A plan to approve is the user's to answer; rejecting it ends the turn.
  typeLine(ctx, name, 'plan Tidy the build');
  await hookDone(ctx, 'PreToolUse', 2);
  seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.detail, seen.listed.source], ['needs_you', 'Tidy the build', 'hooks']);
  assert.match(seen.row, /\s{2}needs you\s/);
  typeLine(ctx, name, 'n');
  await paneShows(ctx, name, 'Plan rejected.');
  seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.source], ['waiting', 'transcript']);
  assert.deepEqual(seen.cli, seen.listed);

  // A question waits for the user, its text the detail; the answer lets
  // the turn finish.
  typeLine(ctx, name, 'question Which colour should the <b>button</b> be?');
  await hookDone(ctx, 'PreToolUse', 3);
  seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.detail], ['needs_you', 'Which colour should the <b>button</b> be?']);
  assert.deepEqual(seen.cli, seen.listed);
  typeLine(ctx, name, 'Red');
  await hookDone(ctx, 'Stop');
  seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.source], ['waiting', 'hooks']);

  // An API error ends the turn with StopFailure.
  typeLine(ctx, name, 'fail 429 Concurrency limit exceeded');
  await hookDone(ctx, 'StopFailure');
  seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.detail, seen.listed.source],
    ['waiting', 'rate_limit: 429 Concurrency limit exceeded', 'hooks']);
  assert.deepEqual(seen.cli, seen.listed);

  // SessionEnd, and then the same conversation goes on.
  typeLine(ctx, name, 'session-end');
  await hookDone(ctx, 'SessionEnd');
  seen = await surfaces(ctx, daemon, name);
  assert.equal(seen.listed.state, 'ended');
  fs.writeFileSync(hold, '');
  typeLine(ctx, name, 'still here');
  await hookDone(ctx, 'UserPromptSubmit', 5);
  seen = await surfaces(ctx, daemon, name);
  assert.equal(seen.listed.state, 'working');
  fs.rmSync(hold);
  await hookDone(ctx, 'Stop', 2);
  const own = activityRecord(ctx, name).session_id;

  // A user's Stop hook runs `claude -p` while the session waits: the
  // nested assistant inherits the session's name and pane, and has its own
  // conversation. None of its events, its SessionEnd included, touch the
  // session.
  writeHookSettings(ctx, {
    Stop: [{ hooks: [{ type: 'command', command: 'test -n "$NESTED" || NESTED=1 claude -p summarise the turn >/dev/null' }] }],
  });
  typeLine(ctx, name, 'and now');
  await hookDone(ctx, 'SessionEnd', 2);  // the nested run's
  const nested = hookRuns(ctx).filter((h) => h.hook === 'SessionStart');
  assert.equal(nested.length, 2, 'the nested run started a conversation of its own');
  seen = await surfaces(ctx, daemon, name);
  assert.deepEqual([seen.listed.state, seen.listed.source], ['waiting', 'hooks']);
  assert.equal(activityRecord(ctx, name).session_id, own);
  writeHookSettings(ctx);
  fs.writeFileSync(hold, '');
  typeLine(ctx, name, 'one more');
  await hookDone(ctx, 'UserPromptSubmit', 8);
  seen = await surfaces(ctx, daemon, name);
  assert.equal(seen.listed.state, 'working', 'the session\'s own events still count');
  fs.rmSync(hold);
  await waitFor(async () => (await surfaces(ctx, daemon, name)).listed.state === 'waiting', { what: 'waiting again' });
  for (const h of hookRuns(ctx)) assert.deepEqual([h.status, h.stderr], [0, ''], h.hook);
});

test('a working record with a still pane gives way and grows idle; kill-stale reaps it', async () => {
  const ctx = env({ extraEnv: { VORDA_RC_STALE_WORKING_SECS: '4', VORDA_RC_WATCHDOG_INTERVAL_SECS: '1' } });
  writeHookSettings(ctx);
  const daemon = await startDaemon(ctx);
  daemons.push(daemon);
  const name = 'vorda-stale-0101-c3d4';
  startRecordedAssistant(ctx, name);
  await hookDone(ctx, 'SessionStart');

  // The assistant hangs after its tool ran: no Stop, a pane that stands
  // still.
  fs.writeFileSync(path.join(ctx.home, '.standin-hold'), '');
  typeLine(ctx, name, 'tool Read');
  await hookDone(ctx, 'PostToolUse');
  const working = await surfaces(ctx, daemon, name);
  assert.deepEqual([working.listed.state, working.listed.source], ['working', 'hooks']);
  const stale = await waitFor(async () => {
    const s = await surfaces(ctx, daemon, name);
    // The command line is asked first: once it says waiting, the daemon,
    // asked after it, must too.
    return s.cli.state === 'waiting' && s;
  }, { timeout: 20000, what: 'stale working to give way' });
  assert.equal(stale.listed.source, 'pane');
  assert.deepEqual(stale.cli, stale.listed);

  // Hours later, as a fixture: the session last moved three hours ago and
  // its record still says working. Ticks must not count that as activity.
  const threeHoursAgo = new Date(Date.now() - 3 * 3600 * 1000).toISOString();
  const file = path.join(ctx.home, '.vorda-rc', 'activity', `${name}.json`);
  const record = activityRecord(ctx, name);
  assert.equal(record.state, 'working');
  fs.writeFileSync(`${file}.new`, JSON.stringify({ ...record, since: threeHoursAgo, at: threeHoursAgo }));
  fs.renameSync(`${file}.new`, file);
  // Ticks come every second: one that read the record before the rewrite
  // is over before the state file's turn, and three more follow it.
  await sleep(2500);
  const recorded = ctx.readState().sessions[0];
  assert.ok(recorded.last_pane_size > 0, 'the watchdog has seen the pane');
  ctx.writeState({ ...ctx.readState(), sessions: [{ ...recorded, last_activity: threeHoursAgo }] });
  await sleep(3500);
  assert.equal(Date.parse(ctx.readState().sessions[0].last_activity), Date.parse(threeHoursAgo),
    'a stale working moved last_activity');

  const status = runCli(ctx, ['status', '--json']);
  assert.equal(status.status, 0, status.stderr);
  const row = JSON.parse(status.stdout).sessions.find((s) => s.tmux_name === name);
  assert.ok(row.idle_minutes >= 180, `idle ${row.idle_minutes}`);
  assert.equal(row.activity.state, 'waiting');
  assert.equal(Date.parse(row.activity.since), Date.parse(threeHoursAgo));

  const reaped = runCli(ctx, ['kill-stale', '--idle-hours', '1', '--yes']);
  assert.equal(reaped.status, 0, reaped.stderr);
  assert.match(reaped.stdout, new RegExp(`${name}\\s+\\(\\d+m idle`));
  await waitFor(() => !ctx.tmuxSessions().includes(name), { what: 'the stale session killed' });
});
