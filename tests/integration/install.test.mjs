// `install` into a temporary HOME and `disable-qx-squad` against a private
// tmux server.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { BIN, SOURCE_DIR, envsForThisFile, runCli, runCliAsync, waitFor } from './harness.mjs';

const env = envsForThisFile();

const asset = (name) => fs.readFileSync(path.join(SOURCE_DIR, 'assets', name));
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');
const SYSTEM_BINARY = fs.existsSync('/usr/local/bin/vorda-rc');
const EDITOR_EXTENSIONS = fs.existsSync('/home/vorda/.local/share/code-server/extensions');

// Every regular file under dir, as paths relative to it.
function filesUnder(dir, base = dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(full, base));
    else out.push(path.relative(base, full));
  }
  return out.sort();
}

describe('install', () => {
  test('writes exactly the executable, the skill and both completion scripts', () => {
    const ctx = env();
    const bashDir = path.join(ctx.home, '.local/share/bash-completion/completions');
    const zshDir = path.join(ctx.home, '.zsh/completions');
    fs.mkdirSync(bashDir, { recursive: true });
    fs.mkdirSync(zshDir, { recursive: true });
    const r = runCli(ctx, ['install', '--skip-prereqs']);
    assert.equal(r.status, 0, r.stderr);

    const dest = path.join(ctx.home, '.local/bin/vorda-rc');
    const skill = path.join(ctx.home, '.claude/skills/vorda-rc/SKILL.md');
    const settings = path.join(ctx.home, '.claude/settings.json');
    const expectedFiles = [
      '.claude/settings.json',
      '.claude/skills/vorda-rc/SKILL.md',
      '.local/share/bash-completion/completions/vorda-rc',
      '.vorda-rc/settings.lock',
      '.zsh/completions/_vorda-rc',
    ];
    if (!SYSTEM_BINARY) expectedFiles.push('.local/bin/vorda-rc');
    assert.deepEqual(filesUnder(ctx.home), expectedFiles.sort());
    assert.equal(r.stdout, [
      SYSTEM_BINARY ? 'OK: binary at /usr/local/bin/vorda-rc (no copy needed)' : `OK: binary copied to ${dest}`,
      `OK: deployed SKILL.md to ${skill}`,
      `OK: bash completions at ${bashDir}/vorda-rc`,
      `OK: zsh completions at ${zshDir}/_vorda-rc`,
      `OK: activity hooks registered in ${settings}: \`${SYSTEM_BINARY ? '/usr/local/bin/vorda-rc' : dest} hook\` on 11 event(s)`,
      'OK: vorda-rc ready. Try `vorda-rc start` then `vorda-rc open`.',
      '',
    ].join('\n'));

    if (!SYSTEM_BINARY) {
      assert.equal(sha(fs.readFileSync(dest)), sha(fs.readFileSync(BIN)));
      assert.equal(fs.statSync(dest).mode & 0o111, 0o111);
    }
    assert.deepEqual(fs.readFileSync(skill), asset('SKILL.md'));
    const bash = fs.readFileSync(path.join(bashDir, 'vorda-rc'), 'utf8');
    const zsh = fs.readFileSync(path.join(zshDir, '_vorda-rc'), 'utf8');
    assert.equal(bash, [
      '# vorda-rc bash completions',
      '_vorda_rc_complete() { COMPREPLY=($(compgen -W "start stop status new handoff label kill resume kill-stale attach open disable-qx-squad install search" -- "${COMP_WORDS[COMP_CWORD]}")); }',
      'complete -F _vorda_rc_complete vorda-rc',
      '',
    ].join('\n'));
    assert.equal(zsh, [
      '#compdef vorda-rc',
      "_arguments '1: :(start stop status new handoff label kill resume kill-stale attach open disable-qx-squad install search)'",
      '',
    ].join('\n'));
    assert.doesNotMatch(bash + zsh, /\binput\b/);
    const check = spawnSync('bash', ['-n', path.join(bashDir, 'vorda-rc')], { encoding: 'utf8' });
    assert.equal(check.status, 0, check.stderr);
  });

  test('writes no completion file where the directory does not exist', () => {
    const ctx = env();
    const r = runCli(ctx, ['install', '--skip-prereqs']);
    assert.equal(r.status, 0, r.stderr);
    assert.doesNotMatch(r.stdout, /completions at/);
    assert.ok(filesUnder(ctx.home).every((f) => !f.includes('completion')));
  });

  test('the skill document carries its front matter and sections', () => {
    const skill = asset('SKILL.md').toString('utf8');
    assert.match(skill, /^---\nname: vorda-rc\ndescription: >\n[\s\S]*?\nuser-invocable: true\n---\n/);
    const headings = [...skill.matchAll(/^## (.*)$/gm)].map((m) => m[1]);
    assert.deepEqual(headings, [
      'Spawn a new chat thread', 'Drive a chat tab from the CLI', 'What gets bound to each thread',
      'Session activity (hooks)', 'The chat tab UI', 'Open the same conversation in your native browser', 'CLI reference',
      'HTTP API (AI-drivable)', 'Phone attach (legacy `claude rc` flow, still supported)', 'VSCode handoff',
      'Daemon architecture (what to know when it acts up)', 'Troubleshooting',
    ]);
    assert.match(skill, /^# Vorda RC$/m);
  });

  test('run from the destination itself copies nothing', { skip: SYSTEM_BINARY }, () => {
    const ctx = env();
    const dest = path.join(ctx.home, '.local/bin/vorda-rc');
    fs.mkdirSync(path.dirname(dest), { recursive: true });
    fs.copyFileSync(BIN, dest);
    fs.chmodSync(dest, 0o700);
    const r = spawnSync(dest, ['install', '--skip-prereqs'], { env: ctx.env, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(`^OK: binary at ${dest} \\(no copy needed\\)$`, 'm'));
    assert.equal(fs.statSync(dest).mode & 0o777, 0o700);
  });

  test('prerequisites: tmux, then claude, unless skipped', () => {
    const ctx = env({ standins: ['claude'] });
    // Only a shell and the stand-ins on PATH: no tmux. The look-up itself
    // runs through sh.
    ctx.addBin('sh', spawnSync('sh', ['-c', 'command -v sh'], { encoding: 'utf8' }).stdout.trim());
    let r = runCli(ctx, ['install'], { env: { PATH: ctx.binDir } });
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, [
      'ERROR: `tmux` is required but not found.',
      'Hint: Install with: sudo apt-get install -y tmux',
      'Error: missing prereq: tmux',
      '',
    ].join('\n'));
    assert.equal(fs.existsSync(path.join(ctx.home, '.claude/skills')), false);

    const tmux = spawnSync('sh', ['-c', 'command -v tmux'], { encoding: 'utf8' }).stdout.trim();
    ctx.addBin('tmux', tmux);
    r = runCli(ctx, ['install'], { env: { PATH: ctx.binDir } });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /^OK: prereqs checked \(tmux, claude\)\n/);

    ctx.removeBin('claude');
    r = runCli(ctx, ['install'], { env: { PATH: ctx.binDir } });
    if (EDITOR_EXTENSIONS) {
      assert.equal(r.status, 0, r.stderr);
      assert.match(r.stdout, /^OK: prereqs checked \(tmux, claude\)\n/);
    } else {
      assert.equal(r.status, 1);
      assert.match(r.stderr, /^ERROR: Claude Code CLI is required but not found\.\nHint: Install with: curl -fsSL \S+ \| bash\nError: missing prereq: claude\n$/);
    }
    r = runCli(ctx, ['install', '--skip-prereqs'], { env: { PATH: '/nonexistent' } });
    assert.equal(r.status, 0, r.stderr);
    assert.doesNotMatch(r.stdout, /prereqs/);
  });
});

describe('install: activity hooks in ~/.claude/settings.json', () => {
  // The stand-in claude reports 2.1.120 unless told otherwise: every event.
  const EVENTS = ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'Notification',
    'PermissionRequest', 'Stop', 'StopFailure', 'SubagentStop', 'PreCompact', 'SessionEnd'];
  const settingsOf = (ctx) => path.join(ctx.home, '.claude', 'settings.json');
  const commandOf = (ctx) => `${SYSTEM_BINARY ? '/usr/local/bin/vorda-rc' : path.join(ctx.home, '.local/bin/vorda-rc')} hook`;
  const userSettings = {
    model: 'opus',
    permissions: { allow: ['Bash(npm test:*)'], deny: [] },
    hooks: {
      PreToolUse: [{ matcher: 'Bash', hooks: [{ type: 'command', command: '~/bin/audit.sh' }] }],
      Stop: [{ hooks: [{ type: 'command', command: 'notify-send done', timeout: 3 }] }],
    },
    env: { FOO: 'bär' },
  };

  test('merges, says so, adds nothing the second time and removes exactly its own', () => {
    const ctx = env();
    const file = settingsOf(ctx);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const original = JSON.stringify(userSettings, null, 2) + '\n';
    fs.writeFileSync(file, original, { mode: 0o600 });

    let r = runCli(ctx, ['install', '--skip-prereqs']);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(`^OK: activity hooks registered in ${file}: \`[^\`]*\` on 11 event\\(s\\)$`, 'm'));
    const merged = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(merged), ['model', 'permissions', 'hooks', 'env']);
    assert.deepEqual(merged.permissions, userSettings.permissions);
    assert.deepEqual(merged.env, userSettings.env);
    assert.deepEqual(Object.keys(merged.hooks), ['PreToolUse', 'Stop', ...EVENTS.filter((e) => e !== 'PreToolUse' && e !== 'Stop')]);
    for (const event of EVENTS) {
      const ours = merged.hooks[event].flatMap((g) => g.hooks).filter((h) => h.command === commandOf(ctx));
      assert.deepEqual(ours, [{ type: 'command', command: commandOf(ctx), timeout: 5 }], event);
    }
    assert.deepEqual(merged.hooks.PreToolUse[0], userSettings.hooks.PreToolUse[0]);
    assert.deepEqual(merged.hooks.Stop[0], userSettings.hooks.Stop[0]);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);

    const afterFirst = fs.readFileSync(file, 'utf8');
    r = runCli(ctx, ['install', '--skip-prereqs']);
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, new RegExp(`^OK: activity hooks already registered in ${file}$`, 'm'));
    assert.equal(fs.readFileSync(file, 'utf8'), afterFirst);

    r = runCli(ctx, ['install', '--remove-hooks']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `OK: removed 11 vorda-rc hook(s) from ${file}\n`);
    assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), userSettings);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    r = runCli(ctx, ['install', '--remove-hooks']);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, `OK: no vorda-rc hooks in ${file}\n`);
  });

  test('--no-hooks leaves the settings alone; --remove-hooks with it is a usage error', () => {
    const ctx = env();
    let r = runCli(ctx, ['install', '--skip-prereqs', '--no-hooks']);
    assert.equal(r.status, 0, r.stderr);
    assert.doesNotMatch(r.stdout, /hooks/);
    assert.equal(fs.existsSync(settingsOf(ctx)), false);
    r = runCli(ctx, ['install', '--no-hooks', '--remove-hooks']);
    assert.equal(r.status, 2);
  });

  test('an unparseable or non-object settings file is left untouched, status 1', () => {
    for (const [content, problem] of [
      ['{"model": "opus",,}', /is not valid JSON: .*parse error/],
      ['["not", "an", "object"]', /holds a JSON array, not an object$/],
      ['{"hooks": "off"}', /: "hooks" is not an object$/],
    ]) {
      const ctx = env();
      const file = settingsOf(ctx);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
      for (const args of [['install', '--skip-prereqs'], ['install', '--remove-hooks']]) {
        const r = runCli(ctx, args);
        assert.equal(r.status, 1, `${content} ${args}`);
        const lines = r.stderr.split('\n');
        assert.match(lines[0], new RegExp(`^ERROR: activity hooks not (registered|removed): (cannot change )?${file}`));
        assert.match(lines[0], problem);
        assert.match(r.stderr, /\nError: settings not updated\n$/);
        assert.equal(fs.readFileSync(file, 'utf8'), content);
      }
    }
  });
});

describe('install: hook events that fit the installed claude', () => {
  const EVERY_2X = ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'Notification',
    'Stop', 'SubagentStop', 'PreCompact', 'SessionEnd'];
  const inOrder = (extra) => ['SessionStart', 'UserPromptSubmit', 'PreToolUse', 'PostToolUse', 'Notification',
    'PermissionRequest', 'Stop', 'StopFailure', 'SubagentStop', 'PreCompact', 'SessionEnd']
    .filter((e) => EVERY_2X.includes(e) || extra.includes(e));
  const settingsOf = (ctx) => path.join(ctx.home, '.claude', 'settings.json');
  const registered = (ctx) => Object.keys(JSON.parse(fs.readFileSync(settingsOf(ctx), 'utf8')).hooks ?? {});
  const install = (ctx, version) => runCli(ctx, ['install', '--skip-prereqs'],
    { env: version === undefined ? {} : { VORDA_STANDIN_CLAUDE_VERSION: version } });

  test('each version gets only the events it knows; an upgrade adds, a downgrade takes out', () => {
    const ctx = env();
    const cases = [
      { version: '2.0.30', events: inOrder([]), line: /registered in \S+: `[^`]*` on 9 event\(s\)$/m },
      { version: '2.1.50', events: inOrder(['PermissionRequest']), line: /registered in \S+: `[^`]*` on 1 event\(s\)$/m },
      { version: '2.1.120', events: inOrder(['PermissionRequest', 'StopFailure']), line: /registered in \S+: `[^`]*` on 1 event\(s\)$/m },
      { version: '2.1.120', events: inOrder(['PermissionRequest', 'StopFailure']), line: /^OK: activity hooks already registered in /m },
      { version: '2.0.30', events: inOrder([]), line: /took out 2 entry\(ies\) the installed claude cannot use$/m },
    ];
    for (const c of cases) {
      const r = install(ctx, c.version);
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stderr, '', c.version);
      assert.match(r.stdout, c.line, c.version);
      assert.deepEqual(registered(ctx).sort(), [...c.events].sort(), c.version);
    }
    // And each fresh home at once gets exactly its version's events.
    for (const [version, extra] of [['2.0.30', []], ['2.1.50', ['PermissionRequest']],
      ['2.1.120', ['PermissionRequest', 'StopFailure']]]) {
      const fresh = env();
      assert.equal(install(fresh, version).status, 0);
      assert.deepEqual(registered(fresh), inOrder(extra), version);
    }
  });

  test('an unknown version registers what every 2.x knows, and says so', () => {
    for (const version of ['', 'garbage']) {
      const ctx = env();
      const r = install(ctx, version);
      assert.equal(r.status, 0, r.stderr);
      assert.match(r.stderr, /^Hint: Could not tell the version of claude \(`\S+ --version`: (exited with status 1|printed no version: "garbage \(Claude Code\)")\); registered only the hook events every 2\.x knows\./m);
      assert.deepEqual(registered(ctx), inOrder([]), version);
    }
    const none = env({ standins: [] });
    const r = runCli(none, ['install', '--skip-prereqs'], { env: { PATH: '/usr/bin:/bin' } });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stderr, /^Hint: Could not tell the version of claude \(no claude executable found\)/m);
    assert.deepEqual(registered(none), inOrder([]));
  });

  test('an entry under a matcher is not registered for every source; others keep theirs', () => {
    const ctx = env();
    const file = settingsOf(ctx);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const command = `${SYSTEM_BINARY ? '/usr/local/bin/vorda-rc' : path.join(ctx.home, '.local/bin/vorda-rc')} hook`;
    const theirs = { matcher: 'startup', hooks: [{ type: 'command', command: 'load-env.sh' }] };
    fs.writeFileSync(file, JSON.stringify({
      hooks: { SessionStart: [{ matcher: 'startup', hooks: [{ type: 'command', command }] }, theirs] },
      disableAllHooks: true,
    }));
    const r = install(ctx, '2.1.120');
    assert.equal(r.status, 0, r.stderr);
    const hooks = JSON.parse(fs.readFileSync(file, 'utf8')).hooks;
    assert.deepEqual(hooks.SessionStart, [theirs, { hooks: [{ type: 'command', command, timeout: 5 }] }]);
    assert.match(r.stderr, new RegExp(`^Hint: ${file} sets "disableAllHooks": true, so claude runs no hooks`, 'm'));
  });
});

describe('install: settings it cannot merge safely leave nothing half installed', () => {
  const settingsOf = (ctx) => path.join(ctx.home, '.claude', 'settings.json');
  const USER = '{\n  "permissions": {"deny": ["Read(.env)"]},\n  "env": {"A": "1"}\n}\n';

  function setUp(plant) {
    const ctx = env();
    const file = settingsOf(ctx);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.mkdirSync(path.join(ctx.home, '.local/share/bash-completion/completions'), { recursive: true });
    plant(file, ctx);
    return { ctx, file };
  }
  function nothingInstalled(ctx) {
    assert.equal(fs.existsSync(path.join(ctx.home, '.local/bin/vorda-rc')), false);
    assert.equal(fs.existsSync(path.join(ctx.home, '.claude/skills')), false);
    assert.deepEqual(fs.readdirSync(path.join(ctx.home, '.local/share/bash-completion/completions')), []);
  }

  const cases = [
    { what: 'a read-only file', plant: (f) => { fs.writeFileSync(f, USER); fs.chmodSync(f, 0o444); },
      error: (f) => `${f} is read-only (mode 0444); make it writable (chmod u+w) and run install again, or use --no-hooks` },
    { what: 'a named pipe', plant: (f) => assert.equal(spawnSync('mkfifo', [f]).status, 0),
      error: (f) => `read ${f}: not a regular file (a named pipe)` },
    { what: 'deep nesting', plant: (f) => fs.writeFileSync(f, '['.repeat(200000)),
      error: (f) => `${f} nests deeper than any settings file: nesting deeper than 512 levels at line 1 column 513` },
    { what: 'duplicate keys', plant: (f) => fs.writeFileSync(f, '{"permissions": {"deny": ["Read(.env)"]}, "permissions": {}}'),
      error: (f) => `${f} has the key "permissions" twice at the top level; keep one and run install again` },
    { what: 'a dangling link', plant: (f, ctx) => fs.symlinkSync(path.join(ctx.home, 'dotfiles/settings.json'), f),
      error: (f) => `${f} is a symbolic link to ${path.dirname(path.dirname(f))}/dotfiles/settings.json, which does not exist; create that file ("{}" will do) or remove the link, then run install again` },
  ];
  for (const c of cases) {
    test(`refuses ${c.what}`, () => {
      const { ctx, file } = setUp(c.plant);
      const before = fs.lstatSync(file);
      const content = before.isFile() ? fs.readFileSync(file, 'utf8') : null;
      const r = runCli(ctx, ['install', '--skip-prereqs'], { timeout: 15000 });
      assert.equal(r.signal, null);
      assert.equal(r.status, 1, r.stderr);
      assert.equal(r.stdout, '');
      assert.equal(r.stderr.split('\n')[0], `ERROR: activity hooks not registered: ${c.error(file)}`);
      assert.match(r.stderr, /\nError: settings not updated\n$/);
      const after = fs.lstatSync(file);
      assert.deepEqual([after.ino, after.mode], [before.ino, before.mode]);
      if (content !== null) assert.equal(fs.readFileSync(file, 'utf8'), content);
      assert.equal(fs.existsSync(path.join(ctx.home, 'dotfiles')), false);
      nothingInstalled(ctx);
    });
  }

  // A writer that truncates first and writes after: install looked at the
  // file (it had settings), waited for the lock, and then finds it empty.
  async function raceWithATruncatingWriter(refill) {
    const { ctx, file } = setUp((f) => fs.writeFileSync(f, USER));
    const lock = path.join(ctx.home, '.vorda-rc', 'settings.lock');
    fs.mkdirSync(path.dirname(lock), { recursive: true });
    fs.writeFileSync(lock, '');
    const holder = spawn('flock', [lock, 'sh', '-c', 'read line'], { stdio: ['pipe', 'ignore', 'ignore'] });
    const ino = fs.statSync(lock).ino;
    const held = () => fs.readFileSync('/proc/locks', 'utf8').split('\n').filter((l) => l.includes(`:${ino} `));
    await waitFor(() => held().length === 1, { what: 'the lock held' });
    const installing = runCliAsync(ctx, ['install', '--skip-prereqs']);
    await waitFor(() => held().some((l) => l.includes('->')), { what: 'install waiting for the lock' });
    fs.truncateSync(file, 0);
    holder.stdin.end();
    if (refill) setTimeout(() => fs.writeFileSync(file, refill), 300);
    return { ctx, file, result: await installing };
  }

  test('refuses a file emptied by another writer while it waited', async () => {
    const { ctx, file, result } = await raceWithATruncatingWriter(null);
    assert.equal(result.status, 1, result.stderr);
    assert.match(result.stderr, new RegExp(`^ERROR: activity hooks not registered: ${file} was emptied while it was being read`));
    assert.equal(fs.readFileSync(file, 'utf8'), '');
    nothingInstalled(ctx);
  });

  test('merges into what the truncating writer wrote once it is done', async () => {
    const { file, result } = await raceWithATruncatingWriter('{"env": {"A": "2"}}\n');
    assert.equal(result.status, 0, result.stderr);
    const merged = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(merged.env, { A: '2' });
    assert.ok(merged.hooks.Stop);
  });

  test('over a running binary: copied beside it and renamed into place', { skip: SYSTEM_BINARY }, async () => {
    const ctx = env();
    const dest = path.join(ctx.home, '.local/bin/vorda-rc');
    fs.mkdirSync(path.dirname(dest), { recursive: true });
    fs.copyFileSync('/bin/sleep', dest);
    const running = spawn(dest, ['60'], { stdio: 'ignore' });
    try {
      await waitFor(() => { try { return fs.readlinkSync(`/proc/${running.pid}/exe`) === dest; } catch { return false; } },
        { what: 'the old binary running' });
      const r = runCli(ctx, ['install', '--skip-prereqs']);
      assert.equal(r.status, 0, r.stderr);
      assert.match(r.stdout, new RegExp(`^OK: binary copied to ${dest}$`, 'm'));
      assert.match(r.stdout, /^OK: activity hooks registered in /m);
      assert.equal(sha(fs.readFileSync(dest)), sha(fs.readFileSync(BIN)));
      assert.equal(fs.statSync(dest).mode & 0o111, 0o111);
      assert.equal(running.exitCode, null);
      assert.deepEqual(fs.readdirSync(path.dirname(dest)), ['vorda-rc']);
    } finally {
      running.kill('SIGKILL');
    }
  });
});

describe('disable-qx-squad', () => {
  const MARKER_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/;

  function squadEnv() {
    const ctx = env();
    const watchdogFile = path.join(ctx.root, 'squad-watchdog.json');
    ctx.env.VORDA_RC_SQUAD_WATCHDOG_FILE = watchdogFile;
    return { ctx, watchdogFile };
  }

  test('kills the squad sessions by suffix and switches the watchdog off', () => {
    const { ctx, watchdogFile } = squadEnv();
    const names = ['proj-alpha', 'x-beta', '-beta', 'beta', 'x-betamax', 'q-gamma', 'z-delta'];
    for (const name of names) {
      const t = ctx.tmux('new-session', '-d', '-s', name, 'sleep 300');
      assert.equal(t.status, 0, t.stderr);
    }
    fs.writeFileSync(watchdogFile, '{"enabled": true, "slots": 4, "nested": {"b": [1, {}], "a": "é"}}');
    const r = runCli(ctx, ['disable-qx-squad']);
    assert.equal(r.status, 0, r.stderr);
    const marker = path.join(ctx.home, '.vorda-rc', 'qx-squad-disabled');
    assert.equal(r.stdout,
      `OK: QX squad disabled. Killed 5 stale tmux session(s); flipped /tmp/squad-watchdog.json; dropped marker ${marker}.\n`);
    assert.equal(r.stderr, '');
    assert.deepEqual(ctx.tmuxSessions().sort(), ['beta', 'x-betamax']);
    assert.equal(fs.readFileSync(watchdogFile, 'utf8'), [
      '{',
      '  "autoStart": false,',
      '  "enabled": false,',
      '  "nested": {',
      '    "a": "é",',
      '    "b": [',
      '      1,',
      '      {}',
      '    ]',
      '  },',
      '  "slots": 4',
      '}',
    ].join('\n'));

    const markerText = fs.readFileSync(marker, 'utf8');
    assert.match(markerText, MARKER_TIME);
    const recorded = ctx.readState().qx_squad_disabled_at;
    assert.match(recorded, /Z$/);
    assert.ok(Math.abs(Date.parse(markerText) - Date.parse(recorded)) < 5000);
  });

  test('with nothing to kill and no usable watchdog file it still switches off and hints', () => {
    const cases = [
      { what: 'no file', content: undefined },
      { what: 'not JSON', content: '{"enabled": tru' },
      { what: 'null', content: 'null' },
      { what: 'an array', content: '[1, 2]' },
    ];
    for (const c of cases) {
      const { ctx, watchdogFile } = squadEnv();
      if (c.content !== undefined) fs.writeFileSync(watchdogFile, c.content);
      const r = runCli(ctx, ['disable-qx-squad']);
      assert.equal(r.status, 0, `${c.what}: ${r.stderr}`);
      assert.match(r.stdout, /^OK: QX squad disabled\. Killed 0 stale tmux session\(s\);/);
      assert.equal(r.stderr,
        "Hint: No alpha/beta/gamma/delta sessions were running — install was a no-op for tmux but QX's watchdog is now off.\n");
      assert.equal(fs.readFileSync(watchdogFile, 'utf8'), '{\n  "autoStart": false,\n  "enabled": false\n}', c.what);
    }
  });

  test('a broken state file fails the command after the watchdog was switched off', () => {
    const { ctx, watchdogFile } = squadEnv();
    ctx.writeState('{ broken');
    const r = runCli(ctx, ['disable-qx-squad']);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /^Error: /m);
    assert.equal(fs.readFileSync(watchdogFile, 'utf8'), '{\n  "autoStart": false,\n  "enabled": false\n}');
    assert.equal(fs.existsSync(path.join(ctx.home, '.vorda-rc', 'qx-squad-disabled')), false);
    assert.equal(fs.readFileSync(ctx.stateFile, 'utf8'), '{ broken');
  });
});
