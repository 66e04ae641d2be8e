// The live tail on both pages: a poll asks only for what changed, and only
// the turns that changed are drawn again. What the reader holds (a text
// selection, an opened thinking block, the place they scrolled back to)
// survives new turns, a reply that grows over two polls, and a tool result
// that lands under its call.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, projectsDir, sleep } from './support.mjs';
import { waitText, card } from './page_helpers.mjs';
import { buildLongConversation } from './long_conversation.mjs';

const UUID = '3b9d2f4e-5a61-4c7b-8d90-1e2f3a4b5c6d';

// Appends the records `t` gained since `from` to its file; answers the new
// record count.
function appendSince(ctx, t, from) {
  const lines = t.records.slice(from).map((r) => JSON.stringify(r)).join('\n') + '\n';
  fs.appendFileSync(path.join(projectsDir(ctx), `${t.uuid}.jsonl`), lines);
  return t.records.length;
}

// Where the reader is: the first turn at the top of the scroller and how
// far below the scroller's top edge it starts. Turns far from the viewport
// may be laid out only when they come near it, so the scroll offset alone
// can change while the reader sees the same thing.
const PLACE = `(scrollSel) => {
  const box = document.querySelector(scrollSel).getBoundingClientRect();
  const el = document.querySelector('[data-place]');
  return el ? Math.round(el.getBoundingClientRect().top - box.top) : null;
}`;

// Marks every drawn turn, opens the first thinking block, selects the text
// of the first prompt, scrolls the list back to `scrollTop` and marks the
// turn at the top of what the reader then sees.
async function holdThings(page, list, scroller, scrollTop) {
  return page.evaluate(async ([listSel, scrollSel, top, place]) => {
    const turns = [...document.querySelectorAll(listSel + ' .turn')];
    turns.forEach((el) => { el.dataset.kept = '1'; });
    const think = document.querySelector(listSel + ' details.blk-thinking');
    think.open = true;
    think.dataset.kept = '1';
    const text = document.querySelector(listSel + ' .role-user .prompt-text');
    const range = document.createRange();
    range.selectNodeContents(text);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
    const box = document.querySelector(scrollSel);
    box.scrollTop = top;
    box.dispatchEvent(new Event('scroll'));
    const scrolledTo = box.scrollTop;
    // Turns coming into view take their real height within a frame or two.
    for (let i = 0; i < 4; i += 1) await new Promise((r) => requestAnimationFrame(r));
    const edge = box.getBoundingClientRect().top;
    const first = turns.find((el) => el.getBoundingClientRect().bottom > edge + 1);
    first.dataset.place = '1';
    return { turns: turns.length, selected: sel.toString(), scrolledTo, place: eval(place)(scrollSel) };
  }, [list, scroller, scrollTop, PLACE]);
}

// What survived: turns still in the document, the selection, the open
// thinking block, the scroll position.
async function heldThings(page, list, scroller) {
  return page.evaluate(([listSel, scrollSel, place]) => {
    const kept = [...document.querySelectorAll(listSel + ' .turn[data-kept]')];
    const think = document.querySelector(listSel + ' details.blk-thinking');
    return {
      kept: kept.length,
      fresh: document.querySelectorAll(listSel + ' .turn:not([data-kept])').length,
      selected: window.getSelection().toString(),
      thinkingOpen: !!think && think.open && think.dataset.kept === '1',
      place: eval(place)(scrollSel),
    };
  }, [list, scroller, PLACE]);
}

describe('live tail', () => {
  let world;
  let t;
  let written = 0;

  before(async () => {
    world = await startWorld({ viewport: { width: 1100, height: 760 } });
    t = buildLongConversation(UUID);
    t.write(world.ctx);
    written = t.records.length;
    startIdleTmux(world.ctx, 'proj-live');
    writeSessions(world.ctx, [sessionRecord({ tmux_name: 'proj-live', label: 'Live tail', mode: 'interactive', transcript_uuid: UUID })]);
  });
  after(async () => { if (world) await world.close(); });

  // Watches the page's conversation polls: the query each one asked with,
  // its status, and how many turns a 200 carried.
  function watchPolls(page) {
    const polls = [];
    page.on('response', async (r) => {
      const url = new URL(r.url());
      if (url.pathname !== `/api/conversation/${UUID}`) return;
      const poll = { query: url.search, status: r.status(), turns: null, start: null };
      polls.push(poll);
      if (r.status() === 200) {
        try {
          const body = await r.json();
          poll.turns = body.turns.length;
          poll.start = body.start;
        } catch (_) { /* a cached body may be gone already */ }
      }
    });
    return polls;
  }

  for (const where of ['chat', 'drawer']) {
    it(`${where}: new turns, a growing reply and a late tool result redraw only what changed`, async () => {
      const page = await world.page();
      const polls = watchPolls(page);
      let list, scroller, status;
      if (where === 'chat') {
        list = '#turn-list'; scroller = '#feed';
        await page.goto(`${world.base}/chat?session=proj-live`);
      } else {
        list = '#thread-turns'; scroller = '#thread-view';
        await page.goto(`${world.base}/`);
        await card(page, 'proj-live').locator('[data-action="view"]').click();
        status = async (text) => waitText(page, '#drawer-status', text, { timeout: 8000 });
      }
      await waitText(page, list, 'All 14 tests pass 20 times in a row');
      const total = t.turns.length;
      const before = await holdThings(page, list, scroller, 2000);
      assert.ok(before.scrolledTo >= 1000, `the list is long enough to scroll back (${before.scrolledTo})`);
      assert.equal(typeof before.place, 'number', 'a turn marks the reader\'s place');
      assert.ok(before.selected.length > 20, 'a prompt is selected');

      // A prompt and the first half of a reply: two new turns.
      t.prompt(`Live question from the ${where}`);
      const [toolId] = t.reply([{ text: `Looking into it for the ${where}.` }, { tool: { name: 'Bash', input: { command: `ls ${where}` } } }]);
      const splitAt = t.records.length - 1;
      written = appendSince(world.ctx, { records: t.records.slice(0, splitAt), uuid: UUID }, written);
      await waitText(page, list, `Looking into it for the ${where}.`, { timeout: 8000 });
      let held = await heldThings(page, list, scroller);
      assert.deepEqual(held, { kept: before.turns, fresh: 2, selected: before.selected, thinkingOpen: true, place: before.place });
      if (where === 'chat') {
        assert.equal(await page.$eval('#jump', (el) => el.classList.contains('has-new')), true, 'the jump dot lights up');
      }

      // The reply's second record joins the same turn; then its result lands
      // beneath the call and draws no turn of its own.
      written = appendSince(world.ctx, t, written);
      await waitText(page, list, `ls ${where}`, { timeout: 8000 });
      t.result(toolId, `listing for the ${where}`);
      written = appendSince(world.ctx, t, written);
      await waitText(page, list, `listing for the ${where}`, { timeout: 8000 });
      held = await heldThings(page, list, scroller);
      assert.deepEqual(held, { kept: before.turns, fresh: 2, selected: before.selected, thinkingOpen: true, place: before.place });
      if (status) await status(`${total + 3} turns`);
      assert.equal(await page.$$eval(`${list} .turn`, (els) => els.length), before.turns + 2);
      await screenshot(page, `live-tail-${where}`);
      const settled = polls.length;
      // Long enough for polls of an unchanged file (the drawer backs off to
      // one look at its thread list every 6 s once nothing changes).
      await sleep(where === 'chat' ? 6500 : 7000);

      // Every poll after the first asks from what it holds; changes came as
      // deltas of the changed turns only; unchanged polls were 304s.
      assert.equal(polls[0].query, '?since=0');
      const later = polls.slice(1);
      assert.ok(later.length >= 3, `several polls (${later.length})`);
      for (const p of later) assert.match(p.query, /^\?since=\d+&rev=[0-9-]+$/);
      const deltas = later.filter((p) => p.status === 200 && p.turns != null && p.turns > 0);
      assert.ok(deltas.length >= 2, `deltas seen: ${JSON.stringify(later)}`);
      for (const d of deltas) assert.ok(d.turns <= 3 && d.start >= total, `a delta of changed turns only: ${JSON.stringify(d)}`);
      if (where === 'chat') {
        assert.ok(later.some((p) => p.status === 304 || (p.status === 200 && p.turns === 0)), `an unchanged poll costs nothing: ${JSON.stringify(later)}`);
      } else {
        // The drawer asks for the conversation only when the thread list
        // (itself a 304 while nothing changes) says it changed: once the
        // last change is shown, it asks nothing. (The list may change for
        // other reasons while the session settles, such as its binding, so
        // an earlier request may bring no turns.)
        assert.deepEqual(polls.slice(settled), [], `an unchanged drawer asks nothing: ${JSON.stringify(later)}`);
      }
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('a rewritten transcript is drawn again from the start', async () => {
    const page = await world.page();
    await page.goto(`${world.base}/chat?session=proj-live`);
    await waitText(page, '#turn-list', 'listing for the drawer');
    const shorter = buildLongConversation(UUID);
    shorter.prompt('A conversation that was rewritten');
    shorter.write(world.ctx);
    written = shorter.records.length;
    await page.waitForFunction(() => !document.getElementById('turn-list').textContent.includes('listing for the drawer'), null, { timeout: 8000 });
    await waitText(page, '#turn-list', 'A conversation that was rewritten');
    assert.equal(await page.$$eval('#turn-list .turn-slot', (els) => els.length), shorter.turns.length);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
