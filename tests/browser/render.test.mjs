// How the chat page draws a conversation: edits as diffs, prompts as typed,
// numbered lists, highlighted code with copy buttons, human labels and
// dates, find inside folded outputs, a turn opened from the address, the
// context meter and the Changes view; axe-clean at desktop and phone size.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { startWorld, screenshot, sessionRecord, writeSessions } from './support.mjs';
import { waitText } from './page_helpers.mjs';
import { axeViolations } from './axe.mjs';
import { Transcript } from './transcripts.mjs';

const SIZES = [{ width: 1280, height: 900 }, { width: 390, height: 844 }];
const MINUS = '\u2212';

// ---- the fixtures ----

const EDIT = {
  file_path: '/home/vorda/project/src/cache.py',
  old_string: 'def load(key):\n    return store[key]',
  new_string: 'def load(key):\n    if key not in store:\n        return None\n    return store[key]',
  replace_all: false,
};
// What the assistant's Edit answers: a `cat -n` snippet of the file.
const EDIT_RESULT = "The file /home/vorda/project/src/cache.py has been updated. Here's the result of running `cat -n` on a snippet of the edited file:\n" +
  ['store = {}', '', 'def load(key):', '    if key not in store:', '        return None', '    return store[key]', '']
    .map((l, i) => `${String(38 + i).padStart(6)}\u2192${l}`).join('\n');
const MULTI = {
  file_path: '/home/vorda/project/README.md',
  edits: [
    { old_string: 'Run `make`.', new_string: 'Run `cmake --build build`.' },
    { old_string: 'colour', new_string: 'color', replace_all: true },
  ],
};
const WRITE_LINES = Array.from({ length: 30 }, (_, i) => (i === 0 ? 'import os' : `value_${i} = os.getenv("V${i}")`));
const WRITE = { file_path: '/home/vorda/project/settings.py', content: WRITE_LINES.join('\n') + '\n' };
const LONG_EDIT = {
  file_path: '/home/vorda/project/table.txt',
  old_string: Array.from({ length: 30 }, (_, i) => `row ${i}`).join('\n'),
  new_string: Array.from({ length: 30 }, (_, i) => `row ${i} changed`).join('\n'),
};

const PROMPT = '7. C sounds best\n   keep __init__ as it is\n# not a heading\n<b>raw</b> see https://example.com/plan.';
const LIST_TEXT = 'The rest of the plan:\n\n5. Parse the records\n6. Cache the turns\n7. Serve them';
const CODE_TEXT = 'Like this:\n\n```python\ndef greet(name):\n    return "hi " + name\n```';
const FOLDED_OUTPUT = Array.from({ length: 11 }, (_, i) => (i === 9 ? 'line 9 holds needle-xyzzy here' : `line ${i}`)).join('\n');

function buildConversation(uuid) {
  const t = new Transcript({ uuid, start: '2025-11-04T09:12:00.000Z' });
  t.prompt('Make the cache safe');
  const [edit] = t.reply([{ text: 'Guarding the lookup.' }, { tool: { name: 'Edit', input: EDIT } }]);
  t.result(edit, EDIT_RESULT);
  const [multi] = t.reply([{ tool: { name: 'MultiEdit', input: MULTI } }]);
  t.result(multi, 'Applied 2 edits to /home/vorda/project/README.md');
  const [write] = t.reply([{ tool: { name: 'Write', input: WRITE } }]);
  t.result(write, 'File created successfully at: /home/vorda/project/settings.py');
  const [long] = t.reply([{ tool: { name: 'Edit', input: LONG_EDIT } }]);
  t.result(long, 'The file /home/vorda/project/table.txt has been updated.');
  t.prompt(PROMPT);
  t.reply([{ text: LIST_TEXT }]);
  const [ls] = t.reply([{ text: CODE_TEXT }, { tool: { name: 'Bash', input: { command: 'ls -la /tmp/empty', description: 'List' } } }]);
  t.result(ls, '');
  const [log] = t.reply([{ tool: { name: 'Bash', input: { command: 'cat build.log', description: 'Show the log' } } }]);
  t.result(log, FOLDED_OUTPUT);
  t.reply([{ text: 'Done.' }]);
  return t;
}

describe('conversation rendering on the chat page', () => {
  let world;
  let transcript;
  const NAME = 'proj-render';

  before(async () => {
    world = await startWorld();
    transcript = buildConversation('5d7e0c1a-2b3c-4d5e-8f90-0a1b2c3d4e5f');
    transcript.write(world.ctx);
    writeSessions(world.ctx, [sessionRecord({ tmux_name: NAME, label: 'Render checks', mode: 'interactive', transcript_uuid: transcript.uuid })]);
  });
  after(async () => { if (world) await world.close(); });

  async function open(size, query = '') {
    const page = await world.page();
    await page.setViewportSize(size);
    await page.goto(`${world.base}/chat?session=${NAME}${query}`);
    await page.waitForSelector('#feed .turn');
    // The edits are drawn once their whole inputs are read.
    await page.waitForFunction(() => document.querySelectorAll('#feed .edit-slot .diff').length === 4);
    return page;
  }

  const tool = (name, nth = 0) => `#feed .blk-tool[data-tool="${name}"] >> nth=${nth}`;
  const rows = (locator) => locator.locator('.dl:not(.sec):not(.meta):not(.hunk)').evaluateAll((els) => els.map((el) => {
    const [oldNo, newNo] = Array.from(el.querySelectorAll('.ln')).map((n) => n.textContent);
    return [el.classList.contains('add') ? 'add' : el.classList.contains('del') ? 'del' : 'ctx', oldNo, newNo,
      el.querySelector('.mk').textContent, el.querySelector('.dt').textContent];
  }));

  it('answers an edit call\'s whole input as JSON alongside its text', async () => {
    const id = transcript.turns.flatMap((t) => t.blocks).find((b) => b.name === 'Edit').id;
    const r = await (await fetch(`${world.base}/api/conversation/${transcript.uuid}/tool_result/${id}?part=input`)).json();
    assert.deepEqual(r.input, EDIT);
    assert.equal(r.name, 'Edit');
  });

  for (const size of SIZES) {
    it(`draws Edit, MultiEdit and Write as diffs at ${size.width}×${size.height}`, async () => {
      const page = await open(size);
      const edit = page.locator(tool('Edit'));
      assert.equal(await edit.locator('.tool-tag').first().textContent(), 'Edited');
      assert.equal(await edit.locator('.diff-path').textContent(), EDIT.file_path);
      // Line numbers come from the result's snippet: the new text starts at 40.
      assert.deepEqual(await rows(edit), [
        ['ctx', '40', '40', ' ', 'def load(key):'],
        ['add', '', '41', '+', '    if key not in store:'],
        ['add', '', '42', '+', '        return None'],
        ['ctx', '41', '43', ' ', '    return store[key]'],
      ]);
      assert.equal(await edit.locator('.diff-stat').textContent(), `+2 ${MINUS}0`);

      const multi = page.locator(tool('MultiEdit'));
      assert.deepEqual(await multi.locator('.dl.sec').allTextContents(), ['Edit 1 of 2', 'Edit 2 of 2 · replace_all: every occurrence']);
      assert.deepEqual((await rows(multi)).map((r) => [r[0], r[3], r[4]]), [
        ['del', MINUS, 'Run `make`.'], ['add', '+', 'Run `cmake --build build`.'], ['del', MINUS, 'colour'], ['add', '+', 'color'],
      ]);
      // Colour is a second cue: added and removed rows differ from context.
      const bg = (sel) => multi.locator(sel).first().evaluate((el) => getComputedStyle(el).backgroundColor);
      const [add, del] = [await bg('.dl.add'), await bg('.dl.del')];
      assert.notEqual(add, del);
      assert.notEqual(add, 'rgba(0, 0, 0, 0)');

      // A Write is a new file, folded after 20 lines.
      const write = page.locator(tool('Write'));
      assert.equal(await write.locator('.tool-tag').first().textContent(), 'Wrote');
      assert.equal(await write.locator('.diff-note').textContent(), 'new file · 30 lines');
      assert.equal(await write.locator('.dl.add').count(), 20);
      assert.equal(await write.locator('.dl.add .ln >> nth=1').textContent(), '1');
      await write.getByRole('button', { name: 'Show all 30 lines' }).click();
      assert.equal(await write.locator('.dl.add').count(), 30);
      assert.equal(await write.locator('.dl.add .dt').last().textContent(), WRITE_LINES[29]);
      assert.ok(await write.locator('.hljs-keyword').count() > 0, 'the Python file is highlighted');

      // A long diff folds too.
      const long = page.locator(tool('Edit', 1));
      assert.equal(await long.locator('.dl').count(), 24);
      await long.getByRole('button', { name: 'Show all 60 lines' }).click();
      assert.equal(await long.locator('.dl').count(), 60);

      // Nothing is wider than the page.
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
      await write.scrollIntoViewIfNeeded();
      await screenshot(page, `render-diffs-${size.width}`);
      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('keeps list numbering, shows prompts exactly as typed, labels tools and dates old turns', async () => {
    const page = await open(SIZES[0]);
    const ol = page.locator('#feed .blk-text.md ol');
    assert.equal(await ol.getAttribute('start'), '5');
    assert.deepEqual(await ol.evaluate((el) => [el.start, el.children.length]), [5, 3]);

    const prompt = page.locator('#feed .prompt-text', { hasText: 'C sounds best' });
    assert.equal(await prompt.textContent(), PROMPT);
    assert.equal(await prompt.locator('strong, em, h1, ol, b').count(), 0, 'no Markdown, no HTML');
    assert.equal(await prompt.locator('a').getAttribute('href'), 'https://example.com/plan');
    // The spaces and line ends are kept on screen, not only in the text.
    assert.equal(await prompt.evaluate((el) => getComputedStyle(el).whiteSpace), 'pre-wrap');

    const tags = await page.locator('#feed .tool-tag').allTextContents();
    assert.ok(tags.includes('Ran') && tags.includes('Result') && tags.includes('Edited'), tags.join(','));
    assert.doesNotMatch(await page.textContent('#feed'), /tool_use|tool_result/);

    const empty = page.locator('#feed .tool-out', { hasText: '(no output)' });
    assert.equal(await empty.getAttribute('class'), 'tool-out no-output');
    assert.equal(await empty.evaluate((el) => getComputedStyle(el).borderTopStyle), 'none');

    assert.match(await page.locator('#feed .turn-time').first().textContent(), /^Nov 4, 2025, \d+:\d\d:\d\d [AP]M$/);
    // Prose keeps a measure: far narrower than the 1280 px window.
    const width = await page.locator('#feed .blk-text.md', { hasText: 'rest of the plan' }).evaluate((el) => el.getBoundingClientRect().width);
    assert.ok(width < 900, `prose is ${width}px wide`);
    await page.close();
  });

  it('highlights code and copies it, a command and a path', async () => {
    const page = await open(SIZES[0]);
    const box = page.locator('#feed .code-box');
    assert.equal(await box.locator('code').getAttribute('class'), 'language-python hljs');
    assert.deepEqual(await box.locator('.hljs-keyword').allTextContents(), ['def', 'return']);
    const copy = box.getByRole('button', { name: 'Copy python code' });
    await copy.click();
    await waitText(page, '#feed .code-box .copy-btn', 'Copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'def greet(name):\n    return "hi " + name\n');

    await page.locator(tool('Bash')).getByRole('button', { name: 'Copy command' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'ls -la /tmp/empty');
    await page.locator(tool('Write')).getByRole('button', { name: 'Copy path' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), WRITE.file_path);
    await page.close();
  });

  it('finds words inside a folded output and unfolds it', async () => {
    const page = await open(SIZES[0]);
    const log = page.locator(tool('Bash', 1));
    assert.doesNotMatch(await log.locator('.tool-result').textContent(), /needle/, 'folded at first');
    await page.click('#find-toggle');
    await page.fill('#find-input', 'NEEDLE-xyzzy');
    await page.press('#find-input', 'Enter');
    await waitText(page, '#find-count', '1 of 1');
    await page.waitForSelector('#feed .tool-full mark.find-mark');
    assert.equal(await page.textContent('#feed mark.find-mark.find-current'), 'needle-xyzzy');
    assert.ok(await page.locator('#feed mark.find-current').isVisible());
    // A word in a diff's hidden part unfolds the diff.
    await page.fill('#find-input', 'row 29 changed');
    await page.press('#find-input', 'Enter');
    await waitText(page, '#find-count', '1 of 1');
    assert.equal(await page.locator(tool('Edit', 1)).locator('.dl').count(), 60);
    await page.fill('#find-input', 'nowhere-to-be-found');
    await page.press('#find-input', 'Enter');
    await waitText(page, '#find-count', 'no match');
    assert.deepEqual(await axeViolations(page), []);
    await page.close();
  });

  it('opens at the turn the address names', async () => {
    const index = transcript.turns.findIndex((t) => t.blocks.some((b) => b.text === LIST_TEXT));
    const page = await open(SIZES[1], `&thread=${transcript.uuid}&turn=${index}`);
    const target = page.locator('#feed .turn.turn-target');
    await target.waitFor();
    assert.match(await target.textContent(), /Parse the records/);
    const inView = await target.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const feed = document.getElementById('feed').getBoundingClientRect();
      return r.bottom > feed.top && r.top < feed.bottom;
    });
    assert.ok(inView, `the turn is in view: ${JSON.stringify(await target.evaluate((el) => [el.getBoundingClientRect().top, el.getBoundingClientRect().bottom, document.getElementById('feed').scrollTop, document.getElementById('feed').scrollHeight, document.getElementById('feed').getBoundingClientRect().bottom]))}`);
    await page.close();
  });

  it('shows the thread\'s context in use and its model in the header', async () => {
    const page = await world.page();
    let usage = null;
    let sessionUsage;
    // The thread's usage comes with the thread listing; the session listing
    // carries that of the session's bound thread once the daemon has glanced
    // at its transcript, so the test decides both.
    await page.route('**/api/conversation/threads*', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      for (const t of body.threads || []) t.usage = usage;
      await route.fulfill({ response, json: body });
    });
    await page.route('**/api/sessions', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      for (const s of body.sessions || []) s.usage = sessionUsage;
      await route.fulfill({ response, json: body });
    });
    const cases = [
      { tokens: 62000, level: 'ok', text: '31 % context' },
      { tokens: 170000, level: 'high', text: '85 % context' },
      { tokens: 195000, level: 'full', text: '98 % context' },
    ];
    for (const c of cases) {
      usage = { model: 'claude-opus-4-5-20251101', context_tokens: c.tokens, context_window: 200000, turns: 3, compactions: 1 };
      await page.goto(`${world.base}/chat?session=${NAME}`);
      await waitText(page, '#ctx-text', c.text);
      assert.equal(await page.getAttribute('#ctx', 'class'), `ctx-meter ${c.level}`);
      assert.equal(await page.textContent('#head-model'), 'opus-4-5');
      assert.match(await page.getAttribute('#ctx', 'data-tip'), new RegExp(`${c.tokens.toLocaleString('en-US')} of 200,000 tokens`));
    }
    for (const size of SIZES) {
      await page.setViewportSize(size);
      assert.deepEqual(await axeViolations(page), [], `${size.width}`);
    }
    // The thread's usage not known: the session's stands in for it.
    usage = undefined;
    sessionUsage = { model: 'claude-sonnet-4-5-20250929', context_tokens: 100000, context_window: 200000, turns: 3, compactions: 0 };
    await page.goto(`${world.base}/chat?session=${NAME}`);
    await waitText(page, '#ctx-text', '50 % context');
    assert.equal(await page.textContent('#head-model'), 'sonnet-4-5');
    // No usage known: no meter.
    sessionUsage = undefined;
    await page.goto(`${world.base}/chat?session=${NAME}`);
    await page.waitForSelector('#feed .turn');
    assert.equal(await page.isHidden('#ctx'), true);
    assert.equal(await page.isHidden('#head-model'), true);
    await page.close();
  });
});

// ---- the Changes view ----

function git(cwd, ...args) {
  const r = spawnSync('git', args, { cwd, encoding: 'utf8', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', HOME: cwd } });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// A repository with three changes: a modified file, a deleted one and an
// untracked one. Answers the /api/changes answers git gives for it.
function changedRepository() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorda-changes-'));
  git(dir, 'init', '-q', '-b', 'main');
  git(dir, 'config', 'user.email', 't@example.com');
  git(dir, 'config', 'user.name', 'T');
  fs.writeFileSync(path.join(dir, 'app.py'), 'import os\n\ndef main():\n    return 1\n');
  fs.writeFileSync(path.join(dir, 'old.txt'), 'one\ntwo\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', 'start');
  fs.writeFileSync(path.join(dir, 'app.py'), 'import os\n\ndef main():\n    print("hi")\n    return 2\n');
  fs.rmSync(path.join(dir, 'old.txt'));
  fs.writeFileSync(path.join(dir, 'notes.md'), '# Notes\n');
  git(dir, 'add', '-N', 'notes.md');
  const files = git(dir, 'diff', '--numstat', 'HEAD').trim().split('\n').map((line) => {
    const [added, removed, file] = line.split('\t');
    const status = file === 'old.txt' ? 'deleted' : file === 'notes.md' ? 'untracked' : 'modified';
    return { path: file, status, added: Number(added), removed: Number(removed) };
  });
  const diffs = Object.fromEntries(files.map((f) => [f.path, git(dir, 'diff', 'HEAD', '--', f.path)]));
  const totals = { files: files.length, added: files.reduce((n, f) => n + f.added, 0), removed: files.reduce((n, f) => n + f.removed, 0) };
  const head = git(dir, 'rev-parse', '--short', 'HEAD').trim();
  return { dir, answer: { git: true, branch: 'main', head, files, totals }, diffs };
}

describe('the Changes view', () => {
  let world;
  let repo;
  const NAME = 'proj-changes';

  before(async () => {
    world = await startWorld();
    repo = changedRepository();
    const t = new Transcript({ uuid: '6e8f1d2b-3c4d-4e5f-9a01-1b2c3d4e5f60' });
    t.prompt('Change three files');
    t.reply([{ text: 'Changed.' }]);
    t.write(world.ctx);
    writeSessions(world.ctx, [sessionRecord({ tmux_name: NAME, label: 'Changes', mode: 'interactive', transcript_uuid: t.uuid })]);
  });
  after(async () => {
    if (world) await world.close();
    if (repo) fs.rmSync(repo.dir, { recursive: true, force: true });
  });

  // The daemon's /api/changes is built on another branch; until it is in,
  // the answers are the ones git gives for the test's repository.
  async function stubChanges(page, { notGit = false } = {}) {
    const asked = [];
    await page.route('**/api/changes?*', async (route) => {
      const url = new URL(route.request().url());
      asked.push(url.search);
      if (url.searchParams.get('tmux_name') !== NAME) return route.fulfill({ status: 404, json: { error: 'no such session' } });
      if (notGit) return route.fulfill({ json: { git: false } });
      const file = url.searchParams.get('path');
      if (file === null) return route.fulfill({ json: repo.answer });
      if (!(file in repo.diffs)) return route.fulfill({ status: 400, json: { error: 'not a changed file' } });
      return route.fulfill({ json: { path: file, diff: repo.diffs[file], truncated: false } });
    });
    return asked;
  }

  for (const size of SIZES) {
    it(`lists three changed files and shows a file's diff at ${size.width}×${size.height}`, async () => {
      const page = await world.page();
      await page.setViewportSize(size);
      const asked = await stubChanges(page);
      await page.goto(`${world.base}/chat?session=${NAME}`);
      await page.waitForSelector('#feed .turn');
      await page.click('#changes-toggle');
      await page.waitForSelector('#changes-view .change-file');
      assert.equal(await page.isHidden('#feed'), true);
      const files = await page.$$eval('#changes-view .change-file', (els) => els.map((el) => [
        el.querySelector('.change-status').textContent, el.querySelector('.change-path').textContent, el.querySelector('.diff-stat').textContent,
      ]));
      assert.deepEqual(files, repo.answer.files.map((f) => [{ modified: 'modified', deleted: 'deleted', untracked: 'new' }[f.status], f.path,
        `+${f.added} ${MINUS}${f.removed}`]));
      assert.deepEqual(repo.answer.files.map((f) => [f.path, f.added, f.removed]), [['app.py', 2, 1], ['notes.md', 1, 0], ['old.txt', 0, 2]]);
      assert.equal(await page.textContent('#changes-summary'), `3 files +3 ${MINUS}3 · on main`);

      // A file's diff on demand, numbered from its hunk and highlighted.
      const app = page.locator('#changes-view .change', { hasText: 'app.py' });
      await app.locator('.change-file').click();
      await app.locator('.diff-body').waitFor();
      assert.equal(await app.locator('.change-file').getAttribute('aria-expanded'), 'true');
      assert.ok(asked.includes('?tmux_name=proj-changes&path=app.py'), asked.join(' '));
      const drawn = await app.locator('.dl.add, .dl.del').evaluateAll((els) => els.map((el) => [
        el.querySelector('.mk').textContent, ...Array.from(el.querySelectorAll('.ln')).map((n) => n.textContent), el.querySelector('.dt').textContent]));
      assert.deepEqual(drawn, [
        [MINUS, '4', '', '    return 1'],
        ['+', '', '4', '    print("hi")'],
        ['+', '', '5', '    return 2'],
      ]);
      assert.ok(await app.locator('.hljs-keyword, .hljs-built_in').count() > 0, 'highlighted as Python');
      await screenshot(page, `render-changes-${size.width}`);
      assert.deepEqual(await axeViolations(page), []);
      // Back to the conversation.
      await page.click('#changes-toggle');
      assert.equal(await page.isVisible('#feed'), true);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('says so when the folder is not a git work tree', async () => {
    const page = await world.page();
    await stubChanges(page, { notGit: true });
    await page.goto(`${world.base}/chat?session=${NAME}`);
    await page.waitForSelector('#feed .turn');
    await page.click('#changes-toggle');
    await waitText(page, '#changes-body', 'not a git work tree');
    assert.equal(await page.locator('#changes-view .change-file').count(), 0);
    await page.close();
  });
});
