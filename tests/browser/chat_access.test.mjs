// The chat page for everyone: honest session states, a failed send that
// keeps the prompt, keyboard and touch access to every control and tooltip,
// screen-reader announcements of new turns only, no serious axe-core
// violations at desktop and phone sizes, and a first render of a long
// conversation that never blocks the main thread for long.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, projectsDir, sleep,
} from './support.mjs';
import { waitText, expectToast } from './page_helpers.mjs';
import { axeViolations } from './axe.mjs';
import { buildLongConversation } from './long_conversation.mjs';
import { buildManyTurns, longTasksSinceConversation, watchLongTasks, wholeDrawMs } from './many_turns.mjs';

const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };
const LONG_UUID = '6f0c1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b';
const DEAD_UUID = '7a1b2c3d-4e5f-4a6b-9c8d-1e2f3a4b5c6d';
const MANY_UUID = '8b2c3d4e-5f6a-4b7c-8d9e-2f3a4b5c6d7e';
const LABEL = 'Refactor the turn cache 🧵 <b>so waiters share</b> one parse';

const SIZES = [['desktop', DESKTOP], ['phone', PHONE]];

function append(ctx, uuid, records) {
  fs.appendFileSync(path.join(projectsDir(ctx), `${uuid}.jsonl`), records.map((r) => JSON.stringify(r)).join('\n') + '\n');
}

function assistantRecord(text, uuid) {
  return { type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text }] }, timestamp: new Date().toISOString(), sessionId: uuid, uuid: `a-${Date.now()}` };
}
function promptRecord(text, uuid) {
  return { type: 'user', message: { role: 'user', content: text }, timestamp: new Date().toISOString(), sessionId: uuid, uuid: `u-${Date.now()}` };
}

// Pastes a small generated PNG into the composer and waits for its tile.
async function pasteImage(page) {
  const before = await page.$$eval('#strip .tile', (els) => els.length);
  await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 64; canvas.height = 48;
    canvas.getContext('2d').fillRect(0, 0, 64, 48);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'shot.png', { type: 'image/png' }));
    document.getElementById('composer').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction((n) => document.querySelectorAll('#strip .tile').length === n + 1, before);
}

describe('chat page access', () => {
  let world;
  let conversation;
  const chatUrl = (name) => `${world.base}/chat?session=${encodeURIComponent(name)}`;

  before(async () => {
    world = await startWorld({ viewport: DESKTOP });
    conversation = buildLongConversation(LONG_UUID);
    conversation.write(world.ctx);
    const dead = buildLongConversation(DEAD_UUID);
    dead.write(world.ctx);
    buildManyTurns(MANY_UUID, 2000).write(world.ctx);
    startIdleTmux(world.ctx, 'proj-refactor-cache');
    startIdleTmux(world.ctx, 'proj-many');
    writeSessions(world.ctx, [
      sessionRecord({ tmux_name: 'proj-refactor-cache', label: LABEL, mode: 'interactive', transcript_uuid: LONG_UUID }),
      // Recorded, but its tmux session is gone.
      sessionRecord({ tmux_name: 'proj-gone', label: 'Finished investigation', mode: 'interactive', transcript_uuid: DEAD_UUID }),
      sessionRecord({ tmux_name: 'proj-many', label: 'Two thousand turns', mode: 'interactive', transcript_uuid: MANY_UUID }),
    ]);
  });
  after(async () => { if (world) await world.close(); });

  async function open(name, viewport = DESKTOP) {
    const page = await world.page();
    await page.setViewportSize(viewport);
    await page.goto(chatUrl(name));
    return page;
  }

  describe('axe-core finds no serious or critical violation', () => {
    const states = [
      ['alive', 'proj-refactor-cache', (p) => waitText(p, '#turn-list', 'All 14 tests pass 20 times in a row')],
      ['thinking', 'proj-refactor-cache', async (p) => {
        await waitText(p, '#turn-list', 'All 14 tests pass 20 times in a row');
        await p.route('**/api/inject', (route) => route.fulfill({ json: { ok: true } }));
        await p.fill('#composer', 'And the bench numbers?');
        await p.press('#composer', 'Enter');
        await p.waitForSelector('#feed .thinking-row');
      }],
      ['not-running', 'proj-gone', (p) => waitText(p, '#pill', 'not running')],
      ['not-found', 'proj-nosuch', (p) => waitText(p, '#pill', 'not found')],
    ];
    for (const [size, viewport] of SIZES) {
      for (const [state, name, ready] of states) {
        it(`${state} at ${size} size`, async () => {
          const page = await open(name, viewport);
          await ready(page);
          await sleep(300);
          await page.mouse.move(0, 0);
          const all = await axeViolations(page);
          const serious = all.filter((v) => v.impact === 'serious' || v.impact === 'critical');
          assert.deepEqual(serious, [], JSON.stringify(serious, null, 1));
          const moderate = all.filter((v) => v.impact !== 'serious' && v.impact !== 'critical').map((v) => v.id);
          assert.deepEqual(moderate, [], `moderate or minor: ${JSON.stringify(all, null, 1)}`);
          await screenshot(page, `chat-${state}-${size}`);
          assert.deepEqual(page.errors, []);
          await page.close();
        });
      }
    }
  });

  describe('session states', () => {
    it('a failed send gives back the text and the attachments, says why, and keeps what was typed since', async () => {
      const page = await open('proj-refactor-cache');
      await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
      await pasteImage(page);
      await page.fill('#composer', 'Please keep this prompt\nwith its second line');
      await page.route('**/api/inject', (route) => route.fulfill({ status: 404, json: { error: 'tmux session not found' } }));
      await page.press('#composer', 'Enter');
      await expectToast(page, 'send failed: 404 Not Found: tmux session not found — your prompt is back in the box', { error: true });
      assert.equal(await page.inputValue('#composer'), 'Please keep this prompt\nwith its second line');
      assert.equal(await page.$$eval('#strip .tile', (els) => els.length), 1, 'the attachment is back');
      assert.equal(await page.$$eval('#feed .turn.pending, #feed .thinking-row', (els) => els.length), 0);
      assert.equal(await page.textContent('#pill'), 'live');
      assert.equal(await page.$eval('#send', (b) => b.disabled), false);
      await page.mouse.move(0, 0);
      await screenshot(page, 'chat-send-failed-desktop');
      await page.setViewportSize(PHONE);
      await screenshot(page, 'chat-send-failed-phone');
      await page.setViewportSize(DESKTOP);

      // Typed while the send was in flight: kept after the returned prompt,
      // and the attachment pasted meanwhile after the returned one.
      await page.unroute('**/api/inject');
      let fail;
      const gate = new Promise((r) => { fail = r; });
      const sent = [];
      await page.route('**/api/inject', async (route) => {
        sent.push(route.request().postDataJSON().text);
        await gate;
        await route.fulfill({ status: 500, json: { error: 'send-keys failed' } });
      });
      await page.fill('#composer', 'first thought');
      await page.press('#composer', 'Enter');
      await page.waitForFunction(() => document.getElementById('composer').value === '');
      await page.fill('#composer', 'second thought');
      await pasteImage(page);
      fail();
      await expectToast(page, 'send failed: 500 Internal Server Error: send-keys failed — your prompt is back in the box', { error: true });
      assert.match(sent[0], /^@\S+\.png first thought$/);
      assert.equal(await page.inputValue('#composer'), 'first thought\nsecond thought');
      assert.equal(await page.$$eval('#strip .tile', (els) => els.length), 2);
      assert.deepEqual(page.errors, []);
      await page.close();
    });

    it('a session that is not running says so, and the page refuses to send with a reason', async () => {
      const page = await open('proj-gone');
      const injects = [];
      page.on('request', (r) => { if (r.url().endsWith('/api/inject')) injects.push(r.postDataJSON()); });
      await waitText(page, '#pill', 'not running');
      await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
      assert.equal(await page.textContent('#alive-text'), 'not running');
      assert.equal(await page.textContent('#head-label'), 'Finished investigation');
      // An interactive chat bound to its transcript can be resumed.
      assert.match(await page.textContent('#session-notice'), /^Not running\. The tmux session proj-gone has ended\. Resume it to carry on this conversation where it stopped\./);
      assert.equal(await page.$eval('#send', (b) => b.disabled), true);
      assert.equal(await page.getAttribute('#send', 'aria-describedby'), 'session-notice');
      await page.fill('#composer', 'are you there?');
      await page.press('#composer', 'Enter');
      await expectToast(page, 'not sent: the session is not running — your prompt is kept', { error: true });
      assert.equal(await page.inputValue('#composer'), 'are you there?');
      assert.equal(await page.$$eval('#feed .turn.pending, #feed .thinking-row', (els) => els.length), 0);
      await sleep(500);
      assert.deepEqual(injects, []);
      await page.close();
    });

    it('a session that does not exist says "session not found" and its conversation is never polled', async () => {
      const page = await world.page();
      const requests = world.recordRequests(page);
      const consoleErrors = [];
      // Failed requests log themselves (the web fonts are refused on purpose).
      page.on('console', (m) => { if (m.type() === 'error' && /status of/.test(m.text())) consoleErrors.push(m.text()); });
      await page.goto(chatUrl('proj-nosuch'));
      await waitText(page, '#head-label', 'session not found');
      assert.equal(await page.textContent('#pill'), 'not found');
      assert.equal(await page.textContent('#alive-text'), 'not found');
      await waitText(page, '#feed', 'No session is named proj-nosuch.');
      assert.match(await page.textContent('#session-notice'), /^Session not found\./);
      assert.equal(await page.$eval('#send', (b) => b.disabled), true);
      await sleep(6500);  // two ticks
      assert.deepEqual(requests.filter((r) => !r.startsWith('GET /api/sessions')), []);
      assert.ok(requests.length >= 3, `the session list is still watched: ${requests}`);
      assert.deepEqual(consoleErrors, []);
      await page.close();
    });

    it('the pill says "thinking" from the send until the answer lands', async () => {
      const page = await open('proj-refactor-cache');
      await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
      let injected = 0;
      await page.route('**/api/inject', (route) => { injected += 1; return route.fulfill({ json: { ok: true } }); });
      await page.fill('#composer', 'How long does the bench take?');
      await page.press('#composer', 'Enter');
      await page.waitForFunction(() => !document.getElementById('send').disabled);
      assert.equal(injected, 1);
      await sleep(2500);  // the send is done, polls ran, no answer yet
      assert.equal(await page.textContent('#pill'), 'thinking');
      assert.equal(await page.isVisible('#feed .thinking-row'), true);
      append(world.ctx, LONG_UUID, [promptRecord('How long does the bench take?', LONG_UUID)]);
      await page.waitForFunction(() => !document.querySelector('#feed .turn.pending'), null, { timeout: 8000 });
      await sleep(1500);
      assert.equal(await page.textContent('#pill'), 'thinking', 'the prompt landing is not the answer');
      append(world.ctx, LONG_UUID, [assistantRecord('About 40 seconds on this machine.', LONG_UUID)]);
      await waitText(page, '#pill', 'live', { timeout: 8000 });
      assert.equal(await page.$$eval('#feed .thinking-row', (els) => els.length), 0);
      await page.close();
    });
  });

  describe('screen readers', () => {
    it('one h1 names the session, and only the live region hears new turns, one at a time', async () => {
      const page = await open('proj-refactor-cache');
      await waitText(page, '#turn-list', 'About 40 seconds on this machine.');
      assert.deepEqual(await page.$$eval('h1', (els) => els.map((e) => e.textContent)), [LABEL]);
      // No region that speaks holds a turn.
      const speaking = () => page.$$eval('[aria-live], [role="status"], [role="log"], [role="alert"]', (els) => els
        .filter((el) => el.getAttribute('aria-live') !== 'off')
        .map((el) => ({ id: el.id || el.className, turns: el.querySelectorAll('.turn').length })));
      for (const region of await speaking()) assert.equal(region.turns, 0, JSON.stringify(region));
      assert.equal(await page.textContent('#announcer'), '', 'the conversation already there is not news');

      append(world.ctx, LONG_UUID, [assistantRecord('The bench also builds with **clang**.', LONG_UUID)]);
      await waitText(page, '#announcer', 'Claude: The bench also builds with **clang**.', { timeout: 8000 });
      append(world.ctx, LONG_UUID, [promptRecord('Thanks, ship it.', LONG_UUID), assistantRecord('Shipped.', LONG_UUID)]);
      await page.waitForFunction(() => document.getElementById('announcer').textContent === 'You: Thanks, ship it.\nClaude: Shipped.', null, { timeout: 8000 });
      for (const region of await speaking()) assert.equal(region.turns, 0, JSON.stringify(region));
      await page.close();
    });
  });

  describe('keyboard and touch', () => {
    // Tabs through the page once; answers the focused elements in order.
    async function tabOrder(page, max = 80) {
      const seen = [];
      for (let i = 0; i < max; i += 1) {
        await page.keyboard.press('Tab');
        const id = await page.evaluate(() => {
          const el = document.activeElement;
          return el === document.body ? 'body' : el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + el.className;
        });
        if (seen.includes(id) && id.startsWith('#')) break;
        seen.push(id);
      }
      return seen;
    }

    it('the hidden jump button is never focused; a visible one is', async () => {
      const page = await open('proj-refactor-cache');
      await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
      await sleep(300);
      const order = await tabOrder(page);
      for (const id of ['#pill', '#feed', '#composer', '#send', '#hint-tmux']) assert.ok(order.includes(id), `${id} in ${order.join(' ')}`);
      // At the end of the conversation the button is hidden: going back
      // from the composer lands in the conversation, not on it.
      await page.$eval('#feed', (el) => { el.scrollTop = el.scrollHeight; el.dispatchEvent(new Event('scroll')); });
      await page.waitForFunction(() => getComputedStyle(document.getElementById('jump')).visibility === 'hidden');
      await page.focus('#composer');
      await page.keyboard.press('Shift+Tab');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'jump');
      assert.equal(await page.evaluate(() => document.getElementById('feed').contains(document.activeElement)), true);
      await page.$eval('#feed', (el) => { el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); });
      await page.waitForFunction(() => getComputedStyle(document.getElementById('jump')).visibility === 'visible');
      await page.focus('#composer');
      await page.keyboard.press('Shift+Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'jump');
      await page.close();
    });

    it('a tooltip shows for keyboard focus and describes its element; Escape hides it', async () => {
      const page = await open('proj-refactor-cache');
      await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
      const tipText = await page.getAttribute('#pill', 'data-tip');
      await page.focus('#web-link, .brand-name');
      let guard = 0;
      while (await page.evaluate(() => document.activeElement.id) !== 'pill' && guard++ < 10) await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'pill');
      await page.waitForSelector('#vordarc-tooltip.show');
      assert.equal(await page.textContent('#vordarc-tooltip'), tipText);
      assert.equal(await page.getAttribute('#pill', 'aria-describedby'), 'vordarc-tooltip');
      const [tip, pill] = await Promise.all(['#vordarc-tooltip', '#pill'].map((s) => page.$eval(s, (el) => el.getBoundingClientRect().toJSON())));
      assert.ok(tip.top >= pill.bottom && tip.top - pill.bottom < 24, `beside the pill: ${JSON.stringify({ tip, pill })}`);
      await screenshot(page, 'chat-tooltip-keyboard-desktop');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#vordarc-tooltip:not(.show)', { state: 'attached' });
      assert.equal(await page.getAttribute('#pill', 'aria-describedby'), null);

      // A mouse click into the composer does not open its tooltip.
      await page.click('#composer');
      await sleep(200);
      assert.equal(await page.$eval('#vordarc-tooltip', (el) => el.classList.contains('show')), false);
      await page.close();
    });

    it('on a touch phone: a tap shows a tooltip, controls are 44 px, the label and placeholder fit', async () => {
      const page = await world.page();
      await page.setViewportSize(PHONE);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      await page.goto(chatUrl('proj-refactor-cache'));
      await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
      assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
      const tap = async (selector) => {
        const { x, y } = await page.$eval(selector, (el) => { const r = el.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
        await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      };
      await tap('#pill');
      await page.waitForSelector('#vordarc-tooltip.show');
      assert.equal(await page.textContent('#vordarc-tooltip'), await page.getAttribute('#pill', 'data-tip'));
      await screenshot(page, 'chat-tooltip-touch-phone');
      await tap('#last-turn');
      await page.waitForFunction(() => document.getElementById('vordarc-tooltip').textContent.startsWith('Most-recent assistant turn'));
      await tap('#pill');
      await tap('#pill');
      await page.waitForFunction(() => !document.getElementById('vordarc-tooltip').classList.contains('show'));

      const heights = await page.$$eval('#send, #composer, .chat-head .head-link:not([hidden])', (els) => els.map((el) => [el.id || el.textContent, el.getBoundingClientRect().height]));
      for (const [what, h] of heights) assert.ok(h >= 44, `${what}: ${h}px`);
      // The pill keeps its small outline; what a finger hits is larger.
      const pillHit = await page.$eval('#pill', (el) => { const r = el.getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.bottom + 10) === el; });
      assert.equal(pillHit, true, 'a tap just below the pill still hits it');

      // The whole label shows (two lines at most); nothing of the header is cut.
      const head = await page.$eval('#head-label', (el) => ({ text: el.textContent, cut: el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1, lines: Math.round(el.clientHeight / parseFloat(getComputedStyle(el).lineHeight)) }));
      assert.deepEqual(head, { text: LABEL, cut: false, lines: 2 });
      assert.equal(await page.$eval('#head-tmux', (el) => el.scrollWidth <= el.clientWidth), true, 'the tmux name is whole');
      // The context meter, the model and the links show whole, within the screen.
      const cut = await page.$$eval('#ctx, #head-model, .chat-head .head-link:not([hidden])', (els) => els
        .filter((el) => !el.hidden)
        .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 || el.getBoundingClientRect().right > innerWidth)
        .map((el) => el.id || el.textContent));
      assert.deepEqual(cut, []);
      assert.equal(await page.isVisible('#ctx'), true, 'the fixture shows a context meter');
      const fits = await page.$eval('#composer', (el) => {
        const style = getComputedStyle(el);
        const g = document.createElement('canvas').getContext('2d');
        g.font = `${style.fontSize} ${style.fontFamily}`;
        return g.measureText(el.placeholder).width <= el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      });
      assert.equal(fits, true, 'the placeholder fits');
      await page.close();
    });
  });

  // Long tasks are wall time: on a machine shared with other work any task
  // may be stretched by the scheduler. A task over 100 ms is therefore also
  // weighed against drawing the whole conversation in one task in the same
  // page, and a render that misses both is tried again, up to three times in
  // all. A page that draws everything at once misses every time; the
  // figures of an idle machine come from bench/chat_first_render.sh.
  it('the first render of 2,000 turns has no main-thread task over 100 ms and ends at the latest turn', async (t) => {
    const tries = [];
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      const page = await world.page();
      await watchLongTasks(page);
      await page.goto(chatUrl('proj-many'));
      // The end shows first; the beginning is filled in afterwards.
      await page.waitForFunction(() => document.querySelectorAll('#turn-list .turn').length > 0, null, { timeout: 30000 });
      const firstShown = await page.$$eval('#turn-list .turn', (els) => els.length);
      assert.ok(firstShown < 2000, `drawn in steps: ${firstShown} turns at first`);
      await page.waitForFunction(() => /^user.*Step 1:/.test(document.querySelector('#turn-list .turn').textContent), null, { timeout: 60000 });
      await sleep(1000);
      const state = await page.evaluate(() => {
        const feed = document.getElementById('feed');
        return {
          slots: document.querySelectorAll('#turn-list .turn-slot').length,
          fromBottom: feed.scrollHeight - feed.scrollTop - feed.clientHeight,
        };
      });
      assert.equal(state.slots, 2000);
      assert.ok(state.fromBottom < 120, `still at the latest turn: ${state.fromBottom}px from the bottom`);
      const tasks = await longTasksSinceConversation(page, MANY_UUID);
      const whole = await wholeDrawMs(page, MANY_UUID);
      await page.close();
      const longest = Math.max(0, ...tasks);
      tries.push(`long tasks while rendering (ms): ${tasks.join(', ') || 'none'}; the whole list in one task: ${Math.round(whole)} ms`);
      t.diagnostic(`try ${attempt}: ${tries.at(-1)}`);
      if (longest <= 100 || longest <= 0.2 * whole) return;
    }
    assert.fail(`every try had a task over 100 ms and over a fifth of the whole drawing:\n${tries.join('\n')}`);
  });
});
