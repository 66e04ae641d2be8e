// What other programs (or other users) may leave where this program keeps
// its files: a named pipe or a symbolic link at an activity record, at
// state.json, at hook.log and at the older launcher's watchdog file. None
// of them may hold up the hook or the daemon, or be written through.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { BIN, api, envsForThisFile, projectsDir, runCli, startDaemon } from './harness.mjs';

const env = envsForThisFile();
const NAME = 'vorda-planted-0101-abcd';

function session(name) {
  const now = new Date().toISOString();
  return {
    tmux_name: name, label: 'planted', label_slug: 'planted', created_at: now, last_activity: now,
    keepalive: false, rc_url: null, last_pane_size: 0, mode: 'rc', transcript_uuid: 'uuid-planted',
    pre_spawn_jsonls: null,
  };
}

function mkfifo(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const r = spawnSync('mkfifo', [file]);
  assert.equal(r.status, 0, String(r.stderr));
}

// One hook run with an event on standard input, bounded so that a hook
// stuck on a pipe fails the test instead of hanging it.
function hook(ctx, event, extraEnv = {}) {
  const r = spawnSync(BIN, ['hook'], {
    env: { ...ctx.env, ...extraEnv }, input: JSON.stringify(event), encoding: 'utf8', timeout: 10000,
  });
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr };
}

const START = { hook_event_name: 'SessionStart', session_id: 'uuid-planted', source: 'startup' };

describe('the hook', () => {
  test('a named pipe or a link at its record neither blocks it nor is written through', () => {
    for (const planted of ['fifo', 'link']) {
      const ctx = env({ standins: [] });
      const record = path.join(ctx.home, '.vorda-rc', 'activity', `${NAME}.json`);
      const victim = path.join(ctx.home, '.bashrc');
      fs.writeFileSync(victim, 'export PS1=me\n');
      if (planted === 'fifo') mkfifo(record);
      else {
        fs.mkdirSync(path.dirname(record), { recursive: true });
        fs.symlinkSync(victim, record);
      }
      const r = hook(ctx, START, { VORDA_RC_TMUX_NAME: NAME });
      assert.deepEqual([r.status, r.signal, r.stdout, r.stderr], [0, null, '', ''], planted);
      assert.ok(fs.lstatSync(record).isFile(), `${planted}: replaced by a record`);
      assert.equal(JSON.parse(fs.readFileSync(record, 'utf8')).event, 'SessionStart');
      assert.equal(fs.readFileSync(victim, 'utf8'), 'export PS1=me\n');
    }
  });

  test('a named pipe at state.json does not block it', () => {
    const ctx = env({ standins: [] });
    mkfifo(ctx.stateFile);
    // No tmux name: the hook looks the session up in the state file.
    const r = hook(ctx, START);
    assert.deepEqual([r.status, r.signal, r.stdout, r.stderr], [0, null, '', '']);
    assert.ok(fs.lstatSync(ctx.stateFile).isFIFO());
  });

  test('hook.log is not appended through a link', () => {
    const ctx = env({ standins: [] });
    const log = path.join(ctx.home, '.vorda-rc', 'hook.log');
    const victim = path.join(ctx.home, '.bashrc');
    fs.writeFileSync(victim, 'export PS1=me\n');
    fs.mkdirSync(path.dirname(log), { recursive: true });
    fs.symlinkSync(victim, log);
    const r = hook(ctx, { no: 'event' }, { VORDA_RC_TMUX_NAME: NAME });  // logged as ignored
    assert.deepEqual([r.status, r.stdout, r.stderr], [0, '', '']);
    assert.equal(fs.readFileSync(victim, 'utf8'), 'export PS1=me\n');
  });

  test('stays silent and succeeds without HOME', () => {
    const ctx = env({ standins: [] });
    const noHome = { ...ctx.env };
    delete noHome.HOME;
    for (const input of ['not json', JSON.stringify(START)]) {
      const r = spawnSync(BIN, ['hook'], { env: noHome, input, encoding: 'utf8', timeout: 10000 });
      assert.deepEqual([r.status, r.stdout, r.stderr], [0, '', ''], input);
    }
  });
});

describe('the daemon', () => {
  test('keeps answering with a named pipe at an activity record, then at state.json', async () => {
    const ctx = env({ standins: [] });
    ctx.writeState({ sessions: [session(NAME)], qx_squad_disabled_at: null, threads_cse: {} });
    mkfifo(path.join(ctx.home, '.vorda-rc', 'activity', `${NAME}.json`));
    const daemon = await startDaemon(ctx);
    try {
      // More list requests at once than the daemon has workers.
      const lists = await Promise.all(Array.from({ length: 12 }, () => api(daemon.base, '/api/sessions')));
      for (const r of lists) {
        assert.equal(r.status, 200, r.text);
        assert.deepEqual(r.json.sessions.map((s) => s.tmux_name), [NAME]);
      }
      assert.equal((await api(daemon.base, '/')).status, 200);

      fs.rmSync(ctx.stateFile);
      mkfifo(ctx.stateFile);
      const stuck = await Promise.all(Array.from({ length: 12 }, () => api(daemon.base, '/api/sessions')));
      for (const r of stuck) assert.ok(r.status === 200 || r.status === 500, `${r.status} ${r.text}`);
      assert.equal((await api(daemon.base, '/')).status, 200);
    } finally {
      await daemon.stop();
    }
  });
});

describe('transcripts that are not regular files', () => {
  test('a named pipe or a link among the transcripts is refused at once, not waited on', async () => {
    const ctx = env({ standins: [] });
    const dir = projectsDir(ctx);
    fs.mkdirSync(dir, { recursive: true });
    const outside = path.join(ctx.root, 'elsewhere.jsonl');
    fs.writeFileSync(outside, `${JSON.stringify({ type: 'user', uuid: 'u1', timestamp: '2026-01-01T00:00:00Z', message: { role: 'user', content: 'secret elsewhere' } })}\n`);
    mkfifo(path.join(dir, 'piped-one.jsonl'));
    fs.symlinkSync(outside, path.join(dir, 'linked-one.jsonl'));
    const daemon = await startDaemon(ctx);
    try {
      // More requests at once than there are workers: a blocked open would
      // hold every one of them.
      const answers = await Promise.all(Array.from({ length: 10 }, (_, i) =>
        api(daemon.base, `/api/conversation/${i % 2 ? 'piped-one' : 'linked-one'}`)));
      for (const r of answers) {
        assert.notEqual(r.status, 200, r.text);
        assert.doesNotMatch(r.text, /secret elsewhere/);
      }
      assert.equal((await api(daemon.base, '/api/sessions')).status, 200);
    } finally {
      await daemon.stop();
    }
  });
});

describe('disable-qx-squad and a watchdog file that is not its own', () => {
  function squadEnv() {
    const ctx = env({ standins: [] });
    const watchdogFile = path.join(ctx.root, 'squad-watchdog.json');
    ctx.env.VORDA_RC_SQUAD_WATCHDOG_FILE = watchdogFile;
    const victim = path.join(ctx.home, '.bashrc');
    fs.writeFileSync(victim, 'export PS1=me\n');
    return { ctx, watchdogFile, victim };
  }
  const IS_ROOT = process.getuid() === 0;
  const cases = [
    { what: 'a link', plant: (f, v) => fs.symlinkSync(v, f), error: 'is a symbolic link; it was left alone' },
    { what: 'a dangling link', plant: (f, v) => fs.symlinkSync(`${v}.new`, f), error: 'is a symbolic link; it was left alone' },
    { what: 'a named pipe', plant: (f) => mkfifo(f), error: 'is not a regular file; it was left alone' },
    { what: 'a hard link', plant: (f, v) => fs.linkSync(v, f), error: 'has 2 names (hard links); it was left alone' },
    ...(IS_ROOT ? [{
      what: "another user's file",
      plant: (f) => { fs.writeFileSync(f, '{"enabled": true}'); fs.chownSync(f, 65534, 65534); },
      error: 'belongs to another user (uid 65534); it was left alone',
    }] : []),
  ];
  for (const c of cases) {
    test(`refuses ${c.what}`, () => {
      const { ctx, watchdogFile, victim } = squadEnv();
      c.plant(watchdogFile, victim);
      const before = fs.lstatSync(watchdogFile);
      const r = runCli(ctx, ['disable-qx-squad'], { timeout: 10000 });
      assert.equal(r.status, 1, r.stderr);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr, [
        `ERROR: ${watchdogFile} ${c.error}`,
        'Hint: Another user may have put it there. Remove it and run `vorda-rc disable-qx-squad` again.',
        'Error: watchdog file refused',
        '',
      ].join('\n'));
      assert.equal(fs.readFileSync(victim, 'utf8'), 'export PS1=me\n');
      assert.equal(fs.existsSync(`${victim}.new`), false);
      const after = fs.lstatSync(watchdogFile);
      assert.deepEqual([after.ino, after.mode, after.size], [before.ino, before.mode, before.size]);
      assert.equal(fs.existsSync(path.join(ctx.home, '.vorda-rc', 'qx-squad-disabled')), false);
    });
  }
});
