// Driving a session from any browser or phone, against the interactive
// stand-in: the card's chat link, the terminal when the session needs the
// user and its choices as buttons, Stop, Send held while a dialog is open,
// Resume, and the phone composer. The activity the page reads is set
// through its session list (as the chat activity tests do); the pane, the
// keys and the resume are the real ones.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, startChatSession, writeTranscript, turnRecord,
  sleep, waitFor,
} from './support.mjs';
import { readJsonLines, api } from '../integration/harness.mjs';
import { waitText, expectToast, card } from './page_helpers.mjs';
import { axeViolations } from './axe.mjs';
import { buildLongConversation } from './long_conversation.mjs';

const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };
const NAME = 'proj-drive';
const LONG = 'proj-long';
const LONG_UUID = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const ENDED = 'proj-ended';
const ENDED_UUID = '5e4d3c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c';

describe('driving a session from the pages', () => {
  let world;
  let ctx;
  let records;
  let endedDir;
  const keyLog = () => readJsonLines(path.join(ctx.home, 'claude-standin-keys.log')).map((e) => e.key);
  const standinLog = () => readJsonLines(path.join(ctx.home, 'claude-standin.log'));
  const prompts = () => standinLog().filter((e) => e.event === 'prompt').map((e) => e.text);
  const capture = (name) => ctx.tmux('capture-pane', '-p', '-t', `=${name}:`).stdout ?? '';

  before(async () => {
    world = await startWorld({ viewport: DESKTOP });
    ctx = world.ctx;
    // No workspace: the chat pages must not need it.
    ctx.removeBin('vorda-cli');
    const chat = await startChatSession(ctx, { tmux_name: NAME, label: 'Drive demo' });
    buildLongConversation(LONG_UUID).write(ctx);
    startIdleTmux(ctx, LONG);
    endedDir = path.join(ctx.root, 'ended project');
    fs.mkdirSync(endedDir);
    writeTranscript(ctx, ENDED_UUID, [turnRecord('user', 'Carry on with the parser'), turnRecord('assistant', 'Parser half done')]);
    records = [
      chat.record,
      sessionRecord({ tmux_name: LONG, label: 'Long one', mode: 'interactive', transcript_uuid: LONG_UUID }),
      { ...sessionRecord({ tmux_name: ENDED, label: 'Ended chat', mode: 'interactive', transcript_uuid: ENDED_UUID }), cwd: endedDir },
      sessionRecord({ tmux_name: 'proj-fresh', label: 'Never bound', mode: 'interactive' }),
    ];
    writeSessions(ctx, records);
  });
  after(async () => { if (world) await world.close(); });

  // A chat page whose session list carries `control.activity` for NAME
  // when it is set (the daemon's own value otherwise).
  async function openChat(viewport, name = NAME, { touch = false } = {}) {
    const control = { activity: undefined };
    const page = await world.page();
    await page.setViewportSize(viewport);
    if (touch) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
    }
    await page.route('**/api/sessions', async (route) => {
      // A poll still on its way when the page closes has nowhere to go.
      try {
        const response = await route.fetch();
        const body = await response.json();
        if (control.activity !== undefined) {
          for (const s of body.sessions) if (s.tmux_name === name) s.activity = control.activity;
        }
        await route.fulfill({ response, json: body });
      } catch (_) { /* the page is gone */ }
    });
    page.injects = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/inject')) page.injects.push(r.postDataJSON()); });
    await page.goto(`${world.base}/chat/${name}`);
    return { page, control };
  }
  const now = () => new Date().toISOString();

  it('every card links to its chat page, which works without the workspace; pop out gives the server\'s reason', async () => {
    const page = await world.page();
    await page.goto(world.base + '/');
    for (const name of [NAME, LONG, ENDED]) {
      const link = card(page, name).locator('a[data-chat-link]');
      assert.equal(await link.textContent(), 'Open chat');
      assert.equal(await link.getAttribute('href'), `chat/${name}`);
    }
    await card(page, NAME).locator('a[data-chat-link]').click();
    await page.waitForURL(`${world.base}/chat/${NAME}`);
    await waitText(page, '#turn-list', 'Topic of this thread: demo');
    await waitText(page, '#head-label', 'Drive demo');

    // Pop out needs the workspace: the toast says why, in the server's words.
    const reason = (await api(world.base, '/api/popout', { body: { tmux_name: NAME } })).json.error;
    assert.ok(reason && !/Internal Server Error/.test(reason), reason);
    await page.goto(world.base + '/');
    await card(page, NAME).locator('details.more > summary').click();
    await card(page, NAME).locator('[data-action="popout"]').click();
    await expectToast(page, `pop out failed: ${reason}`, { error: true });

    // A new chat thread opens in a tab of its own (the thread itself is
    // the daemon's, answered here at once).
    await page.route('**/api/new_thread', (route) => route.fulfill({ json: { ok: true, tmux_name: NAME } }));
    await page.fill('#label', 'Another thread');
    const [tab] = await Promise.all([world.context.waitForEvent('page'), page.click('#btn-new-chat-tab')]);
    await tab.waitForURL(`${world.base}/chat/${NAME}`);
    await waitText(tab, '#head-label', 'Drive demo');
    await expectToast(page, 'started chat "Another thread" in a new tab');
    await tab.close();
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  for (const [size, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    it(`needs you (${size}): the terminal and its choices show, Send is held, a choice answers the question`, async () => {
      const { page, control } = await openChat(viewport);
      await waitText(page, '#turn-list', 'Topic of this thread: demo');
      assert.equal(await page.isHidden('#term'), true, 'no terminal while nothing is asked');
      const asked = () => capture(NAME).split('3. Blue').length;
      const askedBefore = asked();
      await page.fill('#composer', 'question');
      await page.click('#send');
      await waitFor(() => asked() > askedBefore, { what: 'question in the pane' });
      control.activity = { state: 'needs_you', since: now(), detail: 'Claude has a question for you', source: 'hooks' };

      await page.waitForSelector('#term:not([hidden])');
      await waitText(page, '#term-screen', 'Which colour should the button be?');
      await waitText(page, '#term-choices', '3. Blue');
      assert.deepEqual(await page.$$eval('#term-choices button', (bs) => bs.map((b) => b.textContent)), ['1. Red', '2. Green', '3. Blue']);
      // Colours from the pane, as markup the page did not have to trust.
      assert.equal(await page.$eval('#term-screen span', (el) => el.textContent), '\u276f 1. Red');
      assert.equal(await page.$eval('#term-screen span', (el) => getComputedStyle(el).fontWeight), '700');
      assert.equal(await page.getAttribute('#term-toggle', 'aria-expanded'), 'true');
      await waitText(page, '#term-note', 'Claude is waiting on the terminal');

      // The dialog is open: a prompt is not typed into it.
      const held = `please also add tests (${size})`;
      const injectsBefore = page.injects.length;
      await page.fill('#composer', held);
      await page.click('#send');
      await expectToast(page, 'not sent: answer the terminal first — your prompt is kept', { error: true });
      await waitText(page, '#term-note', 'Answer the terminal first');
      assert.equal(await page.inputValue('#composer'), held);
      assert.equal(page.injects.length, injectsBefore);
      assert.deepEqual(await axeViolations(page), []);
      await screenshot(page, `drive-needs-you-${size}`);

      // Choice 2 reaches the assistant as the key "2".
      const keysBefore = keyLog().length;
      const answered = () => capture(NAME).split('Chose: Green').length;
      const answeredBefore = answered();
      await page.click('#term-choices button:nth-child(2)');
      await waitFor(() => answered() > answeredBefore, { what: 'the answer' });
      assert.deepEqual(keyLog().slice(keysBefore), ['2']);
      assert.ok(!prompts().includes(held));
      control.activity = { state: 'waiting', since: now(), detail: null, source: 'hooks' };
      await page.waitForSelector('#term', { state: 'hidden' });
      // The held prompt goes once the dialog is answered.
      await page.click('#send');
      await waitFor(() => prompts().includes(held), { what: 'held prompt sent' });
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  it('Stop sends Escape and shows the session waiting; the terminal opens on demand', async () => {
    const { page, control } = await openChat(DESKTOP);
    const since = now();
    control.activity = { state: 'working', since, detail: 'Bash', source: 'hooks' };
    await waitText(page, '#activity-text', 'working');
    await page.click('#term-toggle');
    await page.waitForSelector('#term:not([hidden])');
    await waitText(page, '#term-screen', 'Ready');
    assert.equal(await page.isHidden('#term-note'), true);

    const keysBefore = keyLog().length;
    await page.click('#stop');
    await expectToast(page, 'stopped: Esc sent');
    await waitFor(() => keyLog().length > keysBefore, { what: 'Escape logged' });
    assert.deepEqual(keyLog().slice(keysBefore), ['Escape']);
    await waitText(page, '#activity-text', 'waiting');
    // The assistant says nothing when interrupted: the list still says
    // working, and the page keeps showing the wait for the user.
    await sleep(3500);
    assert.equal(await page.textContent('#activity-text'), 'waiting');
    assert.deepEqual(await axeViolations(page), []);
    await screenshot(page, 'drive-stopped-desktop');
    // Anything new from the assistant shows again.
    control.activity = { state: 'working', since: now(), detail: null, source: 'hooks' };
    await waitText(page, '#activity-text', 'working');
    await page.click('#term-toggle');
    await page.waitForSelector('#term', { state: 'hidden' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('an ended chat offers Resume on its card and its page; resuming starts it with its conversation', async () => {
    const page = await world.page();
    await page.goto(world.base + '/');
    await waitText(page, `article.card[data-tmux="${ENDED}"]`, 'Resume carries on its conversation');
    assert.equal(await card(page, ENDED).locator('[data-action="resume"]').count(), 1);
    assert.equal(await card(page, 'proj-fresh').locator('[data-action="resume"]').count(), 0, 'no transcript, no resume');
    assert.equal(await card(page, NAME).locator('[data-action="resume"]').count(), 0, 'running, no resume');

    const { page: chat } = await openChat(DESKTOP, ENDED);
    await waitText(chat, '#session-notice', 'Resume it to carry on this conversation');
    assert.equal(await chat.isHidden('#stop'), true);
    assert.doesNotMatch(await chat.textContent('#feed'), /Send a prompt below/);
    assert.deepEqual(await axeViolations(chat), []);
    await screenshot(chat, 'drive-ended-desktop');
    await chat.click('#resume');
    await expectToast(chat, `resumed ${ENDED}`);
    await waitText(chat, '#pill', 'live');
    await chat.waitForSelector('#session-notice', { state: 'hidden' });
    const start = await waitFor(() => standinLog().find((e) => e.event === 'start' && e.argv.includes('--resume')), { what: 'resumed start' });
    assert.deepEqual(start.argv, ['--resume', ENDED_UUID, '--permission-mode', 'bypassPermissions', '-n', 'Ended chat']);
    assert.equal(start.cwd, endedDir);
    // The card follows: running, no Resume.
    await page.waitForFunction((n) => !document.querySelector(`article.card[data-tmux="${n}"] [data-action="resume"]`), ENDED);
    assert.deepEqual([...page.errors, ...chat.errors], []);
    await chat.close();
    await page.close();
  });

  it('on a phone, return makes a new line and Send sends; nothing covers Send', async () => {
    const { page } = await openChat(PHONE, LONG, { touch: true });
    await waitText(page, '#turn-list', 'All 14 tests pass 20 times in a row');
    await page.route('**/api/inject', (route) => route.fulfill({ json: { ok: true } }));
    assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
    await page.click('#composer');
    await page.keyboard.type('line one');
    await page.keyboard.press('Enter');
    await page.keyboard.type('line two');
    assert.equal(await page.inputValue('#composer'), 'line one\nline two');
    assert.equal(page.injects.length, 0, 'return did not send');

    // Scrolled back, the "Jump to latest" pill shows, above the composer.
    await page.$eval('#feed', (el) => { el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('jump')).visibility === 'visible');
    await sleep(300);
    const [jump, send, box] = await Promise.all(['#jump', '#send', '#composer-box'].map((s) => page.$eval(s, (el) => el.getBoundingClientRect().toJSON())));
    const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    assert.equal(overlaps(jump, send), false, JSON.stringify({ jump, send }));
    assert.ok(jump.bottom <= box.top, `pill above the composer: ${JSON.stringify({ jump, box })}`);
    await screenshot(page, 'drive-phone-composer');

    await page.click('#send');
    await waitFor(() => page.injects.length === 1, { what: 'sent by the button' });
    assert.deepEqual(page.injects[0], { tmux_name: LONG, text: 'line one\nline two' });
    // Sending brings the feed to its end and the pill fades out; axe would
    // read its colours half-blended into the page, so check once it settled.
    await page.waitForFunction(() => document.getElementById('jump').getAnimations().length === 0);
    assert.deepEqual(await axeViolations(page), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
