// Helpers both pages share: escaping, requests with a time limit and the
// daemon's reason, toasts, tooltips, spoken turns, activity words, the
// web-app link rule and the colour theme. Loaded before the page's own
// script; everything hangs off `window.VordaKit`.
'use strict';
(function (global) {
  const TOAST_MS = 3500;
  // A touch held this long shows an element's tooltip instead of clicking it.
  const LONG_PRESS_MS = 500;
  const TOOLTIP_DELAY_MS = 500;
  // How much of a newly arrived turn is read out.
  const SPOKEN_TURN_CHARS = 300;
  // A request the daemon has not answered by then has failed: a page that
  // waits forever shows nothing at all.
  const REQUEST_TIMEOUT_MS = 20000;
  const WEB_APP_BASE = 'https://claude.ai';
  const THEME_KEY = 'vorda-rc.theme';

  // Everything that came from the server goes through here before it
  // touches markup; attribute values also need the backtick escaped.
  function esc(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/`/g, '&#96;');
  }

  // Validators of GET answers by path, for conditional requests.
  const validators = new Map();

  // JSON request to the daemon, relative to the page. A failure throws an
  // Error whose message is the daemon's reason ({"error": …}) when it gave
  // one, else the status; `status`, `statusText` and `reason` are set on it.
  // `conditional`: send the last ETag of this path and answer
  // {unchanged: true} on a 304, so a poll of an unchanged answer costs the
  // page nothing.
  async function request(path, body, { timeoutMs = REQUEST_TIMEOUT_MS, conditional = false } = {}) {
    const url = path.replace(/^\//, '');
    const init = { method: body === undefined ? 'GET' : 'POST', headers: { 'Content-Type': 'application/json' } };
    if (body !== undefined) init.body = JSON.stringify(body);
    const held = conditional && validators.get(url);
    if (conditional) {
      // The page keeps the validator itself; the browser's cache would
      // answer the 304 with the old body and hide that nothing changed.
      init.cache = 'no-store';
      if (held) init.headers['If-None-Match'] = held.tag;
    }
    const abort = new AbortController();
    init.signal = abort.signal;
    const timer = setTimeout(() => abort.abort(), timeoutMs);
    let r, text;
    try {
      r = await fetch(url, init);
      text = await r.text();
    } catch (e) {
      const err = new Error(abort.signal.aborted ? 'no answer within ' + Math.round(timeoutMs / 1000) + ' s' : 'daemon unreachable');
      err.status = 0;
      err.statusText = '';
      err.reason = '';
      throw err;
    } finally {
      clearTimeout(timer);
    }
    if (r.status === 304 && held) return { unchanged: true, data: held.data };
    if (!r.ok) {
      let reason = '';
      try { reason = String(JSON.parse(text).error || ''); } catch (_) { reason = ''; }
      const err = new Error(reason || (r.status + ' ' + r.statusText));
      err.status = r.status;
      err.statusText = r.statusText;
      err.reason = reason;
      throw err;
    }
    let data = {};
    try { data = text ? JSON.parse(text) : {}; } catch (_) { data = {}; }
    if (conditional) {
      const tag = r.headers.get('ETag');
      if (tag) validators.set(url, { tag, data }); else validators.delete(url);
      return { unchanged: false, data };
    }
    return data;
  }

  // One toast per page: a new one replaces the last.
  let toastTimer = 0;
  function toast(message, isError) {
    const el = document.getElementById('toast');
    if (!el) return;
    el.textContent = message;
    el.classList.toggle('error', !!isError);
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.hidden = true; }, TOAST_MS);
  }

  // Writes only real changes, so a polled value that stayed the same is
  // never handed to assistive technology as news, nor laid out again.
  function setText(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }
  function setHtml(el, html) {
    if (el && el.innerHTML !== html) { el.innerHTML = html; return true; }
    return false;
  }

  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

  // The assistant web app's page of a conversation from its bridge id.
  function webAppUrlFor(cseId) {
    return WEB_APP_BASE + '/code/' + String(cseId).replace(/^cse_/, 'session_');
  }

  function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) {
      return navigator.clipboard.writeText(text).catch(() => legacyCopy(text));
    }
    return Promise.resolve(legacyCopy(text));
  }
  function legacyCopy(text) {
    const ta = document.createElement('textarea');
    ta.value = text; ta.setAttribute('readonly', ''); ta.style.position = 'fixed'; ta.style.opacity = '0';
    document.body.appendChild(ta); ta.select();
    try { document.execCommand('copy'); } catch (_) { /* nothing more to try */ }
    ta.remove();
  }

  // ---- activity ----

  // A span of time in one short unit: "12s", "4m", "3h", "2d".
  function shortDuration(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    if (s < 60) return s + 's';
    const m = Math.floor(s / 60);
    if (m < 60) return m + 'm';
    const h = Math.floor(m / 60);
    if (h < 48) return h + 'h';
    return Math.floor(h / 24) + 'd';
  }
  const ACTIVITY_NAMES = { working: 'working', needs_you: 'needs you', waiting: 'waiting', ended: 'ended', unknown: 'unknown' };
  // A session's activity as words with how long it has lasted:
  // "needs you · 4m", "working · 12s"; the bare state when the daemon
  // does not know since when.
  function activityWords(state, sinceMs, nowMs) {
    const name = ACTIVITY_NAMES[state] || 'unknown';
    if (!Number.isFinite(sinceMs) || state === 'unknown' || state === 'ended') return name;
    return name + ' · ' + shortDuration(nowMs - sinceMs);
  }
  // The activity object of a session answer, with absent parts filled in.
  function activityOf(s) {
    const a = s && s.activity && typeof s.activity === 'object' ? s.activity : {};
    const state = Object.prototype.hasOwnProperty.call(ACTIVITY_NAMES, a.state) ? a.state : 'unknown';
    const detail = typeof a.detail === 'string' ? a.detail : '';
    const since = typeof a.since === 'string' ? Date.parse(a.since) : NaN;
    return { state, detail, since };
  }

  // A new turn as one line to read out: who, then the start of its text
  // and the tools it used. Tool results and sub-agent turns are not news
  // of their own. `userWord` names the user ("user" in the drawer, "You"
  // on the chat page).
  function spokenTurn(t, { userWord = 'user' } = {}) {
    if (!t || typeof t !== 'object' || t.kind === 'tool_result' || t.sidechain) return '';
    const who = t.role === 'assistant' ? 'Claude' : t.role === 'user' ? userWord : String(t.role || 'note');
    const parts = [];
    for (const b of Array.isArray(t.blocks) ? t.blocks : []) {
      if (!b || typeof b !== 'object') continue;
      if (b.kind === 'text' && typeof b.text === 'string' && b.text.trim()) parts.push(b.text.replace(/\s+/g, ' ').trim());
      else if (b.kind === 'tool_use' && b.name) parts.push('used ' + b.name);
    }
    if (!parts.length) return '';
    let text = parts.join(' · ');
    if (text.length > SPOKEN_TURN_CHARS) text = text.slice(0, SPOKEN_TURN_CHARS) + '…';
    return who + ': ' + text;
  }

  // "5m ago", or a date for anything older than a day.
  function whenText(iso, nowMs) {
    const t = Date.parse(iso);
    if (!Number.isFinite(t)) return '';
    const ago = nowMs - t;
    if (ago < 60000) return 'just now';
    if (ago < 24 * 3600 * 1000) return shortDuration(ago) + ' ago';
    return new Date(t).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  }

  // ---- tooltips ----
  // A tooltip follows the mouse after a 500 ms rest. Keyboard focus shows
  // it beside the focused element, a tap shows it for elements that do
  // nothing else when tapped, and a long press shows it for controls
  // (without activating them). The focused element is described by it.
  function installTooltips(tip) {
    const INTERACTIVE = 'a[href], button, input, textarea, select, summary, [role="button"]';
    let target = null, timer = 0, shown = false, px = 0, py = 0;
    let anchored = false;       // placed beside its element, not at the pointer
    let pointerKind = 'mouse';  // of the last press
    let pressTimer = 0, swallowClick = false;
    // Whether the last input was a press rather than a key: a text field
    // matches :focus-visible even when clicked into, and its tip is for
    // those who reach it by keyboard.
    let pressed = false;
    document.addEventListener('keydown', () => { pressed = false; }, true);

    function placeAtPointer() {
      const pad = 8;
      tip.style.left = '0px'; tip.style.top = '0px';
      const w = tip.offsetWidth, h = tip.offsetHeight;
      let x = px + 14, y = py + 14;
      if (x + w > window.innerWidth - pad) x = px - 14 - w;
      if (y + h > window.innerHeight - pad) y = py - 14 - h;
      tip.style.left = Math.max(pad, x) + 'px';
      tip.style.top = Math.max(pad, y) + 'px';
    }
    function placeAtElement(el) {
      const pad = 8, gap = 6;
      tip.style.left = '0px'; tip.style.top = '0px';
      const r = el.getBoundingClientRect();
      const w = tip.offsetWidth, h = tip.offsetHeight;
      let x = r.left, y = r.bottom + gap;
      if (x + w > window.innerWidth - pad) x = window.innerWidth - pad - w;
      if (y + h > window.innerHeight - pad) y = r.top - gap - h;
      tip.style.left = Math.max(pad, x) + 'px';
      tip.style.top = Math.max(pad, y) + 'px';
    }
    function reveal(el, besideElement) {
      target = el; anchored = besideElement; shown = true;
      tip.textContent = el.getAttribute('data-tip');
      if (besideElement) placeAtElement(el); else placeAtPointer();
      tip.classList.add('show');
      if (!el.hasAttribute('aria-describedby')) el.setAttribute('aria-describedby', tip.id);
    }
    function hide() {
      clearTimeout(timer); clearTimeout(pressTimer);
      if (target && target.getAttribute('aria-describedby') === tip.id) target.removeAttribute('aria-describedby');
      shown = false; target = null; anchored = false;
      tip.classList.remove('show');
    }
    const tipHolder = (node) => (node && node.closest ? node.closest('[data-tip]') : null);
    // Tapping a link or button acts; tapping anything else can explain.
    const actsOnTap = (el) => el.matches(INTERACTIVE) || !!el.closest(INTERACTIVE);

    document.addEventListener('mouseover', (e) => {
      const el = tipHolder(e.target);
      if (el === target) return;
      hide();
      if (!el) return;
      target = el; px = e.clientX; py = e.clientY;
      timer = setTimeout(() => {
        if (!target || !document.contains(target)) return;
        reveal(target, false);
      }, TOOLTIP_DELAY_MS);
    });
    document.addEventListener('mousemove', (e) => {
      px = e.clientX; py = e.clientY;
      if (shown && !anchored) placeAtPointer();
    }, { passive: true });
    document.addEventListener('mouseout', (e) => {
      if (!target || anchored) return;
      if (!e.relatedTarget || !target.contains(e.relatedTarget)) {
        if (tipHolder(e.relatedTarget) !== target) hide();
      }
    });

    document.addEventListener('focusin', (e) => {
      const el = e.target;
      if (!el.matches || !el.matches('[data-tip]')) { if (anchored) hide(); return; }
      if (!el.matches(':focus-visible') || (pressed && el.matches('input, textarea'))) return;
      hide();
      reveal(el, true);
    });
    document.addEventListener('focusout', (e) => {
      if (anchored && e.target === target) hide();
    });
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && shown) hide();
    });
    // The page scrolls a focused element into view after focus moves.
    document.addEventListener('scroll', () => {
      if (shown && anchored && target) placeAtElement(target);
    }, { capture: true, passive: true });

    document.addEventListener('pointerdown', (e) => {
      pointerKind = e.pointerType || 'mouse';
      pressed = true;
      clearTimeout(pressTimer);
      swallowClick = false;
      if (pointerKind !== 'touch') { if (!anchored) hide(); return; }
      const el = tipHolder(e.target);
      if (!el || !actsOnTap(el)) return;
      pressTimer = setTimeout(() => {
        swallowClick = true;
        hide();
        reveal(el, true);
      }, LONG_PRESS_MS);
    }, true);
    const endPress = () => clearTimeout(pressTimer);
    document.addEventListener('pointerup', endPress, true);
    document.addEventListener('pointercancel', endPress, true);
    document.addEventListener('contextmenu', (e) => { if (swallowClick) e.preventDefault(); }, true);
    document.addEventListener('click', (e) => {
      if (swallowClick) {
        // The long press was for reading the tooltip, not for acting.
        swallowClick = false;
        e.preventDefault();
        e.stopPropagation();
        return;
      }
      const el = tipHolder(e.target);
      if (pointerKind === 'touch' && el && !actsOnTap(el)) {
        const again = el === target && shown;
        hide();
        if (!again) reveal(el, true);
        return;
      }
      hide();
    }, true);

    return {
      // A redraw may have removed the element the tooltip explains.
      dropIfGone() { if (target && !document.contains(target)) hide(); },
    };
  }

  // ---- colour theme ----
  // "auto" follows the system's prefers-color-scheme; "light" and "dark"
  // are the user's choice, kept per browser. The stylesheet reads the
  // `data-theme` attribute of <html>.
  const THEMES = ['auto', 'light', 'dark'];
  function storedTheme() {
    try {
      const v = localStorage.getItem(THEME_KEY);
      return THEMES.includes(v) ? v : 'auto';
    } catch (_) { return 'auto'; }
  }
  function applyTheme(choice) {
    const root = document.documentElement;
    if (choice === 'light' || choice === 'dark') root.setAttribute('data-theme', choice);
    else root.removeAttribute('data-theme');
  }
  function setTheme(choice) {
    const v = THEMES.includes(choice) ? choice : 'auto';
    try {
      if (v === 'auto') localStorage.removeItem(THEME_KEY); else localStorage.setItem(THEME_KEY, v);
    } catch (_) { /* storage refused: the choice lasts for this page */ }
    applyTheme(v);
    return v;
  }
  // The theme in force now, whatever chose it.
  function effectiveTheme() {
    const set = document.documentElement.getAttribute('data-theme');
    if (set === 'light' || set === 'dark') return set;
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
  }
  // Applied as soon as this script runs, before the page is first drawn.
  applyTheme(storedTheme());

  // A button that goes round auto → light → dark.
  function bindThemeButton(btn) {
    const WORDS = { auto: 'Theme: follows the system', light: 'Theme: light', dark: 'Theme: dark' };
    function show(choice) {
      btn.setAttribute('aria-label', WORDS[choice]);
      btn.setAttribute('data-tip', WORDS[choice] + '. Click to change; kept in this browser.');
      btn.dataset.theme = choice;
    }
    show(storedTheme());
    btn.addEventListener('click', () => {
      const next = THEMES[(THEMES.indexOf(storedTheme()) + 1) % THEMES.length];
      show(setTheme(next));
    });
  }

  // ---- polling ----
  // Calls `run` (async, answers true when something changed) at `fastMs`,
  // stretching the pause by half each time nothing changed up to `slowMs`,
  // and to `hiddenMs` while the tab is hidden (0: not at all). `poke()`
  // runs it now and returns to the fast pace.
  function poller(run, { fastMs, slowMs, hiddenMs = 0 }) {
    let timer = 0, pause = fastMs, stopped = true, running = false, again = false;
    function schedule() {
      clearTimeout(timer);
      if (stopped) return;
      const wait = document.hidden ? hiddenMs : pause;
      if (document.hidden && !hiddenMs) return;
      timer = setTimeout(tick, wait);
    }
    async function tick() {
      // A poke during a run runs once more after it, so an action's
      // result is never lost to an answer read before it.
      if (running) { again = true; return; }
      running = true;
      let changed = true;
      try { changed = await run(); } catch (_) { changed = false; }
      running = false;
      pause = changed ? fastMs : Math.min(slowMs, Math.round(pause * 1.5));
      if (again) { again = false; pause = fastMs; tick(); return; }
      schedule();
    }
    document.addEventListener('visibilitychange', () => {
      if (stopped) return;
      if (!document.hidden) { pause = fastMs; tick(); } else schedule();
    });
    return {
      start() { stopped = false; pause = fastMs; schedule(); },
      stop() { stopped = true; clearTimeout(timer); },
      poke() { pause = fastMs; clearTimeout(timer); return tick(); },
    };
  }

  global.VordaKit = {
    esc, request, toast, setText, setHtml, plural, webAppUrlFor, copyText,
    shortDuration, activityWords, activityOf, spokenTurn, whenText, installTooltips,
    storedTheme, setTheme, effectiveTheme, bindThemeButton, poller,
  };
})(window);
