// Real transcripts on both pages (the chat page and the management page's
// drawer): one small fixture per trait the assistant CLI writes, the XSS
// table of the Markdown path, the pending bubble against tool results, and
// screenshots of a long realistic conversation.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from '../integration/harness.mjs';
import { startWorld, screenshot, sessionRecord, writeSessions, projectsDir, startIdleTmux, sleep, waitFor } from './support.mjs';
import { waitText, card } from './page_helpers.mjs';
import { Transcript, FULL_TEXT_CAP } from './transcripts.mjs';
import { buildLongConversation } from './long_conversation.mjs';

const PAGES = ['chat', 'drawer'];
let uuidCounter = 0;
const newUuid = () => `7c1e4a52-0d3b-4f6a-9e21-${String(++uuidCounter).padStart(12, '0')}`;

describe('real transcripts on the chat page and the drawer', () => {
  let world;
  const transcripts = [];
  const sessions = [];

  // Records `t` as the transcript of a session of its own; returns the
  // session's tmux name.
  async function bind(t) {
    t.write(world.ctx);
    // The daemon's answer is the one the records stand for, before any page
    // draws it; the sub-agents' turns too.
    // Token usage is counted apart (its own tests); here only that it is
    // there, an object, beside the turns.
    const withoutUsage = ({ usage, ...rest }, required = true) => {
      if (required || usage !== undefined) assert.equal(typeof usage, 'object');
      return rest;
    };
    const answer = await (await fetch(`${world.base}/api/conversation/${t.uuid}`)).json();
    assert.deepEqual(withoutUsage(answer), { turns: t.turns, uuid: t.uuid });
    for (const [agent, turns] of Object.entries(t.agentTurns)) {
      const url = `${world.base}/api/conversation/${t.uuid}?sidechains=1&agent=${agent}`;
      assert.deepEqual(withoutUsage(await (await fetch(url)).json(), false), { turns, uuid: t.uuid }, `agent ${agent}`);
    }
    for (const [id, text] of Object.entries(t.fullTexts)) {
      const agent = t.resultAgent[id];
      const url = `${world.base}/api/conversation/${t.uuid}/tool_result/${id}${agent ? `?agent=${agent}` : ''}`;
      assert.deepEqual(await (await fetch(url)).json(), {
        text: text.slice(0, FULL_TEXT_CAP), tool_use_id: id, truncated: text.length > FULL_TEXT_CAP, uuid: t.uuid,
      }, `tool result ${id}`);
    }
    transcripts.push(t);
    const name = `proj-t${transcripts.length}`;
    sessions.push(sessionRecord({ tmux_name: name, label: name, mode: 'interactive', transcript_uuid: t.uuid }));
    writeSessions(world.ctx, sessions);
    return name;
  }

  async function newPage(opts) {
    const page = await world.page(opts);
    return page;
  }

  // Opens session `name` on `where` ("chat" or "drawer"); answers the page
  // and the selector of the element holding the turns.
  async function show(where, name, opts) {
    const page = await newPage(opts);
    if (where === 'chat') {
      await page.goto(`${world.base}/chat?session=${encodeURIComponent(name)}`);
      await page.waitForSelector('#feed .turn');
      return { page, root: '#feed' };
    }
    await page.goto(`${world.base}/`);
    await card(page, name).locator('[data-action="view"]').click();
    await page.waitForSelector('#thread-view .turn');
    return { page, root: '#thread-view' };
  }

  // Long conversations are drawn newest first and the rest in short steps:
  // waits until the number of turns has stood still for half a second.
  async function allDrawn(page, root) {
    let last = -1;
    let still = 0;
    await waitFor(async () => {
      const n = await page.$$eval(`${root} .turn`, (els) => els.length);
      still = n === last ? still + 1 : 0;
      last = n;
      return still >= 5;
    }, { timeout: 20000, interval: 100, what: `every turn drawn in ${root}` });
  }

  const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  const count = (page, sel) => page.$$eval(sel, (els) => els.length);

  before(async () => { world = await startWorld({ viewport: { width: 1100, height: 900 } }); });
  after(async () => { if (world) await world.close(); });

  // ---- one fixture per trait ----

  const traits = [
    {
      trait: 'prompts are the user turns; a tool result shows beneath its call, not as a user turn',
      build(t) {
        t.prompt('List the files');
        const [ls] = t.reply([{ text: 'Listing.' }, { tool: { name: 'Bash', input: { command: 'ls', description: 'List files' } } }]);
        t.result(ls, 'README.md\nsrc');
        t.reply([{ text: 'Two entries.' }]);
      },
      async check(page, root) {
        assert.deepEqual(await texts(page, `${root} .turn-role`), ['user', 'assistant']);
        assert.equal(await page.textContent(`${root} .blk-tool .tool-name`), 'Bash');
        assert.equal(await page.textContent(`${root} .blk-tool .tool-summary`), 'ls');
        assert.equal(await page.textContent(`${root} .blk-tool .tool-result .tool-out`), 'README.md\nsrc');
        assert.equal(await count(page, `${root} .blk-tool.orphan`), 0, 'no result left unpaired');
      },
    },
    {
      trait: 'a reply split over records sharing message.id is one turn, its blocks in file order',
      build(t) {
        t.prompt('Explain');
        t.reply([{ thinking: 'Plan the answer' }, { text: 'First part.' }, { tool: { name: 'Read', input: { file_path: '/a.txt' } } }, { text: 'Second part.' }]);
      },
      async check(page, root) {
        assert.equal(await count(page, `${root} .turn.role-assistant`), 1);
        const order = await page.$$eval(`${root} .turn.role-assistant > :not(.turn-head)`, (els) => els.map((e) => e.className.split(' ')[0]));
        assert.deepEqual(order, ['blk-thinking', 'blk-text', 'blk-tool', 'blk-text']);
        assert.deepEqual(await texts(page, `${root} .turn.role-assistant > .blk-text`), ['First part.', 'Second part.']);
      },
    },
    {
      trait: 'thinking is collapsed to its first line and opens on a click',
      build(t) {
        t.prompt('Why?');
        t.reply([{ thinking: '\nThe cache never stores the parse.\nSo waiters read an empty list.' }, { text: 'Because of the cache.' }]);
      },
      async check(page, root) {
        const d = `${root} details.blk-thinking`;
        assert.equal(await page.$eval(d, (el) => el.open), false);
        assert.equal(await page.textContent(`${d} .think-first`), 'The cache never stores the parse.');
        assert.equal(await page.isVisible(`${d} .think-body`), false);
        await page.click(`${d} > summary`);
        assert.equal(await page.isVisible(`${d} .think-body`), true);
        assert.match(await page.textContent(`${d} .think-body`), /So waiters read an empty list\./);
      },
    },
    {
      trait: 'a tool result whose content is an array shows its text, with [image] for an image',
      build(t) {
        t.prompt('Look at the screenshot file');
        const [r] = t.reply([{ tool: { name: 'Read', input: { file_path: '/shot.png' } } }]);
        t.result(r, [{ type: 'text', text: 'Perfect!\n\n## Summary' }, { type: 'image', source: { type: 'base64', media_type: 'image/png', data: 'iVBORw0KGgo=' } }]);
      },
      async check(page, root) {
        const out = await page.textContent(`${root} .tool-result`);
        assert.match(out, /Perfect!/);
        assert.match(out, /\[image\]/);
        assert.doesNotMatch(out, /\[\{|"text"|iVBOR/);
      },
    },
    {
      trait: 'a slash command is one "/name args" line; its output shows, the caveat and the tags never',
      build(t) {
        t.prompt('hello');
        t.command('model', 'opus', 'Set model to \u001b[1mopus (claude-opus-4-1-20250805)\u001b[22m');
      },
      async check(page, root) {
        assert.deepEqual(await texts(page, `${root} .turn-command .cmd-line`), ['/model opus']);
        assert.deepEqual(await texts(page, `${root} .turn-command .cmd-out`), ['Set model to opus (claude-opus-4-1-20250805)']);
        const all = await page.textContent(root);
        assert.doesNotMatch(all, /Caveat|command-name|command-args|local-command-stdout/);
        assert.deepEqual(await texts(page, `${root} .turn-role`), ['user'], 'the command is not a prompt');
      },
    },
    {
      trait: 'interruptions and compactions are small notes; the summary stays collapsed',
      build(t) {
        t.prompt('Run everything');
        t.interrupted();
        t.interrupted(true);
        t.compact('This session is being continued from a previous conversation.\n\n1. **Cache** fixed.');
        t.prompt('Continue');
      },
      async check(page, root) {
        assert.deepEqual(await texts(page, `${root} .turn-note[data-kind="interrupted"]`),
          ['[Request interrupted by user]', '[Request interrupted by user for tool use]']);
        assert.equal(await page.textContent(`${root} .turn-note[data-kind="compact"] > span`), 'Conversation compacted');
        const summary = `${root} .turn-note[data-kind="compact"] details`;
        assert.equal(await page.$eval(summary, (el) => el.open), false);
        assert.equal(await page.textContent(`${summary} > summary`), 'Summary of the earlier conversation');
        assert.equal(await page.$eval(`${summary} .md strong`, (el) => el.textContent), 'Cache');
        assert.deepEqual(await texts(page, `${root} .turn-role`), ['user', 'user'], 'notes are not prompts');
      },
    },
    {
      trait: 'a prompt typed while the assistant was busy shows as a queued prompt',
      build(t) {
        t.prompt('Fix it');
        t.reply([{ text: 'Working on it.' }]);
        t.queued('also run the tests');
      },
      async check(page, root) {
        assert.equal(await page.textContent(`${root} .turn.queued .turn-tag`), 'queued');
        assert.equal(await page.textContent(`${root} .turn.queued .blk-text`), 'also run the tests');
      },
    },
    {
      trait: 'pasted images and PDFs are chips, never base64',
      build(t) {
        t.prompt('see the shot and the mockup', { attachments: [{ media: 'image', media_type: 'image/png' }, { media: 'pdf', media_type: 'application/pdf' }] });
      },
      async check(page, root) {
        assert.deepEqual(await texts(page, `${root} .chips .chip`), ['[image]', '[PDF]']);
        assert.equal(await page.textContent(`${root} .turn.role-user .blk-text`), 'see the shot and the mockup');
        assert.doesNotMatch(await page.textContent(root), /iVBOR|JVBER/);
        assert.equal(await count(page, `${root} img`), 0);
      },
    },
    {
      trait: 'an error result is marked on its call',
      build(t) {
        t.prompt('grep it');
        const [g] = t.reply([{ tool: { name: 'Bash', input: { command: 'grep -r x web/src' } } }]);
        t.result(g, 'Exit code 2\ngrep: web/src: No such file or directory', { isError: true });
      },
      async check(page, root) {
        assert.equal(await count(page, `${root} .blk-tool.error .tool-result.error`), 1);
        assert.equal(await page.textContent(`${root} .tool-result .tool-tag`), 'Error');
        assert.equal(await page.$eval(`${root} .blk-tool.error`, (el) => getComputedStyle(el).borderTopColor), 'rgba(248, 81, 73, 0.45)');
      },
    },
    ...['2.0.8', '2.1.7'].map((cli) => ({
      trait: `sub-agent work (CLI ${cli}) stays out of the conversation and opens from its Task call`,
      cli,
      build(t) {
        t.prompt('Survey the tests');
        t.task('Survey upload tests', 'Search the test suite for upload tests.', (a) => {
          const [g] = a.reply([{ text: 'Searching.' }, { tool: { name: 'Grep', input: { pattern: 'upload', path: 'web' } } }]);
          a.result(g, 'web/upload.test.js:3:upload()');
          const [ls] = a.reply([{ tool: { name: 'Bash', input: { command: 'ls web' } } }]);
          a.result(ls, Array.from({ length: 30 }, (_, i) => `web/file${i}.js`).join('\n'));
          a.reply([{ text: 'Found one upload test.' }]);
        }, 'One upload test: web/upload.test.js.');
        t.reply([{ text: 'The sub-agent found one test.' }]);
      },
      async check(page, root) {
        assert.deepEqual(await texts(page, `${root} .turn-slot > .turn .turn-role`), ['user', 'assistant']);
        assert.doesNotMatch(await page.textContent(root), /Search the test suite for upload tests|Searching\./);
        const slot = `${root} .blk-tool .agent-slot`;
        assert.equal(await page.textContent(`${slot} .agent-btn`), 'Show sub-agent work');
        await page.click(`${slot} .agent-btn`);
        await page.waitForSelector(`${slot} .agent-turns .turn`);
        assert.match(await page.textContent(`${slot} .agent-turns`), /Search the test suite for upload tests\./);
        assert.equal(await page.textContent(`${slot} .agent-turns .tool-result .tool-out`), 'web/upload.test.js:3:upload()');
        assert.deepEqual(await texts(page, `${slot} .agent-turns > .turn .turn-role`), ['sub-agent prompt', 'assistant']);
        // The sub-agent's own tool output opens whole, wherever the CLI wrote it.
        await page.click(`${slot} .agent-turns .full-slot button`);
        await page.waitForSelector(`${slot} .agent-turns pre.tool-full`);
        assert.match(await page.textContent(`${slot} .agent-turns pre.tool-full`), /web\/file29\.js$/);
        await page.click(`${slot} .agent-btn`);
        assert.equal(await count(page, `${slot} .agent-turns`), 0, 'closed again');
      },
    })),
    {
      trait: 'a long tool output shows its first lines and opens whole on demand, marked when cut',
      build(t) {
        t.prompt('run the tests');
        const log = Array.from({ length: 400 }, (_, i) => `line ${i + 1} ${'.'.repeat(40)}`).join('\n');
        const huge = `${'x'.repeat(100)}\n`.repeat(3000);
        const [a, b] = t.reply([{ tool: { name: 'Bash', input: { command: 'make test' } } }, { tool: { name: 'Bash', input: { command: 'cat big.log' } } }]);
        t.result(a, log);
        t.result(b, huge);
      },
      async check(page, root) {
        const log = Array.from({ length: 400 }, (_, i) => `line ${i + 1} ${'.'.repeat(40)}`).join('\n');
        const first = page.locator(`${root} .full-slot`).nth(0);
        assert.equal(await first.locator('.tool-out').textContent(), log.split('\n').slice(0, 6).join('\n') + '\n…');
        assert.equal(await first.locator('button').textContent(), `Show full output · ${log.length.toLocaleString('en-US')} chars`);
        await first.locator('button').click();
        await first.locator('pre.tool-full').waitFor();
        assert.equal(await first.locator('pre.tool-full').textContent(), log);
        assert.equal(await first.locator('.tool-cut').count(), 0);
        const box = await first.locator('pre.tool-full').evaluate((el) => ({ h: el.clientHeight, sh: el.scrollHeight, ov: getComputedStyle(el).overflowY }));
        assert.ok(box.h <= 420 && box.sh > box.h && box.ov === 'auto', `scrollable: ${JSON.stringify(box)}`);
        await first.locator('button').click();
        assert.equal(await first.locator('pre.tool-full').count(), 0, 'closed again');
        assert.equal(await first.locator('.tool-out').count(), 1);

        const second = page.locator(`${root} .full-slot`).nth(1);
        await second.locator('button').click();
        await second.locator('pre.tool-full').waitFor();
        const cut = (await second.locator('pre.tool-full').textContent()).length;
        assert.ok(cut > 200000 && cut <= 262144, `cut at ${cut}`);
        assert.match(await second.locator('.tool-cut').textContent(), /Cut at 256 KB/);
      },
    },
    {
      trait: 'records no page shows: meta, synthetic replies, bookkeeping',
      build(t) {
        t.noise();
        t.prompt('only this');
        t.noise();
        t.summary('A title');
      },
      async check(page, root) {
        assert.deepEqual(await texts(page, `${root} .turn-role`), ['user']);
        assert.doesNotMatch(await page.textContent(root), /No response requested/);
      },
    },
  ];

  for (const c of traits) {
    it(c.trait, async () => {
      const t = new Transcript({ uuid: newUuid(), cli: c.cli ?? '2.1.7' });
      c.build(t);
      const name = await bind(t);
      for (const where of PAGES) {
        const { page, root } = await show(where, name);
        try {
          await c.check(page, root);
        } catch (e) {
          e.message = `${where}: ${e.message}`;
          throw e;
        }
        assert.deepEqual(page.errors, [], where);
        await page.close();
      }
    });
  }

  it('degrades on kinds it does not know', async () => {
    const t = new Transcript({ uuid: newUuid() });
    t.prompt('seed');
    const name = await bind(t);
    const turns = [
      { role: 'user', timestamp: null, source: null, blocks: [{ kind: 'text', text: 'a prompt' }] },
      { role: 'assistant', timestamp: null, source: null, kind: 'hologram', blocks: [{ kind: 'text', text: 'new kind of turn' }] },
      { role: 'assistant', timestamp: null, source: null, blocks: [{ kind: 'vector', text: 'raw <b>text</b>' }, { kind: 'widget' }, 'junk', null] },
      { role: 'narrator', timestamp: 'not a time', source: null, blocks: [{ kind: 'text', text: 'odd role' }] },
    ];
    for (const where of PAGES) {
      const page = await world.page();
      await page.route(new RegExp(`/api/conversation/${t.uuid}(\\?.*)?$`), (route) => route.fulfill({ json: { turns, uuid: t.uuid } }));
      const root = where === 'chat' ? '#feed' : '#thread-view';
      if (where === 'chat') await page.goto(`${world.base}/chat?session=${name}`);
      else {
        await page.goto(`${world.base}/`);
        await card(page, name).locator('[data-action="view"]').click();
      }
      await waitText(page, root, 'odd role');
      assert.match(await page.textContent(root), /new kind of turn/);
      assert.equal(await page.textContent(`${root} .turn-tag`), 'hologram');
      assert.equal(await page.textContent(`${root} .blk-unknown`), 'raw <b>text</b>');
      assert.deepEqual(await texts(page, `${root} .chip`), ['[widget]']);
      assert.deepEqual(page.errors, [], where);
      await page.close();
    }
  });

  it('what the reader opened survives the live tail: thinking, whole output, sub-agent', async () => {
    const t = new Transcript({ uuid: newUuid() });
    t.prompt('go');
    const [run] = t.reply([{ thinking: 'Step one\nStep two' }, { tool: { name: 'Bash', input: { command: 'make' } } }]);
    t.result(run, Array.from({ length: 30 }, (_, i) => `out ${i}`).join('\n'));
    t.task('Sub', 'Sub prompt', (a) => { a.reply([{ text: 'sub answer' }]); }, 'sub done');
    const name = await bind(t);
    for (const where of PAGES) {
      const { page, root } = await show(where, name);
      await page.click(`${root} details.blk-thinking > summary`);
      await page.click(`${root} .full-slot button`);
      await page.waitForSelector(`${root} pre.tool-full`);
      await page.click(`${root} .agent-btn`);
      await page.waitForSelector(`${root} .agent-turns .turn`);
      t.prompt(`another turn for ${where}`);
      t.write(world.ctx);
      await waitText(page, root, `another turn for ${where}`, { timeout: 8000 });
      assert.equal(await page.$eval(`${root} details.blk-thinking`, (el) => el.open), true);
      assert.equal(await count(page, `${root} pre.tool-full`), 1);
      assert.match(await page.textContent(`${root} .agent-turns`), /sub answer/);
      await page.close();
    }
  });

  // ---- the pending bubble waits for the prompt, not for any user record ----

  it('a tool result does not end the pending bubble or the thinking row; the prompt and the answer do', async () => {
    const t = new Transcript({ uuid: newUuid() });
    t.prompt('build it');
    const [make] = t.reply([{ tool: { name: 'Bash', input: { command: 'make' } } }]);
    const name = await bind(t);
    // The page sends only to a running session.
    startIdleTmux(world.ctx, name);
    const page = await newPage();
    await page.route('**/api/inject', (route) => route.fulfill({ json: { ok: true, bytes: 9 } }));
    await page.goto(`${world.base}/chat?session=${name}`);
    await page.waitForSelector('#feed .blk-tool');
    await waitText(page, '#alive-text', 'alive');
    await page.fill('#composer', 'and test it');
    await page.press('#composer', 'Enter');
    await page.waitForSelector('#feed .turn.pending');

    t.result(make, 'built');
    t.write(world.ctx);
    await waitText(page, '#feed .tool-result', 'built');
    await sleep(2500); // more fast ticks (1 s) after the result arrived
    assert.equal(await count(page, '#feed .turn.pending'), 1, 'bubble kept');
    assert.equal(await count(page, '#feed .thinking-row'), 1, 'still thinking');

    t.queued('and test it');
    t.write(world.ctx);
    await page.waitForFunction(() => !document.querySelector('#feed .turn.pending'), null, { timeout: 8000 });
    assert.equal(await page.textContent('#feed .turn.queued .blk-text'), 'and test it');
    assert.equal(await count(page, '#feed .thinking-row'), 1, 'the answer has not come yet');

    t.reply([{ text: 'Tests pass.' }]);
    t.write(world.ctx);
    await page.waitForFunction(() => !document.querySelector('#feed .thinking-row'), null, { timeout: 8000 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  // ---- XSS: nothing from a transcript runs, and text stays text ----

  const FLAG = 'window.__xss=1';
  const payloads = [
    { what: 'script tag', text: `<script>${FLAG}</script>`, literal: true },
    { what: 'img onerror', text: `look <img src=x onerror="${FLAG}"> here`, literal: true },
    { what: 'svg onload', text: `<svg onload="${FLAG}"></svg>`, literal: true },
    { what: 'details ontoggle', text: `<details open ontoggle="${FLAG}">x</details>`, literal: true },
    { what: 'iframe srcdoc', text: `<iframe srcdoc="<script>parent.__xss=1</script>"></iframe>`, literal: true },
    { what: 'raw javascript: anchor', text: `<a href="javascript:${FLAG}">click</a>`, literal: true },
    { what: 'markdown javascript: link', text: `[click me](javascript:${FLAG})`, link: 'click me' },
    { what: 'mixed-case javascript: link', text: `[click me](JaVaScRiPt:${FLAG})`, link: 'click me' },
    { what: 'entity-encoded javascript: link', text: `[click me](&#106;avascript:${FLAG})`, link: 'click me' },
    { what: 'javascript: autolink', text: `<javascript:${FLAG}>`, link: null },
    { what: 'data: link', text: '[click me](data:text/html;base64,PHNjcmlwdD5wYXJlbnQuX194c3M9MTwvc2NyaXB0Pg==)', link: 'click me' },
    { what: 'markdown image with onerror-ish title', text: `![x" onerror="${FLAG}](https://example.invalid/a.png)`, link: null },
    { what: 'HTML in a code fence', text: '```html\n<script>window.__xss=1</script>\n<img src=x onerror="window.__xss=1">\n```', code: '<script>window.__xss=1</script>\n<img src=x onerror="window.__xss=1">' },
    { what: 'HTML in inline code', text: '`<img src=x onerror="window.__xss=1">`', code: '<img src=x onerror="window.__xss=1">' },
    { what: 'style tag', text: '<style>body{display:none}</style>', literal: true },
    { what: 'heading that would shadow an element id', text: '# composer\n\n## feed', ids: true },
  ];

  it('runs nothing from a transcript: the XSS table in prompts, replies, thinking, tool output, commands and sub-agents', async () => {
    const t = new Transcript({ uuid: newUuid() });
    for (const p of payloads) {
      t.prompt(p.text);
      t.reply([{ thinking: p.text }, { text: p.text }]);
    }
    const [tool] = t.reply([{ tool: { name: '<img src=x onerror="window.__xss=1">', input: { command: `<script>${FLAG}</script>` } } }]);
    const toolOut = `<img src=x onerror="${FLAG}">\n`.repeat(20);
    t.result(tool, toolOut);
    t.command('model', `<img src=x onerror="${FLAG}">`, `<script>${FLAG}</script>`);
    t.queued(`<img src=x onerror="${FLAG}">`);
    t.task('<b>sub</b>', `<img src=x onerror="${FLAG}">`, (a) => { a.reply([{ text: `<script>${FLAG}</script> [s](javascript:${FLAG})` }]); }, `<script>${FLAG}</script>`);
    const name = await bind(t);

    for (const where of PAGES) {
      const { page, root } = await show(where, name);
      // Open everything that renders more: thinking, the whole output, the sub-agent.
      await page.$$eval(`${root} details`, (els) => els.forEach((d) => { d.open = true; }));
      await page.click(`${root} .full-slot button`);
      await page.waitForSelector(`${root} pre.tool-full`);
      await page.click(`${root} .agent-btn`);
      await page.waitForSelector(`${root} .agent-turns .turn`);
      // Click every link the transcript produced.
      for (const a of await page.$$(`${root} a`)) await a.click({ modifiers: [] }).catch(() => {});
      await sleep(800);

      assert.equal(await page.evaluate(() => window.__xss), undefined, `${where}: a payload ran`);
      assert.deepEqual(page.alerts, [], where);
      assert.deepEqual(page.errors, [], where);
      // The copy buttons' icons are the page's own SVG; nothing else may be.
      assert.equal(await count(page, `${root} script, ${root} img, ${root} svg:not(.copy-btn > svg), ${root} iframe, ${root} style, ${root} [id]:not(.turn-list)`), 0, where);
      const handlers = await page.$$eval(`${root} *`, (els) => els.filter((el) => Array.from(el.attributes).some((a) => /^on/i.test(a.name))).length);
      assert.equal(handlers, 0, `${where}: event handler attributes`);
      const hrefs = await page.$$eval(`${root} a[href]`, (els) => els.map((a) => a.getAttribute('href')));
      assert.ok(hrefs.every((h) => /^https?:/i.test(h)), `${where}: ${JSON.stringify(hrefs)}`);
      for (const a of await page.$$(`${root} a[href]`)) {
        assert.equal(await a.getAttribute('target'), '_blank');
        assert.match(await a.getAttribute('rel'), /noopener/);
      }
      assert.equal(await page.evaluate(() => document.getElementById('composer')?.tagName ?? null), where === 'chat' ? 'TEXTAREA' : null);
      assert.equal(page.url().startsWith(world.base), true, `${where}: navigated away`);

      // Text stays text, in prompts and in replies.
      const prompts = await page.$$eval(`${root} .turn-slot > .turn.role-user:not(.queued) .blk-text`, (els) => els.map((e) => e.textContent));
      const replies = await page.$$eval(`${root} .turn-slot > .turn.role-assistant > .blk-text`, (els) => els.map((e) => e.textContent));
      const thoughts = await page.$$eval(`${root} .turn-slot > .turn.role-assistant .think-body`, (els) => els.map((e) => e.textContent));
      payloads.forEach((p, i) => {
        for (const [kind, shown] of [['prompt', prompts[i]], ['reply', replies[i]], ['thinking', thoughts[i]]]) {
          const label = `${where} ${kind}: ${p.what}`;
          if (p.literal) assert.equal(shown, p.text, label);
          // A prompt shows its Markdown as typed; a reply draws the link.
          if (p.link) assert.equal(shown, kind === 'prompt' ? p.text : p.link, label);
        }
      });
      for (const p of payloads.filter((x) => x.code)) {
        const codes = await page.$$eval(`${root} .turn-slot > .turn.role-assistant > .blk-text code`, (els) => els.map((e) => e.textContent));
        assert.ok(codes.some((c) => c.replace(/\n$/, '') === p.code), `${where}: ${p.what} shown as code`);
      }
      assert.equal(await page.textContent(`${root} .blk-tool .tool-name`), '<img src=x onerror="window.__xss=1">');
      assert.equal(await page.textContent(`${root} .blk-tool pre.tool-full`), toolOut);
      assert.deepEqual(await texts(page, `${root} .cmd-line`), [`/model <img src=x onerror="${FLAG}">`]);
      assert.deepEqual(await texts(page, `${root} .cmd-out`), [`<script>${FLAG}</script>`]);
      assert.equal(await page.textContent(`${root} .turn.queued .blk-text`), `<img src=x onerror="${FLAG}">`);
      assert.match(await page.textContent(`${root} .agent-turns`), /<script>window\.__xss=1<\/script> \[s\]\(javascript:window\.__xss=1\)/);
      await page.close();
    }
  });

  it('links in a text open in a new tab without access to the page', async () => {
    const t = new Transcript({ uuid: newUuid() });
    // A prompt is shown as typed, its web addresses made links; a reply's
    // Markdown links are links too.
    t.prompt('Docs: https://example.com/x?a=1&b=2 and mailto:a@b.example');
    t.reply([{ text: 'See [marked](https://marked.js.org/).' }]);
    const name = await bind(t);
    for (const where of PAGES) {
      const { page, root } = await show(where, name);
      const links = await page.$$eval(`${root} .blk-text a`, (els) => els.map((a) => [a.textContent, a.getAttribute('href'), a.target, a.rel]));
      assert.deepEqual(links.slice(0, 2), [
        ['https://example.com/x?a=1&b=2', 'https://example.com/x?a=1&b=2', '_blank', 'noopener noreferrer'],
        ['marked', 'https://marked.js.org/', '_blank', 'noopener noreferrer'],
      ], where);
      await page.close();
    }
  });

  it('code blocks keep indentation, use the monospace font and scroll sideways', async () => {
    const t = new Transcript({ uuid: newUuid() });
    const code = `def f(x):\n    if x:\n        return ${'"long" + '.repeat(40)}"end"\n\treturn None`;
    t.prompt('show me');
    t.reply([{ text: `Here:\n\n\`\`\`python\n${code}\n\`\`\`\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |` }]);
    const name = await bind(t);
    for (const where of PAGES) {
      const { page, root } = await show(where, name);
      const pre = `${root} .blk-text pre`;
      // Indentation kept; a tab becomes four spaces.
      assert.equal(await page.textContent(`${pre} code`), `${code.replace(/\t/g, '    ')}\n`);
      // Highlighted on both pages.
      assert.match(await page.$eval(`${pre} code`, (el) => el.className), /^language-python hljs$/);
      const style = await page.$eval(pre, (el) => ({ ws: getComputedStyle(el).whiteSpace, ox: getComputedStyle(el).overflowX, font: getComputedStyle(el.firstChild).fontFamily, wide: el.scrollWidth > el.clientWidth }));
      assert.deepEqual(style, { ws: 'pre', ox: 'auto', font: '"JetBrains Mono", "DejaVu Sans Mono", "Liberation Mono", Menlo, Consolas, monospace', wide: true }, where);
      assert.deepEqual(await texts(page, `${root} .blk-text li`), ['one', 'two']);
      assert.deepEqual(await texts(page, `${root} .blk-text td`), ['1', '2']);
      const turnWidth = await page.$eval(`${root} .turn.role-assistant`, (el) => el.scrollWidth <= el.clientWidth);
      assert.equal(turnWidth, true, `${where}: the code scrolls, not the page`);
      await page.close();
    }
  });

  it('a tool call shows the input that says what it does, the whole summary as its tooltip', async () => {
    const cases = [
      ['{"command":"ls -la","description":"List"}', 'ls -la'],
      ['{"file_path":"/a/b.cpp","new_string":"x","old_string":"y"}', '/a/b.cpp'],
      ['{"description":"Find callers","prompt":"Find every caller","subagent_type":"general-purpose"}', 'Find callers'],
      ['{"output_mode":"content","path":"src","pattern":"TurnCache"}', 'TurnCache'],
      ['{"file_path":"/very/long/path.cpp","new_string":"  lock();\\n  slot.turns = par…', '/very/long/path.cpp'],
      ['{"command":"for f in $(ls); do echo \\"$f\\"; done; and much more than fits in two hundred charac…', 'for f in $(ls); do echo "$f"; done; and much more than fits in two hundred charac…'],
      ['{"todos":[{"activeForm":"Fixing","content":"Fix","status":"completed"}]}', 'todo list · 1 item'],
      ['{"todos":[{"activeForm":"Fixing","content":"Fix","status":"comp…', 'todo list'],
      ['{"limit":5,"offset":2}', '{"limit":5,"offset":2}'],
      ['not json at all', 'not json at all'],
    ];
    const t = new Transcript({ uuid: newUuid() });
    t.prompt('seed');
    const name = await bind(t);
    const { page } = await show('chat', name);
    const lines = await page.evaluate((summaries) => summaries.map((x) => window.VordaTurns.toolLine(x)), cases.map((c) => c[0]));
    assert.deepEqual(lines, cases.map((c) => c[1]));
    await page.close();
  });

  // ---- the reader's realistic fixture, through the daemon ----

  it('shows the realistic fixture transcript the way the terminal does', async (ctx) => {
    const dir = path.join(SOURCE_DIR, 'tests', 'fixtures', 'transcripts');
    const main = path.join(dir, 'real_traits.jsonl');
    const uuid = fs.readFileSync(main, 'utf8').match(/"sessionId":"([0-9a-f-]{36})"/)[1];
    fs.mkdirSync(projectsDir(world.ctx), { recursive: true });
    for (const f of fs.readdirSync(dir).filter((x) => x.endsWith('.jsonl'))) {
      fs.copyFileSync(path.join(dir, f), path.join(projectsDir(world.ctx), f === 'real_traits.jsonl' ? `${uuid}.jsonl` : f));
    }
    sessions.push(sessionRecord({ tmux_name: 'proj-real', label: 'Real traits', mode: 'interactive', transcript_uuid: uuid }));
    writeSessions(world.ctx, sessions);
    for (const where of PAGES) {
      const { page, root } = await show(where, 'proj-real');
      await allDrawn(page, root);
      const all = await page.textContent(root);
      assert.doesNotMatch(all, /Caveat:|<command-name>|<local-command-stdout>|No response requested|iVBOR/);
      const outputs = await texts(page, `${root} .tool-result`);
      assert.ok(outputs.every((o) => !/\[\{"/.test(o)), 'tool output is text, not escaped JSON');
      assert.ok(await count(page, `${root} .blk-tool .tool-result`) > 5, 'results beneath their calls');
      assert.equal(await count(page, `${root} .blk-tool.orphan`), 0);
      assert.ok(await count(page, `${root} details.blk-thinking:not([open])`) > 0);
      assert.ok(await count(page, `${root} .cmd-line`) > 0);
      assert.ok(await count(page, `${root} .turn-note`) > 0);
      assert.ok(await count(page, `${root} .chip`) > 0);
      assert.ok(await count(page, `${root} .turn.queued`) > 0);
      assert.ok(await count(page, `${root} .agent-btn`) > 0);
      await page.click(`${root} .agent-btn >> nth=-1`);
      await page.waitForSelector(`${root} .agent-turns .turn`);
      await page.mouse.move(0, 0);
      await screenshot(page, `real-traits-${where}`);
      assert.deepEqual(page.errors, [], where);
      await page.close();
    }
  });

  // ---- screenshots of a long conversation ----

  it('draws a long realistic conversation on both pages (screenshots)', async () => {
    const t = buildLongConversation(newUuid());
    const name = await bind(t);
    for (const where of PAGES) {
      const { page, root } = await show(where, name);
      await page.click(`${root} .agent-btn`);
      await page.waitForSelector(`${root} .agent-turns .turn`);
      const logSlot = page.locator(`${root} .full-slot`, { hasText: 'Suite0.Case1 ' });
      await logSlot.locator('button').click();
      await logSlot.locator('pre.tool-full').waitFor();
      assert.match(await logSlot.locator('pre.tool-full').textContent(), /320 tests ran\. 1 FAILED TEST$/);
      await page.mouse.move(0, 0);
      await logSlot.scrollIntoViewIfNeeded();
      await screenshot(page, `transcript-${where}-output`);
      await page.$eval(root, (el) => { el.scrollTop = el.scrollHeight; el.dispatchEvent(new Event('scroll')); });
      await screenshot(page, `transcript-${where}-end`);
      assert.deepEqual(page.errors, [], where);
      await page.close();
    }
  });
});
