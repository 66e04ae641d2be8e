// Markdown from a transcript cannot take over or stall the page that draws
// it: raw HTML, whole or cut off, stays text on the chat page and in the
// management page's drawer; nothing from a text covers the page, carries a
// handler, a class, an id or a style, or survives as a script, style, frame,
// form or SVG/MathML element; and texts built to make marked take seconds
// (emphasis and backslash runs, lists and quotes 2,000 deep) render at once
// and leave the page responsive.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startWorld, sessionRecord, writeSessions } from './support.mjs';
import { card } from './page_helpers.mjs';
import { Transcript } from './transcripts.mjs';
import { hostile, bombs, ordinaryReply } from './markdown_payloads.mjs';

const PAGES = ['chat', 'drawer'];
let uuidCounter = 0;
const newUuid = () => `9d2e6b14-5a7c-4e3f-8b10-${String(++uuidCounter).padStart(12, '0')}`;

// Runs in the page: every problem a rendered text shows, as sentences.
// `cases`: [{what, visible}] in the order of `containers` (the elements the
// page drew the texts into).
function inspectTexts({ root, cases }) {
  const normal = (s) => s.replace(/\s+/g, ' ').trim();
  const problems = [];
  const rootEl = document.querySelector(root);
  const containers = Array.from(rootEl.querySelectorAll('.turn.role-user > .blk-text, .turn.role-assistant > .blk-text'));
  if (containers.length !== cases.length) {
    problems.push(`${containers.length} texts drawn, ${cases.length} expected`);
    return problems;
  }
  const HTML_NS = 'http://www.w3.org/1999/xhtml';
  const FORBIDDEN = /^(script|style|iframe|frame|object|embed|form|img|svg|math|button|textarea|select|link|meta|base|video|audio|noscript|template|div|span|kbd)$/i;
  containers.forEach((box, i) => {
    const what = cases[i].what;
    // On screen, so the page draws it (the chat page skips drawing turns
    // far from view).
    box.scrollIntoView({ block: 'center' });
    for (const el of box.querySelectorAll('*')) {
      const tag = el.tagName.toLowerCase();
      // What the page adds around a code block: its box, its copy button,
      // highlight.js's spans inside the (escaped) code.
      if (el.closest('.copy-btn') || (tag === 'div' && el.className === 'code-box' && el.parentNode.closest('.blk-text')) ||
        (tag === 'span' && /^hljs-[\w-]+( [\w-]+)*$/.test(el.className) && el.closest('code.hljs') && !el.querySelector(':not(span)'))) continue;
      if (el.namespaceURI !== HTML_NS) problems.push(`${what}: foreign element <${tag}> survived`);
      if (FORBIDDEN.test(tag)) problems.push(`${what}: <${tag}> survived`);
      if (tag === 'input' && !(el.type === 'checkbox' && el.disabled)) problems.push(`${what}: an input that is not a read-only box`);
      for (const a of Array.from(el.attributes)) {
        const name = a.name.toLowerCase();
        if (name.startsWith('on')) problems.push(`${what}: handler ${name} on <${tag}>`);
        // Classes are the page's own: its plain block, a code block's language.
        const pagesOwn = name === 'class' && ((tag === 'pre' && a.value === 'md-plain') || (tag === 'code' && /^language-[\w+#.-]+( hljs)?$/.test(a.value)));
        if (['class', 'id', 'style', 'name', 'form'].includes(name) && !pagesOwn) problems.push(`${what}: ${name}="${a.value}" on <${tag}>`);
        if (name === 'href' && !/^(https?:|mailto:)/i.test(a.value)) problems.push(`${what}: href ${a.value}`);
      }
      const position = getComputedStyle(el).position;
      if (position !== 'static' && position !== 'relative') problems.push(`${what}: <${tag}> is position ${position}`);
    }
    if (!normal(box.innerText).includes(normal(cases[i].visible))) {
      problems.push(`${what}: the text shown is ${JSON.stringify(normal(box.innerText).slice(0, 200))}`);
    }
    // Whatever is on top at a point of the window is a text's element only
    // where that text's own box is.
    for (const fx of [0.03, 0.25, 0.5, 0.75, 0.97]) {
      for (const fy of [0.03, 0.25, 0.5, 0.75, 0.97]) {
        const x = Math.round(innerWidth * fx);
        const y = Math.round(innerHeight * fy);
        const hit = document.elementFromPoint(x, y);
        const owner = hit && containers.findIndex((c) => c.contains(hit) && c !== hit);
        if (owner === null || owner < 0) continue;
        const r = containers[owner].getBoundingClientRect();
        if (x < r.left - 1 || x > r.right + 1 || y < r.top - 1 || y > r.bottom + 1) {
          problems.push(`${cases[owner].what}: <${hit.tagName.toLowerCase()}> covers (${x}, ${y}), outside its text (shown with ${cases[i].what})`);
        }
      }
    }
  });
  return [...new Set(problems)];
}

describe('Markdown from a transcript renders only Markdown', () => {
  let world;
  const sessions = [];

  async function bind(t) {
    t.write(world.ctx);
    const name = `md-${sessions.length + 1}`;
    sessions.push(sessionRecord({ tmux_name: name, label: name, mode: 'interactive', transcript_uuid: t.uuid }));
    writeSessions(world.ctx, sessions);
    return name;
  }

  // Pages are closed after each test, also one that failed while a page
  // was still busy.
  const openPages = [];
  afterEach(async () => {
    for (const page of openPages.splice(0)) await page.close({ runBeforeUnload: false }).catch(() => {});
  });

  // Opens session `name` on `where` and waits until `count` texts are drawn.
  async function show(where, name, count) {
    const page = await world.page();
    openPages.push(page);
    const root = where === 'chat' ? '#feed' : '#thread-view';
    if (where === 'chat') {
      await page.goto(`${world.base}/chat?session=${encodeURIComponent(name)}`);
    } else {
      await page.goto(`${world.base}/`);
      await card(page, name).locator('[data-action="view"]').click();
    }
    await page.waitForFunction(([r, n]) => document.querySelectorAll(`${r} .turn > .blk-text`).length >= n,
      [root, count], { timeout: 30000, polling: 100 });
    return { page, root };
  }

  // The page answers a script within a few seconds: nothing holds it.
  async function assertResponsive(page, label) {
    const answer = await Promise.race([
      page.evaluate(() => new Promise((resolve) => setTimeout(() => resolve('answered'), 0))),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), 5000)),
    ]);
    assert.equal(answer, 'answered', `${label}: the page stays responsive`);
  }

  before(async () => { world = await startWorld({ viewport: { width: 1280, height: 900 } }); });
  after(async () => { if (world) await world.close(); });

  describe('raw HTML, whole or cut off, is text', () => {
    let name;
    const cases = [];
    before(async () => {
      const t = new Transcript({ uuid: newUuid() });
      for (const p of hostile) {
        const visible = p.visible ?? p.text;
        t.prompt(p.text);
        t.reply([{ text: p.text }]);
        // A prompt is shown exactly as typed; a reply as its Markdown.
        cases.push({ what: `${p.what} (prompt)`, visible: p.text }, { what: `${p.what} (reply)`, visible });
      }
      name = await bind(t);
    });

    for (const where of PAGES) {
      it(`${where}: nothing from a text covers the page or survives as markup, and the text is shown`, async () => {
        const { page, root } = await show(where, name, cases.length);
        // Every link a text made is clicked: none may run anything or leave.
        for (const a of await page.$$(`${root} .blk-text a`)) await a.click({ timeout: 2000 }).catch(() => {});
        const problems = await page.evaluate(inspectTexts, { root, cases });
        assert.deepEqual(problems, [], `${where}:\n${problems.join('\n')}`);
        assert.equal(await page.evaluate(() => window.__xss), undefined, `${where}: a payload ran`);
        assert.deepEqual(page.alerts, [], where);
        assert.deepEqual(page.errors, [], where);
        assert.equal(page.url().startsWith(world.base), true, `${where}: navigated away`);
        if (where === 'drawer') {
          // The drawer's own overlay is what a click outside the drawer meets.
          const outside = await page.evaluate(() => document.elementFromPoint(20, innerHeight / 2)?.id);
          assert.equal(outside, 'drawer-overlay');
        }
      });
    }

    it('the page adds only its own attributes: links open in a new tab, code and tables take focus', async () => {
      const t = new Transcript({ uuid: newUuid() });
      t.prompt('Docs');
      t.reply([{ text: '[docs](https://example.com/d "t")\n\n```js\nlet a = 1;\n```\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n3. three' }]);
      const bound = await bind(t);
      for (const where of PAGES) {
        const { page, root } = await show(where, bound, 2);
        const reply = `${root} .turn.role-assistant > .blk-text`;
        assert.deepEqual(await page.$eval(`${reply} a`, (a) => [a.getAttribute('href'), a.target, a.rel, a.title]),
          ['https://example.com/d', '_blank', 'noopener noreferrer', 't'], where);
        assert.deepEqual(await page.$$eval(`${reply} pre, ${reply} table`, (els) => els.map((e) => `${e.tagName}:${e.getAttribute('tabindex')}`)),
          ['PRE:0', 'TABLE:0'], where);
        assert.match(await page.$eval(`${reply} code`, (c) => c.className), /^language-js hljs$/, where);
        assert.deepEqual(await page.$$eval(`${reply} input`, (els) => els.map((e) => [e.type, e.checked, e.disabled])),
          [['checkbox', true, true], ['checkbox', false, true]], where);
        assert.equal(await page.$eval(`${reply} ol`, (ol) => ol.getAttribute('start')), '3', where);
      }
    });
  });

  describe('texts built to stall marked render at once', () => {
    // The same measure, in the page, for a bomb and an ordinary reply: the
    // quickest of three renders of each.
    function renderTimes({ text, ordinary }) {
      const quickest = (t) => {
        let best = Infinity;
        for (let i = 0; i < 3; i += 1) {
          const t0 = performance.now();
          VordaTurns.markdownHtml(`${t}\n\nagain ${i} ${Math.random()}`);
          best = Math.min(best, performance.now() - t0);
        }
        return best;
      };
      return { bomb: quickest(text), ordinary: quickest(ordinary) };
    }

    for (const b of bombs.filter((x) => !x.benchOnly)) {
      it(`${b.what}: drawn in full or plain on both pages, without holding them`, async () => {
        const t = new Transcript({ uuid: newUuid() });
        t.prompt('bomb');
        t.reply([{ text: b.text }]);
        const name = await bind(t);
        for (const where of PAGES) {
          const { page, root } = await show(where, name, 2);
          await assertResponsive(page, `${where}: ${b.what}`);
          const limits = (await page.evaluate(() => VordaTurns.MARKDOWN_LIMITS)) ?? { plainChars: Infinity };
          // A text past the plain limit shows its beginning and says how much is left.
          const visible = b.text.length > limits.plainChars ? b.text.slice(0, limits.plainChars) : '';
          const cases = [{ what: 'prompt', visible: 'bomb' }, { what: b.what, visible }];
          const problems = await page.evaluate(inspectTexts, { root, cases });
          assert.deepEqual(problems, [], `${where}:\n${problems.join('\n')}`);
          const [shown, plain] = await page.$eval(`${root} .turn.role-assistant > .blk-text`,
            (el) => [el.textContent, !!el.querySelector('pre.md-plain')]);
          if (b.text.length > limits.plainChars) {
            assert.ok(plain && shown.startsWith(visible), `${where}: the beginning of the text, plain`);
            assert.ok(shown.endsWith(`… ${(b.text.length - visible.length).toLocaleString('en-US')} more characters not shown`), where);
          } else if (plain) {
            assert.equal(shown, b.text, `${where}: the text as written`);
          } else {
            // What marked renders loses its markers, never a word.
            const letters = (s) => s.replace(/[^A-Za-z0-9]/g, '');
            assert.equal(letters(shown), letters(b.text), `${where}: every word of the text is shown`);
          }
          const times = await page.evaluate(renderTimes, { text: b.text, ordinary: ordinaryReply });
          assert.ok(times.bomb < Math.max(500, 25 * times.ordinary),
            `${where}: ${b.what} took ${times.bomb.toFixed(1)} ms, an ordinary reply ${times.ordinary.toFixed(1)} ms`);
          assert.deepEqual(page.errors, [], where);
          }
      });
    }
  });
});
