// The chat page follows the session's activity: the header says what the
// assistant is doing (in the words of `vorda-rc status`), and the thinking
// indicator follows the real state when one is known, the transcript when
// not. The activity is set through the session list the page reads, so
// each state can be shown exactly when the test wants it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, projectsDir, sleep, MINUTE } from './support.mjs';
import { waitText } from './page_helpers.mjs';
import { seriousViolations } from './axe.mjs';
import { buildLongConversation } from './long_conversation.mjs';

const UUID = '9c3d4e5f-6a7b-4c8d-9e0f-3a4b5c6d7e8f';
const NAME = 'proj-activity';
const XSS_DETAIL = 'Allow <img src=x onerror=alert(1)> <b>Bash</b>: rm -rf build?';

function append(ctx, records) {
  fs.appendFileSync(path.join(projectsDir(ctx), `${UUID}.jsonl`), records.map((r) => JSON.stringify(r)).join('\n') + '\n');
}
const record = (role, text) => ({
  type: role, sessionId: UUID, uuid: `${role}-${Date.now()}-${Math.random()}`, timestamp: new Date().toISOString(),
  message: role === 'user' ? { role, content: text } : { role, content: [{ type: 'text', text }] },
});
const ago = (ms) => new Date(Date.now() - ms).toISOString();

describe('chat page activity', () => {
  let world;

  before(async () => {
    world = await startWorld({ viewport: { width: 1280, height: 900 } });
    buildLongConversation(UUID).write(world.ctx);
    startIdleTmux(world.ctx, NAME);
    writeSessions(world.ctx, [sessionRecord({ tmux_name: NAME, label: 'Activity demo', mode: 'interactive', transcript_uuid: UUID })]);
  });
  after(async () => { if (world) await world.close(); });

  // A chat page whose session list carries `control.activity` for this
  // session (the daemon's own value while it is undefined); sends succeed
  // without typing anywhere.
  async function openPage(viewport) {
    const control = { activity: undefined, injects: 0 };
    const page = await world.page();
    if (viewport) await page.setViewportSize(viewport);
    await page.route('**/api/sessions', async (route) => {
      const response = await route.fetch();
      const body = await response.json();
      if (control.activity !== undefined) {
        for (const s of body.sessions) if (s.tmux_name === NAME) s.activity = control.activity;
      }
      await route.fulfill({ response, json: body });
    });
    await page.route('**/api/inject', (route) => { control.injects += 1; return route.fulfill({ json: { ok: true } }); });
    await page.goto(`${world.base}/chat?session=${NAME}`);
    await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
    return { page, control };
  }

  const thinkingShown = (page) => page.$$eval('#feed .thinking-row', (els) => els.length === 1);

  it('the header shows each state in the words of `vorda-rc status`, its detail as text only', async () => {
    const { page, control } = await openPage();
    const cases = [
      { state: 'working', since: ago(5000), detail: 'Bash', source: 'hooks', text: 'working', pill: 'thinking' },
      { state: 'needs_you', since: ago(20000), detail: XSS_DETAIL, source: 'hooks', text: 'needs you', pill: 'thinking' },
      { state: 'waiting', since: ago(12 * MINUTE + 5000), detail: null, source: 'transcript', text: 'waiting 12m', pill: 'live' },
      { state: 'waiting', since: ago(3 * 60 * MINUTE), detail: null, source: 'hooks', text: 'waiting 3h', pill: 'live' },
      { state: 'ended', since: ago(MINUTE), detail: 'logout', source: 'hooks', text: 'ended', pill: 'live' },
    ];
    for (const c of cases) {
      control.activity = { state: c.state, since: c.since, detail: c.detail, source: c.source };
      await waitText(page, '#activity-text', c.text, { timeout: 8000 });
      const badge = await page.$eval('#activity', (el) => ({
        hidden: el.hidden, text: el.querySelector('#activity-text').textContent,
        spoken: el.textContent, tip: el.getAttribute('data-tip'), cls: el.className,
      }));
      assert.equal(badge.hidden, false, c.state);
      assert.equal(badge.text, c.text);
      assert.equal(badge.cls, `activity-badge ${c.state}`);
      // The detail is part of what a screen reader hears, and the tooltip.
      assert.equal(badge.spoken, c.text + (c.detail ? ` — ${c.detail}` : ''));
      if (c.detail) assert.ok(badge.tip.includes(c.detail), badge.tip);
      assert.ok(badge.tip.includes(c.source === 'hooks' ? 'hook events' : 'transcript'), badge.tip);
      await page.waitForFunction((p) => document.getElementById('pill').textContent === p, c.pill, { timeout: 8000 });
      if (c.state === 'needs_you') {
        await waitText(page, '#feed .needs-row', 'Claude needs you in the terminal');
        assert.equal(await page.textContent('#feed .needs-row .needs-detail'), XSS_DETAIL);
        assert.equal(await page.$$eval('img[src="x"], #feed .needs-row b b, #activity b', (els) => els.length), 0, 'markup in the detail stays text');
        await page.mouse.move(0, 0);
        await screenshot(page, 'chat-activity-needs-you-desktop');
        assert.deepEqual(await seriousViolations(page), []);
      }
    }
    // Unknown: no badge, and the page falls back to the transcript.
    control.activity = { state: 'unknown', since: null, detail: null, source: 'pane' };
    await page.waitForFunction(() => document.getElementById('activity').hidden, null, { timeout: 8000 });
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('at phone size the badge sits on the second header row', async () => {
    const { page, control } = await openPage({ width: 390, height: 844 });
    control.activity = { state: 'needs_you', since: ago(20000), detail: 'Allow Bash: make test?', source: 'hooks' };
    await waitText(page, '#activity-text', 'needs you', { timeout: 8000 });
    const [label, badge] = await Promise.all(['#head-label', '#activity'].map((s) => page.$eval(s, (el) => el.getBoundingClientRect().toJSON())));
    assert.ok(badge.top >= label.bottom - 1, 'below the label');
    assert.ok(badge.right <= 390, 'inside the screen');
    await screenshot(page, 'chat-activity-needs-you-phone');
    assert.deepEqual(await seriousViolations(page), []);
    await page.close();
  });

  it('working shows the thinking indicator, a finished answer ends it, and a stale "waiting" does not', async () => {
    const { page, control } = await openPage();
    // Work started elsewhere (the terminal): the page shows it.
    control.activity = { state: 'working', since: ago(1000), detail: 'Read', source: 'hooks' };
    await page.waitForFunction(() => document.querySelector('#feed .thinking-row'), null, { timeout: 8000 });
    assert.equal(await page.textContent('#pill'), 'thinking');
    control.activity = { state: 'waiting', since: ago(0), detail: null, source: 'hooks' };
    await page.waitForFunction(() => !document.querySelector('#feed .thinking-row'), null, { timeout: 8000 });
    assert.equal(await page.textContent('#pill'), 'live');

    // A send while the list still holds the previous answer's "waiting".
    control.activity = { state: 'waiting', since: ago(10 * MINUTE), detail: null, source: 'hooks' };
    await page.fill('#composer', 'Run the benchmarks too.');
    await page.press('#composer', 'Enter');
    await page.waitForFunction(() => !document.getElementById('send').disabled);
    append(world.ctx, [record('user', 'Run the benchmarks too.')]);
    await page.waitForFunction(() => !document.querySelector('#feed .turn.pending'), null, { timeout: 8000 });
    await sleep(2500);
    assert.equal(await thinkingShown(page), true, 'the old "waiting" is not this answer');

    // Working, with a first part of the answer in the transcript: still
    // thinking, though the newest turn is the assistant's.
    control.activity = { state: 'working', since: ago(0), detail: 'Bash', source: 'hooks' };
    append(world.ctx, [record('assistant', 'Running the benchmarks now.')]);
    await waitText(page, '#turn-list', 'Running the benchmarks now.', { timeout: 8000 });
    await sleep(2500);
    assert.equal(await thinkingShown(page), true, 'working, so still thinking');
    assert.equal(await page.textContent('#pill'), 'thinking');

    control.activity = { state: 'waiting', since: ago(0), detail: null, source: 'hooks' };
    await page.waitForFunction(() => !document.querySelector('#feed .thinking-row'), null, { timeout: 8000 });
    assert.equal(await page.textContent('#pill'), 'live');
    assert.equal(control.injects, 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('a "waiting" newer than the prompt ends the wait even when "working" was never seen', async () => {
    const { page, control } = await openPage();
    control.activity = { state: 'waiting', since: ago(10 * MINUTE), detail: null, source: 'transcript' };
    await page.fill('#composer', 'Quick one: which compiler?');
    await page.press('#composer', 'Enter');
    append(world.ctx, [record('user', 'Quick one: which compiler?'), record('assistant', 'g++ 12.')]);
    await waitText(page, '#turn-list', 'g++ 12.', { timeout: 8000 });
    await sleep(1500);
    assert.equal(await thinkingShown(page), true, 'the list still says the old "waiting"');
    control.activity = { state: 'waiting', since: ago(0), detail: null, source: 'transcript' };
    await page.waitForFunction(() => !document.querySelector('#feed .thinking-row'), null, { timeout: 8000 });
    await page.close();
  });

  it('without a known state the transcript decides, as before', async () => {
    const { page, control } = await openPage();
    control.activity = { state: 'unknown', since: null, detail: null, source: 'pane' };
    await page.fill('#composer', 'And clang?');
    await page.press('#composer', 'Enter');
    await page.waitForFunction(() => document.querySelector('#feed .thinking-row'));
    append(world.ctx, [record('user', 'And clang?')]);
    await page.waitForFunction(() => !document.querySelector('#feed .turn.pending'), null, { timeout: 8000 });
    assert.equal(await thinkingShown(page), true);
    append(world.ctx, [record('assistant', 'clang 14 builds it too.')]);
    await page.waitForFunction(() => !document.querySelector('#feed .thinking-row'), null, { timeout: 8000 });
    assert.equal(await page.textContent('#pill'), 'live');
    assert.equal(await page.$eval('#activity', (el) => el.hidden), true);
    await page.close();
  });
});
