// The chat page in a real browser against the real daemon and the
// interactive `claude` stand-in.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { runCliAsync } from '../integration/harness.mjs';
import {
  startWorld, screenshot, sessionRecord, writeSessions, startIdleTmux, startChatSession, writeTranscript,
  turnRecord, jpegSize, sleep, waitFor,
} from './support.mjs';
import { waitText, expectToast, expectToastMatching } from './page_helpers.mjs';

const XSS = '<img src=x onerror=alert(1)>';

// Builds an image in the page and pastes it into the composer; returns the
// Base64 of the pasted bytes.
async function pasteImage(page, width, height, type) {
  return page.evaluate(async ([w, h, t]) => {
    const canvas = document.createElement('canvas');
    canvas.width = w; canvas.height = h;
    const g = canvas.getContext('2d');
    const grad = g.createLinearGradient(0, 0, w, h);
    grad.addColorStop(0, '#00b8b0'); grad.addColorStop(1, '#8c6bf7');
    g.fillStyle = grad; g.fillRect(0, 0, w, h);
    g.fillStyle = '#fff'; g.font = `${Math.round(h / 6)}px sans-serif`; g.fillText(`${w}x${h}`, w / 10, h / 2);
    const blob = await new Promise((r) => canvas.toBlob(r, t, 0.9));
    const file = new File([blob], 'pasted', { type: t });
    const dt = new DataTransfer();
    dt.items.add(file);
    document.getElementById('composer').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  }, [width, height, type]);
}

// Holds /api/inject requests until release() is called; records bodies.
async function holdInject(page) {
  const bodies = [];
  let release;
  const gate = new Promise((r) => { release = r; });
  await page.route('**/api/inject', async (route) => {
    bodies.push(route.request().postDataJSON());
    await gate;
    await route.continue();
  });
  // Released requests (and later ones) pass straight through.
  return { bodies, release: async () => { release(); } };
}

function injectBodies(page) {
  const bodies = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/inject')) bodies.push(r.postDataJSON()); });
  return bodies;
}

describe('chat page', () => {
  let world;
  let chat;
  const uploaded = [];
  const chatUrl = (name) => `${world.base}/chat?session=${encodeURIComponent(name)}`;

  before(async () => {
    world = await startWorld({ viewport: { width: 1000, height: 720 } });
    chat = await startChatSession(world.ctx, { tmux_name: 'proj-chat', label: 'Chat demo' });
    startIdleTmux(world.ctx, 'proj-long');
    const long = [];
    for (let i = 0; i < 30; i++) long.push(turnRecord(i % 2 ? 'assistant' : 'user', `turn ${i}\n${'text '.repeat(20)}`));
    long.push(turnRecord('assistant', `${XSS} <b>bold?</b> & done`));
    writeTranscript(world.ctx, 'long-thread', long);
    writeSessions(world.ctx, [
      chat.record,
      sessionRecord({ tmux_name: 'proj-long', label: XSS, mode: 'interactive', transcript_uuid: 'long-thread' }),
    ]);
  });
  after(async () => {
    for (const f of uploaded) fs.rmSync(f, { force: true });
    if (world) await world.close();
  });

  it('without ?session= shows the missing-parameter message and makes no requests', async () => {
    const page = await world.page();
    const requests = world.recordRequests(page);
    await page.goto(world.base + '/chat');
    await waitText(page, '#feed', 'Missing ?session=<tmux_name> query parameter.');
    assert.equal(await page.$eval('#feed code', (el) => el.textContent), '?session=<tmux_name>');
    await sleep(3500);
    assert.deepEqual(requests, []);
    assert.equal(await page.title(), 'Vorda RC chat');
    await page.close();
  });

  it('shows the session header and the conversation', async () => {
    const page = await world.page();
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#head-label', 'Chat demo');
    assert.equal(await page.textContent('#head-tmux'), 'proj-chat');
    assert.equal(await page.textContent('#hint-tmux'), 'proj-chat');
    assert.equal(await page.textContent('#alive-text'), 'alive');
    assert.equal(await page.title(), 'RC · Chat demo');
    await waitText(page, '#feed', 'Ready');
    assert.deepEqual(await page.$$eval('#feed .turn-role', (els) => els.map((e) => e.textContent)), ['user', 'assistant']);
    assert.match(await page.textContent('#feed .turn .blk-text'), /^Topic of this thread: demo/);
    assert.notEqual(await page.textContent('#last-turn'), '—');
    assert.equal(await page.textContent('#pill'), 'live');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('sends optimistically, refuses a second send in flight, and the reply replaces the thinking row', async () => {
    const page = await world.page();
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#feed', 'Ready');

    // Shift+Enter is a line break, an empty composer is not sent.
    await page.click('#composer');
    await page.keyboard.type('line one');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('line two');
    assert.equal(await page.inputValue('#composer'), 'line one\nline two');
    await page.fill('#composer', '   ');
    const held = await holdInject(page);
    await page.press('#composer', 'Enter');
    await expectToast(page, 'empty');
    assert.equal(held.bodies.length, 0);

    await page.fill('#composer', 'first question');
    await page.press('#composer', 'Enter');
    await page.waitForSelector('#feed .turn.pending');
    assert.equal(await page.textContent('#feed .turn.pending .blk-text'), 'first question');
    assert.match(await page.textContent('#feed .turn.pending .turn-time'), / · sending$/);
    assert.equal(await page.isVisible('#feed .thinking-row'), true);
    assert.equal(await page.textContent('#feed .thinking-row'), 'Claude is thinking…');
    assert.equal(await page.textContent('#pill'), 'thinking');
    assert.equal(await page.$eval('#pill', (el) => getComputedStyle(el).color), 'rgb(111, 168, 255)');
    assert.equal(await page.$eval('#send', (b) => b.disabled), true);
    assert.equal(await page.inputValue('#composer'), '');
    assert.equal(await page.$eval('#feed .turn.pending .blk-text', (el) => getComputedStyle(el).borderLeftStyle), 'dashed');
    await page.mouse.move(0, 0);
    await page.$eval('#toast', (el) => { el.hidden = true; }); // the earlier "empty" toast would cover the header
    await screenshot(page, 'chat-pending');

    // A second Enter while the first is in flight sends nothing.
    await page.fill('#composer', 'second');
    await page.press('#composer', 'Enter');
    await expectToast(page, 'still sending previous message — wait or refresh tab', { error: true });
    assert.equal(await page.inputValue('#composer'), 'second');
    assert.deepEqual(held.bodies, [{ tmux_name: 'proj-chat', text: 'first question' }]);

    await held.release();
    await waitText(page, '#feed', 'Echo: first question', { timeout: 15000 });
    await page.waitForFunction(() => !document.querySelector('#feed .turn.pending') && !document.querySelector('#feed .thinking-row'));
    assert.equal(await page.textContent('#pill'), 'live');
    assert.equal(await page.$eval('#send', (b) => b.disabled), false);
    assert.equal((await page.$$('#feed .turn')).length, 4);
    await screenshot(page, 'chat-conversation');
    await page.fill('#composer', '');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('drops the bubble, reports a failed send and gives the text back', async () => {
    const page = await world.page();
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#feed', 'Ready');
    await page.route('**/api/inject', (route) => route.fulfill({ status: 500, json: { error: 'boom' } }));
    await page.fill('#composer', 'doomed');
    await page.click('#send');
    await expectToast(page, 'send failed: 500 Internal Server Error: boom — your prompt is back in the box', { error: true });
    await page.waitForFunction(() => !document.querySelector('#feed .turn.pending') && !document.querySelector('#feed .thinking-row'));
    assert.equal(await page.$eval('#send', (b) => b.disabled), false);
    assert.equal(await page.textContent('#pill'), 'live');
    assert.equal(await page.inputValue('#composer'), 'doomed', 'the text is restored');
    await page.close();
  });

  it('uploads pasted images (resized above 1000 px) and mentions them only at send time', async () => {
    const page = await world.page();
    const uploads = [];
    page.on('request', (r) => { if (r.url().endsWith('/api/upload')) uploads.push(r.postDataJSON()); });
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#feed', 'Ready');

    await pasteImage(page, 3000, 1500, 'image/png');
    await expectToast(page, 'attached · resized 3000×1500 → 1000×500', { timeout: 15000 });
    assert.equal(uploads.length, 1);
    assert.equal(uploads[0].ext, 'jpg');
    assert.deepEqual(jpegSize(Buffer.from(uploads[0].data_b64, 'base64')), { width: 1000, height: 500 });

    const pastedPng = await pasteImage(page, 800, 600, 'image/png');
    const toast = await expectToastMatching(page, /^attached 800×600 · \d+ KB$/);
    assert.equal(uploads[1].ext, 'png');
    assert.equal(uploads[1].data_b64, pastedPng, 'uploaded unchanged');
    const kb = Math.round(Buffer.from(pastedPng, 'base64').length / 1024);
    assert.equal(toast, `attached 800×600 · ${kb} KB`);

    assert.deepEqual(await page.$$eval('#strip .tile-cap', (els) => els.map((e) => e.textContent)), ['1000×500', '800×600']);
    assert.equal(await page.inputValue('#composer'), '', 'no @path in the composer');
    const tile = await page.$eval('#strip .tile', (el) => ({ w: el.offsetWidth, h: el.offsetHeight }));
    assert.deepEqual(tile, { w: 88, h: 88 });

    // Zoom view opens on a click and closes with Escape.
    await page.click('#strip .tile:first-child img');
    assert.equal(await page.isVisible('#zoom'), true);
    assert.match(await page.textContent('#zoom-cap'), /^1000×500 · \d+ KB · click anywhere or press Esc to close$/);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#zoom'), false);

    // Two attachments and a text: references first, paths hidden from the bubble.
    const held = await holdInject(page);
    await page.fill('#composer', 'look');
    await page.press('#composer', 'Enter');
    await page.waitForSelector('#feed .turn.pending');
    assert.equal(await page.textContent('#feed .turn.pending .blk-text'), 'look (2 images attached)');
    assert.equal(await page.$$eval('#strip .tile', (els) => els.length), 0);
    const sent = held.bodies[0].text;
    const m = sent.match(/^@(\S+) @(\S+) look$/);
    assert.ok(m, `sent text ${sent}`);
    for (const p of [m[1], m[2]]) {
      assert.match(p, /^\/tmp\/vorda-rc-uploads-\d+(?:-\w{6})?\/\d+-[0-9a-z]{12}\.(jpg|png)$/);
      assert.ok(fs.existsSync(p), `${p} stored`);
      uploaded.push(p);
    }
    assert.deepEqual(jpegSize(fs.readFileSync(m[1])), { width: 1000, height: 500 });
    assert.ok(m[2].endsWith('.png'));
    await held.release();
    await waitText(page, '#feed', 'Echo: @', { timeout: 15000 });

    // An attachment alone is sent as its reference; × removes a tile.
    await pasteImage(page, 120, 80, 'image/png');
    await expectToastMatching(page, /^attached 120×80 · \d+ KB$/);
    await pasteImage(page, 50, 50, 'image/jpeg');
    await expectToastMatching(page, /^attached 50×50 · \d+ KB$/);
    assert.equal(uploads[3].ext, 'jpg', 'image/jpeg gives jpg');
    await page.click('#strip .tile:nth-child(2) .tile-remove');
    assert.equal(await page.$$eval('#strip .tile', (els) => els.length), 1);
    const held2 = await holdInject(page);
    await page.press('#composer', 'Enter');
    await page.waitForSelector('#feed .turn.pending');
    assert.equal(await page.textContent('#feed .turn.pending .blk-text'), '(image attachment) (1 image attached)');
    assert.match(held2.bodies[0].text, /^@\/tmp\/vorda-rc-uploads-\d+(?:-\w{6})?\/\S+\.png$/);
    uploaded.push(held2.bodies[0].text.slice(1));
    await held2.release();
    await page.waitForFunction(() => !document.querySelector('#feed .turn.pending'), null, { timeout: 15000 });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('consumes a text queued with `vorda-rc input` on the next tick, replacing the composer', async () => {
    const page = await world.page();
    const bodies = injectBodies(page);
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#feed', 'Ready');
    await page.fill('#composer', 'half-typed draft');
    const r = await runCliAsync(world.ctx, ['input', 'proj-chat', 'queued hello', '--port', String(world.daemon.port)]);
    assert.equal(r.status, 0, r.stdout + r.stderr);
    await waitText(page, '#feed', 'Echo: queued hello', { timeout: 15000 });
    assert.deepEqual(bodies, [{ tmux_name: 'proj-chat', text: 'queued hello' }]);
    assert.equal(await page.inputValue('#composer'), '');
    const log = world.daemon.out.stderr;
    assert.ok(log.includes('[tab-log] {"attachments":0,"sending":false,"stage":"consume","text":"queued hello"}'), log);
    assert.ok(log.includes('[tab-log] {"awaitingAssistant":true,"pendingSendText":"queued hello","sending":true,"stage":"after-sendComposer"}'), log);
    await page.close();
  });

  it('polls less and less while nothing changes, and at once again when the reader types', async () => {
    const page = await world.page();
    const requests = world.recordRequests(page);
    await page.goto(chatUrl('proj-long'));
    await waitText(page, '#feed', 'turn 29');
    // The pause grows from 3 s by half each quiet poll, up to 12 s: after
    // 30 s the page polls about every 12 s (four requests a poll). At the
    // first pace, 20 s would bring about 27 requests.
    await sleep(30000);
    const before = requests.length;
    await sleep(20000);
    const quiet = requests.length - before;
    assert.ok(quiet >= 4 && quiet <= 12, `requests in 20 quiet seconds: ${quiet}`);
    const woken = requests.length;
    await page.focus('#composer');
    await waitFor(() => requests.length - woken >= 3, { timeout: 2000, what: 'a poll as the composer takes focus' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('notifies and counts in the title when the answer arrives in a hidden tab', async () => {
    const page = await world.page();
    await page.addInitScript(() => {
      window.__hidden = false;
      Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.__hidden });
      Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
      window.__notes = [];
      window.__permissionAsked = 0;
      window.__permission = 'default';
      window.Notification = class {
        constructor(title, opts) { window.__notes.push({ title, body: opts && opts.body }); }
        static get permission() { return window.__permission; }
        static requestPermission() { window.__permissionAsked += 1; window.__permission = 'granted'; return Promise.resolve('granted'); }
        close() {}
      };
    });
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#feed', 'Ready');
    await page.waitForFunction(() => document.title === 'RC · Chat demo');
    await page.fill('#composer', 'while away');
    await page.press('#composer', 'Enter');
    await page.evaluate(() => { window.__hidden = true; document.dispatchEvent(new Event('visibilitychange')); });
    await page.waitForFunction(() => document.title === '(1) RC · Chat demo', null, { timeout: 15000 });
    const notes = await page.evaluate(() => window.__notes);
    assert.deepEqual(notes, [{ title: 'RC · Chat demo', body: 'Echo: while away' }]);
    assert.equal(await page.evaluate(() => window.__permissionAsked), 1);
    await page.evaluate(() => { window.__hidden = false; document.dispatchEvent(new Event('visibilitychange')); });
    assert.equal(await page.title(), 'RC · Chat demo');
    await page.close();
  });

  it('keeps the reader position when a turn arrives, lights the jump dot, and renders server text as text', async () => {
    const page = await world.page();
    await page.goto(chatUrl('proj-long'));
    await waitText(page, '#feed', 'bold?');
    assert.equal(await page.textContent('#head-label'), XSS);
    assert.equal(await page.title(), `RC · ${XSS}`);
    assert.equal(await page.$eval('#feed .turn-slot:last-child .blk-text', (el) => el.textContent), `${XSS} <b>bold?</b> & done`);
    assert.equal(await page.$$eval('#feed img, #feed b', (els) => els.length), 0);
    const jumpOpacity = () => page.$eval('#jump', (el) => getComputedStyle(el).opacity);
    await sleep(300);
    assert.equal(await jumpOpacity(), '0', 'hidden at the bottom');

    await page.$eval('#feed', (el) => { el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); });
    await page.waitForFunction(() => getComputedStyle(document.getElementById('jump')).opacity === '1');
    assert.equal(await page.isVisible('#jump .jump-dot'), false, 'no dot before new turns');
    writeTranscript(world.ctx, 'long-thread', [turnRecord('user', 'a newer turn')], { append: true });
    await page.waitForFunction(() => document.getElementById('jump').classList.contains('has-new'), null, { timeout: 8000 });
    assert.equal(await page.isVisible('#jump .jump-dot'), true);
    assert.equal(await page.$eval('#feed', (el) => el.scrollTop), 0, 'position kept');
    await screenshot(page, 'chat-jump-to-latest');

    await page.click('#feed');
    await page.keyboard.press('End');
    await page.waitForFunction(() => !document.body.classList.contains('not-at-bottom'), null, { timeout: 3000 });
    assert.equal(await page.$eval('#jump', (el) => el.classList.contains('has-new')), false, 'dot out at the bottom');
    await sleep(500);
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('shows a session that is not in the list as not found', async () => {
    const page = await world.page();
    await page.goto(chatUrl('proj-nosuch'));
    await waitText(page, '#head-label', 'session not found');
    assert.equal(await page.textContent('#alive-text'), 'not found');
    assert.equal(await page.textContent('#head-tmux'), 'proj-nosuch');
    await page.close();
  });

  it('gives up on a hung request after 15 s and re-enables Send', async () => {
    const page = await world.page();
    await page.goto(chatUrl('proj-chat'));
    await waitText(page, '#feed', 'Ready');
    await page.route('**/api/inject', () => { /* never answered */ });
    await page.fill('#composer', 'into the void');
    await page.press('#composer', 'Enter');
    await sleep(12000);
    assert.equal(await page.$eval('#send', (b) => b.disabled), true, 'still waiting before the time-out');
    await expectToastMatching(page, /^send failed: /, { error: true, timeout: 8000 });
    assert.equal(await page.$eval('#send', (b) => b.disabled), false);
    assert.equal(await page.$$eval('#feed .turn.pending, #feed .thinking-row', (els) => els.length), 0);
    await page.close();
  });
});
