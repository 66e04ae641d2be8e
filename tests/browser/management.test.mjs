// The management page in a real browser against the real daemon.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startWorld, screenshot, sessionRecord, paneSize, writeSessions, startIdleTmux, writeTranscript, turnRecord,
  HOUR, MINUTE, sleep, waitFor,
} from './support.mjs';
import { waitText, expectToast, card } from './page_helpers.mjs';

const XSS = '<img src=x onerror=alert(1)>';

describe('management page', () => {
  let world;
  before(async () => { world = await startWorld(); });
  after(async () => { if (world) await world.close(); });

  async function open(opts) {
    const page = await world.page(opts);
    await page.goto(world.base + '/');
    return page;
  }

  it('shows the empty state and refuses a blank label without sending anything', async () => {
    writeSessions(world.ctx, []);
    const page = await open();
    const requests = world.recordRequests(page);
    await waitText(page, '#count', '0 sessions');
    await waitText(page, '#sessions', 'No active sessions');
    const hint = await page.textContent('#sessions .empty p');
    assert.equal(hint, 'Type a label above and hit New session, or run /vorda-rc handoff "<label>" in a VSCode Claude Code chat.');
    assert.equal(await page.textContent('#repo') !== '…', true, 'repo pill filled in');
    assert.equal(await page.title(), 'Vorda RC');
    await screenshot(page, 'manage-empty');

    await page.fill('#label', '    ');
    await page.click('#btn-new');
    await expectToast(page, 'Enter a label first.', { error: true });
    await page.press('#label', 'Enter');
    await page.click('#btn-new-chat');
    await sleep(300);
    assert.deepEqual(requests.filter((r) => r.startsWith('POST')), [], 'no create request for a blank label');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('draws dead, keepalive and QR cards with the right buttons, then re-renders only on fingerprinted changes', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'proj-keeper');
    startIdleTmux(ctx, 'proj-phone');
    const sessions = [
      sessionRecord({ tmux_name: 'proj-keeper', label: 'Keeper', keepalive: true, last_pane_size: paneSize(ctx, 'proj-keeper') }),
      sessionRecord({ tmux_name: 'proj-phone', label: 'PCB silkscreen fix', idleMs: 2 * HOUR + MINUTE,
        rc_url: 'https://claude.ai/code/session_phone1', transcript_uuid: 'u-phone', last_pane_size: paneSize(ctx, 'proj-phone') }),
      sessionRecord({ tmux_name: 'proj-gone', label: 'Gone', idleMs: 3 * 24 * HOUR }),
    ];
    writeSessions(ctx, sessions, { 'u-phone': 'cse_abc' });
    const page = await open();
    await waitText(page, '#count', '3 sessions');
    await page.waitForFunction(() => {
      const img = document.querySelector('article.card[data-tmux="proj-phone"] img.qr');
      return img && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 10000 });

    // Order as received; labels, dots, meta lines.
    assert.deepEqual(await page.$$eval('article.card .card-label', (els) => els.map((e) => e.textContent)),
      ['Keeper', 'PCB silkscreen fix', 'Gone']);
    assert.equal(await card(page, 'proj-keeper').locator('.keepalive-tag').textContent(), '· keepalive');
    assert.equal(await card(page, 'proj-phone').locator('.keepalive-tag').count(), 0);
    assert.equal(await card(page, 'proj-keeper').locator('.meta').textContent(), 'alive · just now');
    assert.equal(await card(page, 'proj-phone').locator('.meta').textContent(), 'alive · 2h idle');
    assert.equal(await card(page, 'proj-gone').locator('.meta').textContent(), 'not running · 3d idle');
    assert.equal(await card(page, 'proj-keeper').locator('.tmux-name').textContent(), 'proj-keeper');

    // The dead card is flat, with a muted border instead of fading; the live dots glow green.
    const dead = await card(page, 'proj-gone').evaluate((el) => ({ o: getComputedStyle(el).opacity, s: getComputedStyle(el).boxShadow }));
    assert.equal(dead.o, '1');
    assert.equal(dead.s, 'none');
    assert.equal(await card(page, 'proj-gone').locator('.dot').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(248, 81, 73)');
    assert.equal(await card(page, 'proj-keeper').locator('.dot').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(63, 185, 80)');

    // Phone attach section: QR of the rc_url, caption, link.
    const phone = card(page, 'proj-phone');
    assert.equal(await phone.locator('.section-title').textContent(), 'Phone attach');
    assert.equal(await phone.locator('img.qr').getAttribute('alt'), 'QR code for PCB silkscreen fix');
    assert.equal(await phone.locator('img.qr').getAttribute('src'),
      'api/qr?data=' + encodeURIComponent('https://claude.ai/code/session_phone1'));
    const qrBox = await phone.locator('img.qr').boundingBox();
    assert.equal(Math.round(qrBox.width), 180);
    assert.equal(await phone.locator('a.rc-url').textContent(), 'https://claude.ai/code/session_phone1');
    assert.equal(await card(page, 'proj-keeper').locator('.no-url').textContent(), 'no RC URL captured yet — try Refresh URL');

    // Web-app button: cse_id → Open on claude.ai at /code/session_…; nothing → No URL yet and no skiv button.
    const open1 = phone.locator('.webapp-btn');
    assert.equal(await open1.textContent(), 'Open on claude.ai ↗');
    assert.equal(await open1.getAttribute('href'), 'https://claude.ai/code/session_abc');
    assert.equal(await open1.getAttribute('target'), '_blank');
    assert.equal(await phone.locator('[data-action="skiv"]').count(), 1);
    assert.equal(await card(page, 'proj-keeper').locator('.webapp-btn').textContent(), 'No URL yet');
    assert.equal(await card(page, 'proj-keeper').locator('[data-action="skiv"]').count(), 0);
    // The main actions first; the rest in the card's menu.
    assert.deepEqual(await phone.locator('.actions > :not(details)').evaluateAll((els) => els.map((e) => e.textContent)),
      ['Open chat', 'View thread', 'Open on claude.ai ↗']);
    assert.deepEqual(await phone.locator('.actions .menu button').evaluateAll((els) => els.map((e) => e.textContent.trim())),
      ['Open in skiv ↗', 'Pop out', 'Rename', 'Keep alive', 'Refresh URL', 'Copy name', 'Kill']);
    assert.equal(await card(page, 'proj-keeper').locator('[data-action="keepalive"]').textContent(), 'Drop keepalive');
    await page.mouse.move(0, 0);
    await screenshot(page, 'manage-three-sessions');

    // Any change of what a card shows is drawn by the next poll, keepalive included.
    sessions[1].keepalive = true;
    writeSessions(ctx, sessions, { 'u-phone': 'cse_abc' });
    await waitFor(async () => (await phone.locator('.keepalive-tag').count()) === 1, { what: 'redrawn by the poll', timeout: 8000 });

    // A label change is fingerprinted: the timer picks it up; rc_url only → Start chat.
    startIdleTmux(ctx, 'proj-start');
    sessions.push(sessionRecord({ tmux_name: 'proj-start', label: 'Only URL', rc_url: 'https://claude.ai/code/session_only' }));
    writeSessions(ctx, sessions, { 'u-phone': 'cse_abc' });
    await waitText(page, '#count', '4 sessions', { timeout: 8000 });
    const start = card(page, 'proj-start').locator('.webapp-btn');
    assert.equal(await start.textContent(), 'Start chat');
    assert.equal(await start.getAttribute('href'), 'https://claude.ai/code/session_only');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('renders the latest-message box from latest_assistant, latest_user or neither', async () => {
    const { ctx } = world;
    const cases = [
      { name: 'proj-l1', latest_assistant: 'answer text', latest_user: 'question', role: 'Claude', text: 'answer text', cls: 'assistant' },
      { name: 'proj-l2', latest_assistant: '', latest_user: 'only the question', role: 'user', text: 'only the question', cls: 'user' },
      { name: 'proj-l3', latest_assistant: null, latest_user: null, role: null, text: 'No turns yet.', cls: 'none' },
    ];
    writeSessions(ctx, cases.map((c) => sessionRecord({ tmux_name: c.name, label: c.name })));
    const page = await world.page();
    // The daemon's real answer, with the preview keys set per case.
    await page.route('**/api/sessions', async (route) => {
      const resp = await route.fetch();
      const body = await resp.json();
      for (const s of body.sessions) {
        const c = cases.find((x) => x.name === s.tmux_name);
        if (c) Object.assign(s, { latest_assistant: c.latest_assistant, latest_user: c.latest_user });
      }
      await route.fulfill({ response: resp, json: body });
    });
    await page.goto(world.base + '/');
    await waitText(page, '#count', '3 sessions');
    for (const c of cases) {
      const box = card(page, c.name).locator('.latest');
      assert.equal(await box.evaluate((el, cls) => el.classList.contains(cls), c.cls), true, c.name);
      if (c.role) {
        assert.equal(await box.locator('.latest-role').textContent(), c.role);
        assert.equal(await box.locator('.latest-text').textContent(), c.text);
      } else {
        assert.equal(await box.textContent(), c.text);
      }
    }
    const border = await card(page, 'proj-l1').locator('.latest').evaluate((el) => getComputedStyle(el).borderLeftColor);
    assert.equal(border, 'rgb(140, 107, 247)');
    await page.close();
  });

  it('never inserts server text as HTML', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'proj-xss');
    writeSessions(ctx, [sessionRecord({ tmux_name: 'proj-xss', label: XSS, rc_url: 'https://claude.ai/x?"a=<b>' })]);
    writeTranscript(ctx, 'xss-thread', [turnRecord('user', XSS), turnRecord('assistant', `<script>alert(2)</script> & ${XSS}`)]);
    const page = await world.page();
    await page.route('**/api/sessions', async (route) => {
      const resp = await route.fetch();
      const body = await resp.json();
      body.repo = XSS;
      for (const s of body.sessions) s.latest_assistant = XSS;
      await route.fulfill({ response: resp, json: body });
    });
    await page.route('**/api/conversation/threads?*', (route) => route.fulfill({
      json: { tmux_name: 'proj-xss', threads: [{ uuid: 'xss-thread', title: XSS, preview: null, turn_count: 2, modified_at: XSS, entrypoint: XSS, cse_id: null }] },
    }));
    await page.goto(world.base + '/');
    await waitText(page, '#count', '1 session');
    const c = card(page, 'proj-xss');
    assert.equal(await c.locator('.card-label').textContent(), XSS);
    assert.equal(await c.locator('.latest-text').textContent(), XSS);
    assert.equal(await page.textContent('#repo'), XSS);
    assert.equal(await c.locator('img.qr').getAttribute('alt'), `QR code for ${XSS}`);
    assert.equal(await page.locator('#sessions img:not(.qr)').count(), 0, 'no injected <img>');

    await c.locator('[data-action="view"]').click();
    await waitText(page, '#thread-view', '<script>alert(2)</script>');
    assert.equal(await page.locator('#thread-view img, #thread-view script, #thread-list img').count(), 0);
    assert.equal(await page.locator('#thread-list .thread-title').textContent(), XSS);
    await page.keyboard.press('Escape');
    await sleep(500);
    assert.deepEqual(page.alerts, [], 'no script ran');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows tooltips after resting on an element and hides them on click', async () => {
    writeSessions(world.ctx, []);
    const page = await open();
    await waitText(page, '#count', '0 sessions');
    const box = await page.locator('#btn-refresh').boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await sleep(250);
    assert.equal(await page.$eval('#vordarc-tooltip', (el) => el.classList.contains('show')), false, 'not before 500 ms');
    await page.waitForFunction(() => document.getElementById('vordarc-tooltip').classList.contains('show'), null, { timeout: 2000 });
    assert.equal(await page.textContent('#vordarc-tooltip'),
      'Re-fetch session status now (the page also refreshes on its own every few seconds).');
    const tip = await page.locator('#vordarc-tooltip').boundingBox();
    const vw = page.viewportSize().width;
    assert.ok(tip.x >= 8 && tip.x + tip.width <= vw - 8 + 0.5, 'kept inside the viewport');
    assert.ok(tip.x + tip.width <= box.x + 5, 'flipped to the left of the pointer near the right edge');
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await page.$eval('#vordarc-tooltip', (el) => el.classList.contains('show')), false, 'hidden by a click');
    await page.close();
  });

  it('runs the card actions from the keyboard: rename, keepalive, copy, kill', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'proj-act');
    writeSessions(ctx, [sessionRecord({ tmux_name: 'proj-act', label: 'Before' })]);
    const page = await open({ dialogs: ['After rename', 'accept'] });
    await waitText(page, '#count', '1 session');
    const c = card(page, 'proj-act');

    // Tab reaches the menu of secondary actions, Enter opens it, and the focus ring shows.
    const rename = c.locator('[data-action="rename"]');
    await c.locator('[data-action="view"]').focus();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'More');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await rename.evaluate((el) => el === document.activeElement && el.matches(':focus-visible')), true);
    assert.notEqual(await rename.evaluate((el) => getComputedStyle(el).outlineStyle), 'none');

    await page.keyboard.press('Enter');
    await expectToast(page, 'renamed');
    assert.equal(page.lastDialog.message, 'New label:');
    await waitText(page, 'article.card .card-label', 'After rename');
    assert.equal(ctx.readState().sessions[0].label, 'After rename');

    const more = () => c.locator('details.more').evaluate((d) => { d.open = true; });
    await more();
    await c.locator('[data-action="keepalive"]').focus();
    await page.keyboard.press('Enter');
    await expectToast(page, 'keepalive on');
    await waitFor(async () => (await c.locator('.keepalive-tag').count()) === 1, { what: 'keepalive tag' });
    assert.equal(await c.locator('[data-action="keepalive"]').textContent(), 'Drop keepalive');
    assert.equal(ctx.readState().sessions[0].keepalive, true);
    await more();
    await c.locator('[data-action="keepalive"]').click();
    await expectToast(page, 'keepalive off');
    await waitFor(async () => (await c.locator('.keepalive-tag').count()) === 0, { what: 'keepalive tag gone' });

    await more();
    await c.locator('[data-action="copy"]').click();
    await expectToast(page, 'copied proj-act');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'proj-act');

    await more();
    await c.locator('[data-action="kill"]').focus();
    await page.keyboard.press('Enter');
    await expectToast(page, 'killed proj-act');
    assert.equal(page.lastDialog.message, 'Kill proj-act?');
    await waitText(page, '#count', '0 sessions');
    assert.equal(ctx.tmuxSessions().includes('proj-act'), false, 'tmux session ended');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('reports failed card actions with the daemon\'s reason', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'proj-err');
    writeSessions(ctx, [sessionRecord({ tmux_name: 'proj-err', label: 'Err', rc_url: 'https://claude.ai/code/session_e' })]);
    const cases = [
      { action: 'rename', api: '/api/label', toast: 'rename failed: boom', dialog: 'x' },
      { action: 'keepalive', api: '/api/keepalive', toast: 'keepalive failed: boom' },
      { action: 'attach', api: '/api/attach', toast: 'refresh URL failed: boom' },
      { action: 'skiv', api: '/api/chat/open', toast: 'skiv open failed: boom' },
      { action: 'popout', api: '/api/popout', toast: 'pop out failed: boom' },
      { action: 'kill', api: '/api/kill', toast: 'kill failed: boom', dialog: 'accept' },
    ];
    const dialogs = [];
    const page = await world.page({ dialogs });
    const posted = [];
    for (const c of cases) {
      await page.route('**' + c.api, async (route) => {
        posted.push({ path: c.api, body: route.request().postDataJSON(), type: route.request().headers()['content-type'] });
        await route.fulfill({ status: 500, json: { error: 'boom' } });
      });
    }
    await page.goto(world.base + '/');
    await waitText(page, '#count', '1 session');
    for (const c of cases) {
      if (c.dialog) dialogs.push(c.dialog);
      await card(page, 'proj-err').locator('details.more summary').click();
      await card(page, 'proj-err').locator(`[data-action="${c.action}"]`).click();
      await expectToast(page, c.toast, { error: true });
    }
    // Every POST carried the JSON content type and the expected body.
    assert.deepEqual(posted.map((p) => p.type), cases.map(() => 'application/json'));
    assert.deepEqual(posted.map((p) => p.body), [
      { target: 'proj-err', label: 'x' }, { target: 'proj-err', keepalive: true }, { target: 'proj-err' },
      { tmux_name: 'proj-err' }, { tmux_name: 'proj-err' }, { target: 'proj-err' },
    ]);
    // The RC URL link copies instead of navigating.
    await card(page, 'proj-err').locator('a.rc-url').click();
    await expectToast(page, 'RC URL copied');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'https://claude.ai/code/session_e');
    assert.equal(page.url(), world.base + '/');
    await page.close();
  });

  it('creates a remote-control session from the label input and shows its QR card', async () => {
    writeSessions(world.ctx, []);
    const page = await open();
    await waitText(page, '#count', '0 sessions');
    await page.fill('#label', '  pcb review  ');
    await page.press('#label', 'Enter');
    await waitText(page, '#btn-new', 'Spawning…', { timeout: 2000 });
    assert.equal(await page.$eval('#btn-new', (b) => b.disabled), true);
    await expectToast(page, 'spawned session "pcb review" — click Start chat on the new card to begin', { timeout: 30000 });
    assert.equal(await page.$eval('#btn-new', (b) => b.disabled), false);
    assert.equal(await page.textContent('#btn-new'), 'New session');
    assert.equal(await page.inputValue('#label'), '');
    await waitText(page, '#count', '1 session');
    const c = page.locator('article.card').first();
    assert.equal(await c.locator('.card-label').textContent(), 'pcb review');
    await page.waitForFunction(() => {
      const img = document.querySelector('article.card img.qr');
      return img && img.complete && img.naturalWidth > 0;
    }, null, { timeout: 15000 });
    assert.match(await c.locator('a.rc-url').textContent(), /^https:\/\/claude\.ai\/code\/session_/);
    await page.close();
  });

  it('kills stale sessions after confirmation', async () => {
    const { ctx } = world;
    // Earlier tests' sessions (and their watchdog traffic) go away.
    for (const name of ctx.tmuxSessions()) ctx.tmux('kill-session', '-t', name);
    startIdleTmux(ctx, 'proj-fresh');
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'proj-fresh', label: 'Fresh', last_pane_size: paneSize(ctx, 'proj-fresh') }),
      sessionRecord({ tmux_name: 'proj-stale', label: 'Stale', idleMs: 30 * HOUR }),
    ]);
    const page = await open({ dialogs: ['dismiss', 'accept'] });
    await waitText(page, '#count', '2 sessions');
    await page.click('#btn-kill-stale');
    assert.equal(page.lastDialog.message, 'Kill all sessions idle for >24h?');
    await sleep(300);
    assert.equal(ctx.readState().sessions.length, 2, 'cancelled: nothing killed');
    await page.click('#btn-kill-stale');
    await expectToast(page, 'killed 1 stale');
    await waitText(page, '#count', '1 session');
    assert.deepEqual(ctx.readState().sessions.map((s) => s.tmux_name), ['proj-fresh']);
    await page.close();
  });

  it('opens the drawer on a thread and live-tails new turns', async () => {
    const { ctx } = world;
    startIdleTmux(ctx, 'proj-chat');
    startIdleTmux(ctx, 'proj-empty');
    const uuid = writeTranscript(ctx, '5e1f0c2a-1111-4222-8333-944455556666', [
      turnRecord('user', 'Topic of this thread: drawer demo'),
      turnRecord('assistant', 'Ready'),
    ]);
    writeSessions(ctx, [
      sessionRecord({ tmux_name: 'proj-chat', label: 'Drawer demo', mode: 'interactive', transcript_uuid: uuid }),
      sessionRecord({ tmux_name: 'proj-empty', label: 'Empty', idleMs: 0 }),
    ]);
    const page = await open();
    await waitText(page, '#count', '2 sessions');
    await card(page, 'proj-chat').locator('[data-action="view"]').click();
    assert.equal(await page.isVisible('#drawer'), true);
    assert.equal(await page.isVisible('#drawer-overlay'), true);
    assert.equal(await page.textContent('#drawer-title'), 'Drawer demo', 'titled with the label');
    assert.equal(await page.textContent('#drawer-eyebrow'), 'Conversation');
    await waitText(page, '#drawer-status', '2 turns · interactive');
    // A bound thread has no title or preview: it is listed as untitled, with its age, never by uuid.
    assert.equal(await page.textContent('#thread-list .thread-title'), 'Untitled thread');
    assert.match(await page.textContent('#thread-list .thread-turns'), /^2 turns · (just now|\d+s ago)$/);
    assert.equal(await page.$eval('#thread-list .thread-row', (el) => el.classList.contains('selected')), true);
    assert.deepEqual(await page.$$eval('#thread-view .turn-role', (els) => els.map((e) => e.textContent)), ['user', 'assistant']);
    assert.equal(await page.isVisible('#drawer-web'), false, 'no cse_id, no web link');

    writeTranscript(ctx, uuid, [turnRecord('user', 'second question'), turnRecord('assistant', 'Line one\nLine two')], { append: true });
    await waitText(page, '#drawer-status', '4 turns · interactive', { timeout: 8000 });
    // Texts are Markdown, where a single line feed is a line break.
    assert.equal(await page.$eval('#thread-view .turn-slot:last-child .blk-text', (el) => el.innerHTML), '<p>Line one<br>Line two</p>');
    await page.mouse.move(0, 0);
    await screenshot(page, 'manage-drawer');

    // Escape closes; the tail stops (no more thread requests).
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#drawer'), false);
    assert.equal(await page.isVisible('#drawer-overlay'), false);
    const seen = world.recordRequests(page);
    await sleep(2500);
    assert.deepEqual(seen.filter((r) => r.includes('/api/conversation')), [], 'tail stopped');
    await page.keyboard.press('Escape'); // closed: nothing happens
    assert.equal(await page.isVisible('#drawer'), false);

    // A session without threads shows the empty state and keeps polling.
    await card(page, 'proj-empty').locator('[data-action="view"]').click();
    await waitText(page, '#thread-view', 'No threads yet');
    assert.equal(await page.textContent('#drawer-status'), 'No conversation threads yet. Prompt from your phone to start one.');
    const polls = world.recordRequests(page);
    const threadPolls = () => polls.filter((r) => r === 'GET /api/conversation/threads').length;
    // Quiet, it asks less often, but it keeps asking.
    await waitFor(() => threadPolls() >= 2, { timeout: 12000, what: 'two more polls' }).catch(() => {});
    assert.ok(threadPolls() >= 2, 'keeps polling');
    await page.click('#drawer-overlay', { position: { x: 10, y: 10 } });
    assert.equal(await page.isVisible('#drawer'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
