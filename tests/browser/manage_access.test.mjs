// The management page and its conversation drawer for keyboard, screen
// reader, touch and phone users: axe-core finds nothing serious, the
// drawer is a modal dialog, session states read as they are, and live
// regions carry only news.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  startWorld, screenshot, sessionRecord, paneSize, writeSessions, startIdleTmux, writeTranscript, turnRecord,
  HOUR, MINUTE, sleep, waitFor, OUTPUT_DIR, guardForeignHosts, assertNoForeignRequests,
} from './support.mjs';
import { waitText, card } from './page_helpers.mjs';
import { seriousViolations, axeViolations } from './axe.mjs';
import { buildLongConversation } from './long_conversation.mjs';

const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };
const LONG_UUID = '7c0ffee0-aaaa-4bbb-8ccc-000000000332';

// Six sessions as a user has them: two not running (one of them
// keepalive), a keepalive one, a chat bound to a long conversation, and
// labels with emoji, HTML and plenty of length.
function realisticSessions(ctx) {
  for (const name of ctx.tmuxSessions()) ctx.tmux('kill-session', '-t', name);
  for (const name of ['proj-keeper', 'proj-chat', 'proj-emoji', 'proj-nourl']) startIdleTmux(ctx, name);
  buildLongConversation(LONG_UUID).write(ctx);
  const sessions = [
    sessionRecord({ tmux_name: 'proj-keeper', label: 'Keeper', keepalive: true, rc_url: 'https://claude.ai/code/session_keep1',
      last_pane_size: paneSize(ctx, 'proj-keeper') }),
    sessionRecord({ tmux_name: 'proj-chat', label: 'Refactor the turn cache so waiting readers share one parse', mode: 'interactive',
      transcript_uuid: LONG_UUID, last_pane_size: paneSize(ctx, 'proj-chat') }),
    sessionRecord({ tmux_name: 'proj-emoji', label: '🚀 Launch <b>day</b> & "quotes"', idleMs: 40 * MINUTE,
      rc_url: 'https://claude.ai/code/session_emoji', last_pane_size: paneSize(ctx, 'proj-emoji') }),
    sessionRecord({ tmux_name: 'proj-nourl', label: 'No URL yet', last_pane_size: paneSize(ctx, 'proj-nourl') }),
    sessionRecord({ tmux_name: 'proj-gone', label: 'Gone for good', idleMs: 3 * 24 * HOUR, rc_url: 'https://claude.ai/code/session_gone' }),
    sessionRecord({ tmux_name: 'proj-revive', label: 'Comes back', keepalive: true, idleMs: 5 * HOUR, rc_url: 'https://claude.ai/code/session_rev' }),
  ];
  writeSessions(ctx, sessions, { [LONG_UUID]: 'cse_long' });
  return sessions;
}

// The whole scrolled page, for reviewing every card at once.
async function fullScreenshot(page, name) {
  fs.mkdirSync(OUTPUT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(OUTPUT_DIR, `${name}.png`), fullPage: true });
}

const describeViolations = (list) => list.map((v) => `${v.id} (${v.impact}): ${v.nodes.join(', ')} — ${v.summary}`).join('\n');

// Everything a screen reader would announce by itself: every live region's text.
function liveText(page) {
  return page.$$eval('[aria-live], [role="status"], [role="log"], [role="alert"]',
    (els) => els.filter((el) => !el.closest('[hidden]')).map((el) => el.textContent).join('\n'));
}

describe('management page accessibility', () => {
  let world;
  before(async () => { world = await startWorld({ viewport: DESKTOP }); });
  after(async () => { if (world) await world.close(); });

  it('has no serious or critical axe violations on the page and the open drawer, at desktop and phone sizes', async () => {
    realisticSessions(world.ctx);
    // The watchdog would respawn the dead keepalive session; the answer
    // keeps it dead so that both sizes show the same states.
    const found = [];
    for (const [size, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
      const page = await world.page();
      await page.setViewportSize(viewport);
      await page.route('**/api/sessions', async (route) => {
        const resp = await route.fetch();
        const body = await resp.json();
        for (const s of body.sessions) if (s.tmux_name === 'proj-revive') s.alive = false;
        await route.fulfill({ response: resp, json: body });
      });
      await page.goto(world.base + '/');
      await waitText(page, '#count', '6 sessions');
      await page.waitForFunction(() => Array.from(document.querySelectorAll('img.qr')).every((i) => i.complete && i.naturalWidth > 0));
      await page.mouse.move(0, 0);
      for (const v of await seriousViolations(page)) found.push(`${size} page: ${describeViolations([v])}`);
      await screenshot(page, `access-manage-${size}`);
      await fullScreenshot(page, `access-manage-${size}-full`);

      await card(page, 'proj-chat').locator('[data-action="view"]').click();
      await waitText(page, '#drawer-status', 'turns ·', { timeout: 15000 });
      for (const v of await seriousViolations(page)) found.push(`${size} drawer: ${describeViolations([v])}`);
      const moderate = (await axeViolations(page)).filter((v) => v.impact === 'moderate' || v.impact === 'minor');
      if (moderate.length) console.log(`# ${size} moderate/minor kept:\n${describeViolations(moderate)}`);
      await screenshot(page, `access-drawer-${size}`);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
    assert.deepEqual(found, []);
  });
});

describe('management page states, keyboard and screen readers', () => {
  let world;
  before(async () => { world = await startWorld({ viewport: DESKTOP }); });
  after(async () => { if (world) await world.close(); });

  it('shows a session that is not running as such and offers only what still works', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'st-live');
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'st-live', label: 'Live one', rc_url: 'https://claude.ai/code/session_live', last_pane_size: paneSize(ctx, 'st-live') }),
      sessionRecord({ tmux_name: 'st-dead', label: 'Dead one', rc_url: 'https://claude.ai/code/session_dead', idleMs: 2 * HOUR }),
    ], { 'u-none': 'cse_x' });
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, '#count', '2 sessions');
    const cases = [
      { name: 'st-live', state: 'alive', qr: 1, note: null, actions: ['Open chat', 'View thread', 'Start chat'],
        menu: ['Open in skiv ↗', 'Pop out', 'Rename', 'Keep alive', 'Refresh URL', 'Copy name', 'Kill'] },
      { name: 'st-dead', state: 'not running', qr: 0, note: /Not running: its tmux session has ended\. Keep alive has the watchdog restart it; Kill forgets it\./,
        actions: ['Open chat', 'View thread'], menu: ['Rename', 'Keep alive', 'Copy name', 'Kill'] },
    ];
    for (const c of cases) {
      const el = card(page, c.name);
      assert.equal(await el.locator('.meta .state').textContent(), c.state, c.name);
      assert.equal(await el.locator('img.qr, a.rc-url').count(), c.qr * 2, `${c.name}: QR code and URL`);
      assert.equal(await el.locator('.no-url').count(), 0, `${c.name}: no "no URL" line`);
      if (c.note) assert.match(await el.locator('.dead-note').textContent(), c.note);
      else assert.equal(await el.locator('.dead-note').count(), 0);
      assert.deepEqual(await el.locator('.actions > :not(details)').evaluateAll((els) => els.map((e) => e.textContent)), c.actions, c.name);
      assert.deepEqual(await el.locator('.actions .menu button').evaluateAll((els) => els.map((e) => e.textContent.trim())), c.menu, c.name);
    }
    // Marked by its dot, its words and a muted border; its text is not faded.
    const dead = await card(page, 'st-dead').evaluate((el) => {
      const cs = getComputedStyle(el);
      return { opacity: cs.opacity, border: cs.borderTopColor, style: cs.borderTopStyle,
        label: getComputedStyle(el.querySelector('.card-label')).color };
    });
    assert.deepEqual(dead, { opacity: '1', border: 'rgba(139, 148, 158, 0.3)', style: 'dashed', label: 'rgb(230, 237, 243)' });
    assert.equal(await card(page, 'st-dead').locator('.dot').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(248, 81, 73)');

    // The drawer says so too.
    await card(page, 'st-dead').locator('[data-action="view"]').click();
    assert.equal(await page.textContent('#drawer-eyebrow'), 'Conversation · not running');
    await page.keyboard.press('Escape');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('says "session not found" when the drawer\'s session is forgotten, and stops asking', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'st-going');
    const uuid = writeTranscript(ctx, '0a1b2c3d-0000-4000-8000-00000000f00d', [turnRecord('user', 'hello'), turnRecord('assistant', 'hi')]);
    writeSessions(ctx, [sessionRecord({ tmux_name: 'st-going', label: 'Going', mode: 'interactive', transcript_uuid: uuid })]);
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, '#count', '1 session');
    await card(page, 'st-going').locator('[data-action="view"]').click();
    await waitText(page, '#drawer-status', '2 turns');
    const seen = world.recordRequests(page);
    writeSessions(ctx, []);
    await waitText(page, '#drawer-status', 'session not found', { timeout: 6000 });
    assert.match(await page.textContent('#thread-view'), /Session not found/);
    assert.equal(await page.locator('#thread-view .turn').count(), 0, 'the old turns are gone');
    assert.equal(await page.textContent('#thread-news'), 'Session not found.');
    const asked = seen.filter((r) => r.includes('/api/conversation')).length;
    await sleep(4500);
    assert.equal(seen.filter((r) => r.includes('/api/conversation')).length, asked, 'no more polling');
    // The card went away meanwhile: closing puts focus on the list.
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sessions');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('keeps focus inside the drawer and gives it back to "View thread" on close', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'st-a');
    startIdleTmux(ctx, 'st-b');
    const uuid = writeTranscript(ctx, '0a1b2c3d-0000-4000-8000-00000000beef', [turnRecord('user', 'q'), turnRecord('assistant', 'a')]);
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'st-a', label: 'First', mode: 'interactive', transcript_uuid: uuid }),
      sessionRecord({ tmux_name: 'st-b', label: 'Second', mode: 'interactive', transcript_uuid: uuid }),
    ], { [uuid]: 'cse_focus' });
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, '#count', '2 sessions');
    const inDrawer = () => page.evaluate(() => document.getElementById('drawer').contains(document.activeElement));
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el.id || el.className || el.tagName;
    });

    for (const close of ['Escape', 'button', 'overlay']) {
      const opener = card(page, 'st-b').locator('[data-action="view"]');
      await opener.focus();
      await page.keyboard.press('Enter');
      await waitText(page, '#drawer-status', '2 turns · ');
      assert.equal(await focused(), 'drawer-close', 'opens with focus on ×');
      assert.equal(await page.evaluate(() => document.getElementById('page').inert), true, 'the page behind is inert');
      // Around the drawer both ways, never behind it.
      const forward = [];
      for (let i = 0; i < 6; i += 1) {
        await page.keyboard.press('Tab');
        assert.equal(await inDrawer(), true, `Tab ${i + 1} stays in the drawer (${await focused()})`);
        forward.push(await focused());
      }
      assert.ok(forward.includes('drawer-close'), `Tab comes round to × (${forward})`);
      await page.locator('#drawer-close').focus();
      await page.keyboard.press('Shift+Tab');
      assert.equal(await inDrawer(), true, 'Shift+Tab from × stays inside');
      assert.notEqual(await focused(), 'drawer-close');
      // A click elsewhere on the page lands on the overlay, not on a card.
      if (close === 'Escape') await page.keyboard.press('Escape');
      else if (close === 'button') await page.click('#drawer-close');
      else await page.click('#drawer-overlay', { position: { x: 10, y: 10 } });
      assert.equal(await page.isVisible('#drawer'), false, close);
      assert.equal(await opener.evaluate((el) => el === document.activeElement), true, `${close}: focus back on View thread`);
      assert.equal(await page.evaluate(() => document.getElementById('page').inert), false);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('puts only news in live regions: a new turn in the drawer, a change of state in the list', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'st-live1');
    startIdleTmux(ctx, 'st-live2');
    const uuid = writeTranscript(ctx, '0a1b2c3d-0000-4000-8000-0000000011ae', [
      turnRecord('user', 'Old question about the parser'),
      turnRecord('assistant', 'Old answer about the parser'),
    ]);
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'st-live1', label: 'Listener', mode: 'interactive', transcript_uuid: uuid }),
      sessionRecord({ tmux_name: 'st-live2', label: 'Bystander' }),
    ]);
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, '#count', '2 sessions');
    // The redrawn containers themselves are never live.
    assert.equal(await page.locator('#sessions[aria-live], #thread-view[aria-live]').count(), 0);
    assert.equal(await page.evaluate(() => !!document.querySelector('.card').closest('[aria-live], [role="status"], [role="log"]')), false);

    await card(page, 'st-live1').locator('[data-action="view"]').click();
    await waitText(page, '#drawer-status', '2 turns');
    assert.equal(await page.textContent('#thread-news'), '', 'opening reads nothing out');
    writeTranscript(ctx, uuid, [
      turnRecord('user', 'A brand new question'),
      turnRecord('assistant', 'A brand new answer'),
    ], { append: true });
    await waitText(page, '#drawer-status', '4 turns', { timeout: 8000 });
    assert.equal(await page.textContent('#thread-news'), 'user: A brand new question\nClaude: A brand new answer');
    const live = await liveText(page);
    assert.doesNotMatch(live, /Old (question|answer)/, 'older turns are not repeated');
    assert.equal(await page.evaluate(() => !!document.querySelector('#thread-view .turn').closest('[aria-live], [role="status"], [role="log"]')), false);
    await page.keyboard.press('Escape');

    // A session that stops running is named, alone.
    ctx.tmux('kill-session', '-t', 'st-live2');
    await waitText(page, '#sessions-news', 'Bystander is not running.', { timeout: 8000 });
    // Only changes are told; Listener may have finished its answer meanwhile,
    // but its unchanged card is not read out again.
    const news = (await page.textContent('#sessions-news')).split(/(?<=\.) /);
    assert.ok(news.includes('Bystander is not running.'), news.join(' | '));
    for (const line of news) assert.match(line, /^(Bystander is not running|Listener finished its answer)\.$/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows every tooltip to keyboard users beside the focused element', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'st-tip');
    writeSessions(ctx, [sessionRecord({ tmux_name: 'st-tip', label: 'Tips', keepalive: true })]);
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, '#count', '1 session');
    const tipState = () => page.evaluate(() => {
      const tip = document.getElementById('vordarc-tooltip');
      const el = document.activeElement;
      return { shown: tip.classList.contains('show'), text: tip.textContent, describedBy: el.getAttribute('aria-describedby') };
    });
    // Every element outside the cards with a tooltip can take keyboard
    // focus; in a card, only its controls do (fewer Tab stops), and what
    // their tooltips explain is written on the card itself.
    const unreachable = await page.$$eval('[data-tip]', (els) => els.filter((el) => el.tabIndex < 0 && !el.closest('[hidden]') && !el.closest('.card'))
      .map((el) => el.outerHTML.slice(0, 80)));
    assert.deepEqual(unreachable, []);

    await page.focus('#btn-new-chat');
    await page.keyboard.press('Tab');
    let st = await tipState();
    assert.equal(st.shown, true);
    assert.match(st.text, /^Kill every session that hasn't had activity in the last 24 hours\./);
    assert.equal(st.describedBy, 'vordarc-tooltip', 'the focused button is described by its tooltip');
    const tip = await page.locator('#vordarc-tooltip').boundingBox();
    const btn = await page.locator('#btn-kill-stale').boundingBox();
    assert.ok(tip.y >= btn.y + btn.height, 'placed below the button');
    await page.keyboard.press('Escape');
    st = await tipState();
    assert.equal(st.shown, false, 'Escape hides it without moving focus');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btn-kill-stale');

    // Past ↻ come the theme switch, the search box, and the card's own actions.
    await page.focus('#btn-refresh');
    const seen = [];
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      const st = await tipState();
      seen.push(st.shown ? st.text : '');
    }
    assert.deepEqual(seen, [
      'Theme: follows the system. Click to change; kept in this browser.',
      'Full-text search over every transcript: prompts, answers and tool output. Phrases in quotes, prefixes with *, -word to leave out.',
      '',
      'Open this session\'s chat page: its conversation, a prompt box, its terminal when it asks something, Stop and Resume.',
    ]);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.querySelector('[data-chat-link]').hasAttribute('aria-describedby')), false, 'description removed on blur');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('management page on a touch phone', () => {
  let world, browser, context;
  const foreign = [];
  before(async () => {
    world = await startWorld({ viewport: PHONE });
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    context = await browser.newContext({ viewport: PHONE, hasTouch: true, isMobile: true, locale: 'en-US', timezoneId: 'UTC', colorScheme: 'dark' });
    await guardForeignHosts(context, foreign);
  });
  after(async () => {
    if (browser) await browser.close().catch(() => {});
    if (world) await world.close();
    assertNoForeignRequests(foreign);
  });

  async function openTouch() {
    const page = await context.newPage();
    page.errors = [];
    page.dialogs = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    page.on('dialog', async (d) => { page.dialogs.push(d.message()); await d.dismiss(); });
    await page.goto(world.base + '/');
    return page;
  }

  it('explains by tap or long press, and gives fingers 44 px targets', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'ph-one');
    writeSessions(ctx, [sessionRecord({ tmux_name: 'ph-one', label: 'Phone one', keepalive: true, rc_url: 'https://claude.ai/code/session_ph' })]);
    const page = await openTouch();
    await waitText(page, '#count', '1 session');
    const tip = () => page.evaluate(() => {
      const el = document.getElementById('vordarc-tooltip');
      return el.classList.contains('show') ? el.textContent : null;
    });

    // A tap on text that does nothing else shows its explanation; a second tap hides it.
    await card(page, 'ph-one').locator('.keepalive-tag').tap();
    assert.equal(await tip(), 'Watchdog will respawn this session if it crashes (every 15s tick).');
    await card(page, 'ph-one').locator('.keepalive-tag').tap();
    assert.equal(await tip(), null);

    // A long press on a control explains it and does not press it.
    const box = await page.locator('#btn-kill-stale').boundingBox();
    const cdp = await context.newCDPSession(page);
    const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
    await sleep(900);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await sleep(300);
    assert.match(await tip() || '', /^Kill every session that hasn't had activity/);
    assert.deepEqual(page.dialogs, [], 'no "Kill all sessions" confirmation');
    // A plain tap still acts.
    await page.locator('#btn-kill-stale').tap();
    await waitFor(() => page.dialogs.length === 1, { what: 'confirmation after a tap' });

    const small = await page.$$eval('.btn, .webapp-btn, #label', (els) => els.filter((el) => el.getClientRects().length)
      .map((el) => [el.textContent || el.id, el.getBoundingClientRect().height]).filter(([, h]) => h < 44));
    assert.deepEqual(small, [], 'every button at least 44 px tall');
    await screenshot(page, 'access-manage-touch');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('stacks the drawer\'s thread list above a full-width conversation', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'ph-chat');
    const uuid = writeTranscript(ctx, '0a1b2c3d-0000-4000-8000-0000000000ph', [
      turnRecord('user', 'How wide is a line on a phone?'),
      turnRecord('assistant', 'Wide enough to read a sentence of ordinary length without it breaking every two words.'),
    ]);
    writeSessions(ctx, [sessionRecord({ tmux_name: 'ph-chat', label: 'Phone chat', mode: 'interactive', transcript_uuid: uuid })]);
    const page = await openTouch();
    await waitText(page, '#count', '1 session');
    await card(page, 'ph-chat').locator('[data-action="view"]').tap();
    await waitText(page, '#drawer-status', '2 turns');
    const [list, view, drawerBox] = await Promise.all(['#thread-list', '#thread-view', '#drawer'].map((s) => page.locator(s).boundingBox()));
    assert.equal(Math.round(drawerBox.width), PHONE.width, 'the drawer fills the screen');
    assert.ok(list.y + list.height <= view.y + 1, 'thread list above the conversation');
    assert.ok(view.width >= PHONE.width - 1, `conversation uses the full width (${view.width})`);
    assert.ok(list.height <= PHONE.height * 0.3, 'the list leaves room for the conversation');
    await screenshot(page, 'access-drawer-touch');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
