// The management page (and the read-only attach view): session cards,
// creation, per-session actions, search over every conversation, and the
// read-only conversation drawer.
'use strict';
(function () {
  const { esc, request, toast, setText, setHtml, plural, webAppUrlFor, copyText, activityOf, activityWords,
    spokenTurn, whenText, installTooltips, bindThemeButton, poller } = window.VordaKit;
  // The session list: every 3 s while it changes, stretched to 6 s while
  // it stays the same and to 30 s while the tab is hidden. With the
  // drawer's tail (below) an idle page costs at most 20 requests a minute.
  const LIST_FAST_MS = 3000;
  const LIST_SLOW_MS = 6000;
  const LIST_HIDDEN_MS = 30000;
  // The drawer's live tail: 2 s while the conversation grows, up to 6 s
  // while it is quiet, nothing while the tab is hidden.
  const DRAWER_FAST_MS = 2000;
  const DRAWER_SLOW_MS = 6000;
  const SEARCH_LIMIT = 30;
  const attachMode = location.pathname === '/attach';
  if (attachMode) document.body.classList.add('attach');

  const $ = (id) => document.getElementById(id);
  const post = (path, body) => request(path, body);
  const tooltips = installTooltips($('vordarc-tooltip'));
  bindThemeButton($('btn-theme'));

  const POP_ICON = '<svg class="ico" viewBox="0 0 16 16" width="12" height="12" aria-hidden="true" focusable="false">' +
    '<path d="M9 2h5v5M14 2 7.5 8.5M12 9.5V13a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1h3.5" fill="none" stroke="currentColor" ' +
    'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>';
  const BRANCH_ICON = '<svg class="ico" viewBox="0 0 16 16" width="12" height="12" aria-hidden="true" focusable="false">' +
    '<circle cx="4.5" cy="3.5" r="1.7" fill="none" stroke="currentColor" stroke-width="1.4"/>' +
    '<circle cx="4.5" cy="12.5" r="1.7" fill="none" stroke="currentColor" stroke-width="1.4"/>' +
    '<circle cx="11.5" cy="5" r="1.7" fill="none" stroke="currentColor" stroke-width="1.4"/>' +
    '<path d="M4.5 5.2v5.6M11.5 6.7c0 3-7 2-7 4.1" fill="none" stroke="currentColor" stroke-width="1.4"/></svg>';

  function fmtIdle(idle) {
    const minutes = Math.max(0, Number(idle) || 0);
    if (minutes < 1) return 'just now';
    if (minutes < 60) return Math.floor(minutes) + 'm idle';
    const h = Math.floor(minutes / 60);
    if (h < 24) return h + 'h idle';
    return Math.floor(h / 24) + 'd idle';
  }

  // ---- card parts ----

  // The last words of the conversation: the daemon's plain-text preview,
  // else the latest texts it has cached.
  function latestBox(s) {
    const p = s.preview && typeof s.preview === 'object' && typeof s.preview.text === 'string' && s.preview.text !== '' ? s.preview : null;
    let role = '', text = '';
    if (p) { role = p.role === 'user' ? 'user' : 'assistant'; text = p.text; }
    else if (typeof s.latest_assistant === 'string' && s.latest_assistant !== '') { role = 'assistant'; text = s.latest_assistant; }
    else if (typeof s.latest_user === 'string' && s.latest_user !== '') { role = 'user'; text = s.latest_user; }
    if (!role) return '<div class="latest none">No turns yet.</div>';
    return '<div class="latest ' + role + '"><div class="latest-role">' + (role === 'user' ? 'user' : 'Claude') + '</div>' +
      '<div class="latest-text">' + esc(text) + '</div></div>';
  }

  // "3 files +42 −7" on the session's branch; nothing outside a git tree.
  function changesLine(s) {
    const c = s.changes;
    if (!c || typeof c !== 'object' || c.git !== true) return '';
    const where = typeof c.branch === 'string' && c.branch ? c.branch
      : (typeof c.head === 'string' && c.head ? 'detached at ' + c.head : 'detached');
    const t = c.totals && typeof c.totals === 'object' ? c.totals : {};
    const files = Number(t.files) || 0;
    const counts = files
      ? plural(files, 'file') + ' <span class="add">+' + (Number(t.added) || 0) + '</span> <span class="del">\u2212' + (Number(t.removed) || 0) + '</span>'
      : 'no changes';
    const sync = [];
    if (Number(c.ahead) > 0) sync.push(Number(c.ahead) + ' ahead');
    if (Number(c.behind) > 0) sync.push(Number(c.behind) + ' behind');
    return '<div class="changes-line">' + BRANCH_ICON + '<span class="branch mono">' + esc(where) + '</span>' +
      (sync.length ? '<span class="sync">' + esc(sync.join(', ')) + '</span>' : '') +
      '<span class="counts">' + counts + '</span></div>';
  }

  // The share of the context window in use, and the model.
  function usageLine(s) {
    const u = s.usage;
    if (!u || typeof u !== 'object') return '';
    const used = Number(u.context_tokens), window_ = Number(u.context_window);
    const model = typeof u.model === 'string' ? u.model : '';
    let html = '<div class="usage-line">';
    if (Number.isFinite(used) && window_ > 0) {
      const pct = Math.max(0, Math.min(100, Math.round(used / window_ * 100)));
      const level = used / window_ > 0.95 ? 'crit' : used / window_ > 0.8 ? 'warn' : 'ok';
      const words = pct + ' % of ' + Math.round(window_ / 1000) + 'k tokens';
      html += '<div class="ctx-meter ' + level + '" role="meter" aria-label="Context used" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + pct +
        '" aria-valuetext="' + esc(words) + '"><div class="ctx-fill" style="width:' + pct + '%"></div></div>' +
        '<span class="ctx-pct">' + pct + ' %</span>';
    }
    if (model) html += '<span class="model mono">' + esc(model) + '</span>';
    return html + '</div>';
  }

  function webAppButton(s) {
    if (s.cse_id) {
      return { url: webAppUrlFor(s.cse_id), html: '<a class="webapp-btn primary" target="_blank" rel="noopener" href="' +
        esc(webAppUrlFor(s.cse_id)) + '" data-tip="Open this thread on claude.ai in a new browser tab (when this page is hosted inside Halvane it lands in your real desktop browser).">Open on claude.ai ↗</a>' };
    }
    if (s.rc_url) {
      return { url: s.rc_url, html: '<a class="webapp-btn" target="_blank" rel="noopener" href="' + esc(s.rc_url) +
        '" data-tip="Open the landing page of this session\'s environment on claude.ai. The first prompt you type there starts the conversation; its cse_ id shows up here within about 15 seconds.">Start chat</a>' };
    }
    return { url: null, html: '<span class="webapp-btn pending" data-tip="No RC URL or conversation id captured yet. Try Refresh URL.">No URL yet</span>' };
  }

  function actionButton(action, name, text, extra, tip, cls) {
    return '<button type="button" class="btn' + (cls ? ' ' + cls : '') + '" data-action="' + action + '" data-name="' + esc(name) + '"' +
      (extra || '') + (tip ? ' data-tip="' + esc(tip) + '"' : '') + '>' + text + '</button>';
  }
  // Secondary actions live in a menu, so Tab reaches each card's main
  // actions in a few steps.
  function menuItem(action, name, text, extra, tip, cls) {
    return '<li>' + actionButton(action, name, text, extra, tip, cls) + '</li>';
  }

  // ---- activity ----
  const ACTIVITY_TIPS = {
    working: 'Claude is working: a prompt was submitted or a tool is running.',
    needs_you: 'Claude is waiting on a question or a permission prompt in this session.',
    waiting: 'Claude finished its answer; it is your turn.',
    ended: 'The Claude session has ended.',
    unknown: 'No activity known yet for this session.',
  };
  function activityBadge(s, now) {
    const a = activityOf(s);
    return '<span class="activity act-' + a.state + '" data-tip="' + esc(ACTIVITY_TIPS[a.state]) + '"' +
      (Number.isFinite(a.since) ? ' data-since="' + a.since + '"' : '') + ' data-state="' + a.state + '">' +
      esc(activityWords(a.state, a.since, now)) + '</span>';
  }
  // Why the session needs the user, or what it is doing, on the card.
  function activityDetail(s) {
    const a = activityOf(s);
    if (!a.detail || a.state === 'unknown') return '';
    return '<p class="activity-detail act-' + a.state + '">' + esc(a.detail) + '</p>';
  }
  // Sessions that need the user come first; the rest keep the daemon's order.
  function needsYouFirst(sessions) {
    const first = sessions.filter((s) => activityOf(s).state === 'needs_you');
    return first.concat(sessions.filter((s) => activityOf(s).state !== 'needs_you'));
  }
  // Durations move on between redraws: only their words are rewritten.
  function tickDurations(now) {
    for (const el of document.querySelectorAll('#sessions .activity[data-since]')) {
      setText(el, activityWords(el.dataset.state, Number(el.dataset.since), now));
    }
  }

  const ALIVE_TIP = 'tmux session is alive — reachable from the Claude phone app.';
  const DEAD_TIP = 'tmux session is not running — turn on Keep alive to have the watchdog restart it, or Kill it.';
  const IDLE_TIP = 'Idle: time since this session\'s tmux pane last grew. Idle sessions over 24h are killed by \'Kill stale\'.';

  // An interactive session is driven from its chat page; a remote-control
  // one from the phone or the web app through its RC URL.
  const interactive = (s) => s.mode === 'interactive';
  // An interactive session whose assistant ended can take up its
  // conversation again from its transcript.
  const resumable = (s) => !s.alive && interactive(s) && !!s.transcript_uuid;
  function deadNote(s) {
    if (resumable(s)) return 'Not running: its assistant has ended. <b>Resume</b> carries on its conversation; <b>Kill</b> forgets it.';
    if (s.keepalive) return 'Not running. The watchdog restarts keepalive sessions on its next tick (every 15 s).';
    return 'Not running: its tmux session has ended. <b>Keep alive</b> has the watchdog restart it; <b>Kill</b> forgets it.';
  }

  function phoneSection(s, label) {
    if (!s.alive || interactive(s)) return '';
    if (!s.rc_url) return '<div class="no-url mono">no RC URL captured yet — try Refresh URL</div>';
    return '<section class="phone-attach" aria-label="Phone attach"><div class="section-title">Phone attach</div>' +
      '<p class="caption">Scan with your phone camera to jump straight to this session in the Claude app. Already signed in on phone? It also appears under <em>Recents</em>.</p>' +
      '<div class="qr-box"><img class="qr" src="api/qr?data=' + esc(encodeURIComponent(s.rc_url)) + '" alt="QR code for ' + esc(label) + '"></div>' +
      '<a class="rc-url mono" href="' + esc(s.rc_url) + '" target="_blank" rel="noopener" data-rc-url="' + esc(s.rc_url) +
      '" data-tip="Click to copy the RC URL (Ctrl/Cmd+click opens it).">' + esc(s.rc_url) + '</a></section>';
  }

  // The main actions come first in the card, the rest in its "More" menu.
  // A card of a session that is not running leaves out what needs a live
  // pane; an interactive one leaves out what only RC sessions have.
  function actionsRow(s, name, label) {
    const alive = !!s.alive;
    let html = '<div class="actions">';
    html += '<a class="btn primary" href="chat/' + esc(encodeURIComponent(name)) + '" data-chat-link="' + esc(name) +
      '" data-tip="Open this session\'s chat page: its conversation, a prompt box, its terminal when it asks something, Stop and Resume.">Open chat</a>';
    if (resumable(s)) html += actionButton('resume', name, 'Resume', '', 'Start this session again with its conversation (claude --resume), in the directory it was started in.', 'primary');
    html += actionButton('view', name, 'View thread', '', 'Open a read-only, live-tailing view of this session\'s conversation.');
    let web = { url: null, html: '' };
    if (alive && !interactive(s)) web = webAppButton(s);
    else if (alive && s.cse_id) web = webAppButton(s);
    html += web.html;
    let menu = '';
    if (web.url) menu += menuItem('skiv', name, 'Open in skiv ↗', '', 'Open this conversation on claude.ai in a managed skiv browser window on your desktop (via vorda-desktop).');
    if (alive) menu += menuItem('popout', name, 'Pop out ' + POP_ICON, '', 'Open this session as its own Halvane webview chat tab.');
    menu += menuItem('rename', name, 'Rename', ' data-label="' + esc(label) + '"', 'Change this session\'s label. The tmux name stays the same.');
    menu += menuItem('keepalive', name, s.keepalive ? 'Drop keepalive' : 'Keep alive', ' data-keepalive="' + (s.keepalive ? 'true' : 'false') + '"',
      s.keepalive ? 'Stop the watchdog from respawning this session.' : 'Let the watchdog respawn this session if it dies (every 15s tick).');
    if (alive && !interactive(s)) menu += menuItem('attach', name, 'Refresh URL', '', 'Re-read the RC URL from this session\'s tmux pane.');
    menu += menuItem('copy', name, 'Copy name', '', 'Copy the tmux session name to the clipboard.');
    menu += menuItem('kill', name, 'Kill', '', 'Kill this tmux session and forget it.', 'danger');
    html += '<details class="more"><summary class="btn" aria-label="More actions for ' + esc(label || name) + '">More</summary>' +
      '<ul class="menu">' + menu + '</ul></details>';
    return html + '</div>';
  }

  function renderCard(s, index, now) {
    const name = s.tmux_name || '';
    const label = s.label || '';
    const alive = !!s.alive;
    const labelId = 'card-label-' + index;
    const needsYou = activityOf(s).state === 'needs_you';
    let html = '<article class="card' + (alive ? '' : ' dead') + (needsYou ? ' needs-you' : '') + '" data-tmux="' + esc(name) +
      '" data-mode="' + (interactive(s) ? 'interactive' : 'rc') + '" aria-labelledby="' + labelId + '">';
    html += '<div class="card-head"><span class="dot ' + (alive ? 'alive' : 'dead') + '" aria-hidden="true"></span>' +
      // The attach view (another machine's) carries no activity, idle time
      // or conversation text: nothing of them is drawn there.
      '<h2 class="card-label" id="' + labelId + '">' + esc(label || name) + '</h2>' + (attachMode ? '' : activityBadge(s, now)) +
      (s.keepalive ? '<span class="keepalive-tag" data-tip="Watchdog will respawn this session if it crashes (every 15s tick).">· keepalive</span>' : '') +
      '</div>';
    html += '<div class="tmux-name mono" data-tip="The exact tmux session name. This is also what the official Claude phone app displays.">' + esc(name) + '</div>';
    html += '<div class="meta" data-tip="' + esc((alive ? ALIVE_TIP : DEAD_TIP) + ' ' + IDLE_TIP) + '">' +
      '<span class="state">' + (alive ? 'alive' : 'not running') + '</span>' +
      (attachMode ? '' : ' · <span>' + esc(fmtIdle(s.idle_minutes)) + '</span>') + '</div>';
    if (!attachMode) {
      html += activityDetail(s);
      if (!alive) html += '<p class="dead-note">' + deadNote(s) + '</p>';
      html += changesLine(s) + usageLine(s);
      html += latestBox(s);
      html += actionsRow(s, name, label);
    }
    html += phoneSection(s, label);
    html += '</article>';
    return html;
  }

  function renderEmpty() {
    const hint = attachMode
      ? 'Open Vorda Workspace and run the same command in a Claude Code chat to spawn one.'
      : 'Type a label above and hit <b>New session</b>, or run <code>/vorda-rc handoff "&lt;label&gt;"</code> in a VSCode Claude Code chat.';
    return '<div class="empty"><h2>No active sessions</h2><p>' + hint + '</p></div>';
  }

  // ---- session list ----
  let lastFingerprint = '';
  // The sessions of the last answer by tmux name; the drawer reads it too.
  let known = null;
  let sessionsByName = new Map();
  // The daemon's clock minus the page's, from the last answer.
  let clockSkew = 0;

  // Tells screen readers what changed in the list: the cards themselves
  // are redrawn whole and are not a live region.
  function announceChanges(sessions) {
    const now = new Map(sessions.map((s) => [s.tmux_name, { label: s.label || s.tmux_name, alive: !!s.alive, activity: activityOf(s) }]));
    if (known) {
      const news = [];
      now.forEach((v, key) => {
        const was = known.get(key);
        if (!was) news.push('New session ' + v.label + (v.alive ? '.' : ', not running.'));
        else if (was.alive && !v.alive) news.push(v.label + ' is not running.');
        else if (!was.alive && v.alive) news.push(v.label + ' is running again.');
        if (was && was.activity.state !== v.activity.state) {
          if (v.activity.state === 'needs_you') news.push(v.label + ' needs you' + (v.activity.detail ? ': ' + v.activity.detail : '.'));
          else if (v.activity.state === 'waiting') news.push(v.label + ' finished its answer.');
          notifyIfHidden(v);
        }
      });
      known.forEach((v, key) => { if (!now.has(key)) news.push(v.label + ' was removed.'); });
      if (news.length) $('sessions-news').textContent = news.join(' ');
    }
    known = now;
  }

  // A desktop notification, only while the page is hidden and only when
  // the user allowed it. Its texts are plain text, never markup.
  function notifyIfHidden(v) {
    if (!document.hidden || !('Notification' in window) || Notification.permission !== 'granted') return;
    const state = v.activity.state;
    if (state !== 'needs_you' && state !== 'waiting') return;
    try {
      new Notification(state === 'needs_you' ? v.label + ' needs you' : v.label + ' finished its answer', {
        body: v.activity.detail || (state === 'needs_you' ? 'Claude is waiting on you in this session.' : 'It is your turn.'),
        tag: 'vorda-rc:' + v.label,
      });
    } catch (_) { /* some browsers allow notifications only from a service worker */ }
  }
  function showNotifyButton() {
    $('btn-notify').hidden = !('Notification' in window) || Notification.permission !== 'default';
  }
  $('btn-notify').addEventListener('click', async () => {
    try { await Notification.requestPermission(); } catch (_) { /* the answer is read below */ }
    showNotifyButton();
    if (Notification.permission === 'granted') toast('notifications on');
  });
  showNotifyButton();

  // Answers whether anything on the page changed.
  async function refresh() {
    // Asked for whole each time (it is small); an answer that draws the
    // same cards changes nothing on the page.
    let data;
    try {
      data = await request('/api/sessions');
    } catch (e) {
      toast('refresh failed: ' + e.message, true);
      return false;
    }
    // Durations count on the daemon's clock, which set `since`.
    const serverNow = typeof data.now === 'string' ? Date.parse(data.now) : NaN;
    if (Number.isFinite(serverNow)) clockSkew = serverNow - Date.now();
    const now = Date.now() + clockSkew;
    const sessions = Array.isArray(data.sessions) ? data.sessions : [];
    sessionsByName = new Map(sessions.map((s) => [s.tmux_name, s]));
    setText($('repo'), data.repo != null ? String(data.repo) : '?');
    setText($('count'), sessions.length + ' session' + (sessions.length === 1 ? '' : 's'));
    const needYou = sessions.filter((s) => activityOf(s).state === 'needs_you').length;
    const title = (needYou ? '(' + needYou + ') ' : '') + 'Vorda RC';
    if (document.title !== title) document.title = title;
    announceChanges(sessions);
    const shown = needsYouFirst(sessions);
    const fp = JSON.stringify(shown.map((s) => {
      const a = activityOf(s);
      return [s.tmux_name, s.alive, s.label, s.rc_url, s.mode, s.keepalive, s.cse_id, s.transcript_uuid, fmtIdle(s.idle_minutes),
        a.state, a.since, a.detail, s.preview, s.latest_assistant, s.latest_user, s.changes, s.usage];
    }));
    if (fp === lastFingerprint) { tickDurations(now); return false; }
    lastFingerprint = fp;
    const area = $('sessions');
    // Keep keyboard focus on the same card action across re-renders, and
    // an open menu open.
    const active = document.activeElement;
    const focusKey = active && active.dataset && active.dataset.action ? [active.dataset.action, active.dataset.name] : null;
    const openMenu = area.querySelector('details.more[open]');
    const openFor = openMenu ? openMenu.closest('.card').dataset.tmux : null;
    area.classList.toggle('grid', sessions.length > 0);
    area.innerHTML = shown.length ? shown.map((s, i) => renderCard(s, i, now)).join('') : renderEmpty();
    if (openFor != null) {
      const card = Array.from(area.querySelectorAll('.card')).find((c) => c.dataset.tmux === openFor);
      const menu = card && card.querySelector('details.more');
      if (menu) menu.open = true;
    }
    tooltips.dropIfGone();
    if (focusKey) {
      const again = Array.from(area.querySelectorAll('[data-action]'))
        .find((b) => b.dataset.action === focusKey[0] && b.dataset.name === focusKey[1]);
      if (again) again.focus();
    }
    return true;
  }
  const listPoll = poller(refresh, { fastMs: LIST_FAST_MS, slowMs: LIST_SLOW_MS, hiddenMs: LIST_HIDDEN_MS });
  function forceRefresh() { lastFingerprint = ''; return listPoll.poke(); }

  // ---- create ----
  async function create(button, idleHtml, busyText, run, okToast, errPrefix) {
    const input = $('label');
    const label = input.value.trim();
    if (!label) { toast('Enter a label first.', true); return; }
    button.disabled = true;
    button.textContent = busyText;
    try {
      await run(label);
      input.value = '';
      forceRefresh();
      toast(okToast(label));
    } catch (e) {
      toast(errPrefix + e.message, true);
    } finally {
      button.disabled = false;
      button.innerHTML = idleHtml;
    }
  }
  function newSession() {
    return create($('btn-new'), 'New session', 'Spawning…', (label) => post('/api/new', { label }),
      (label) => 'spawned session "' + label + '" — click Start chat on the new card to begin', 'new failed: ');
  }
  const newChatHtml = $('btn-new-chat').innerHTML;
  function newChat() {
    return create($('btn-new-chat'), newChatHtml, 'Spawning…', async (label) => {
      const s = await post('/api/new_thread', { label });
      try { await post('/api/popout', { tmux_name: s.tmux_name }); }
      catch (e) { e.message = 'chat "' + s.tmux_name + '" started, but pop out failed: ' + e.message; throw e; }
    }, (label) => 'spawned chat "' + label + '" — popped out as Halvane tab', 'new chat failed: ');
  }
  // A new thread in a browser tab of its own, no workspace needed. The tab
  // is opened at the click, while the browser still allows it, and sent to
  // the chat page once the thread exists (or closed if it failed).
  function newChatTab() {
    if (!$('label').value.trim()) { toast('Enter a label first.', true); return null; }
    const tab = window.open('', '_blank');
    return create($('btn-new-chat-tab'), 'New chat', 'Starting…', async (label) => {
      try {
        const s = await post('/api/new_thread', { label });
        const url = new URL('chat/' + encodeURIComponent(s.tmux_name), document.baseURI).href;
        if (tab && !tab.closed) tab.location.href = url;
        else window.open(url, '_blank');
      } catch (e) {
        if (tab) tab.close();
        throw e;
      }
    }, (label) => 'started chat "' + label + '" in a new tab', 'new chat failed: ');
  }
  $('btn-new').addEventListener('click', newSession);
  $('btn-new-chat').addEventListener('click', newChat);
  $('btn-new-chat-tab').addEventListener('click', newChatTab);
  $('label').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); newSession(); }
  });
  $('btn-refresh').addEventListener('click', forceRefresh);
  $('btn-kill-stale').addEventListener('click', async () => {
    if (!confirm('Kill all sessions idle for >24h?')) return;
    try {
      const r = await post('/api/kill_stale', { idle_hours: 24 });
      forceRefresh();
      toast('killed ' + (Array.isArray(r.killed) ? r.killed.length : 0) + ' stale');
    } catch (e) {
      toast('kill_stale failed: ' + e.message, true);
    }
  });

  // ---- card actions ----
  const actions = {
    async kill(name) {
      if (!confirm('Kill ' + name + '?')) return;
      try { await post('/api/kill', { target: name }); forceRefresh(); toast('killed ' + name); }
      catch (e) { toast('kill failed: ' + e.message, true); }
    },
    async rename(name, btn) {
      const answer = prompt('New label:', btn.dataset.label || '');
      if (answer == null || !answer.trim()) return;
      try { await post('/api/label', { target: name, label: answer.trim() }); forceRefresh(); toast('renamed'); }
      catch (e) { toast('rename failed: ' + e.message, true); }
    },
    async keepalive(name, btn) {
      const next = btn.dataset.keepalive !== 'true';
      try { await post('/api/keepalive', { target: name, keepalive: next }); forceRefresh(); toast(next ? 'keepalive on' : 'keepalive off'); }
      catch (e) { toast('keepalive failed: ' + e.message, true); }
    },
    async attach(name) {
      try { await post('/api/attach', { target: name }); forceRefresh(); }
      catch (e) { toast('refresh URL failed: ' + e.message, true); }
    },
    async copy(name) { await copyText(name); toast('copied ' + name); },
    view(name, btn) { openDrawer(name, btn); },
    async skiv(name) {
      try { const r = await post('/api/chat/open', { tmux_name: name }); toast('opened "' + (r.display_name || '') + '" in skiv'); }
      catch (e) { toast('skiv open failed: ' + e.message, true); }
    },
    async popout(name) {
      try { const r = await post('/api/popout', { tmux_name: name }); toast('opened "' + (r.display_name || '') + '" in Halvane'); }
      catch (e) { toast('pop out failed: ' + e.message, true); }
    },
    async resume(name, btn) {
      btn.disabled = true;
      btn.textContent = 'Resuming…';
      try { await post('/api/resume', { tmux_name: name }); forceRefresh(); toast('resumed ' + name); }
      catch (e) { toast('resume failed: ' + e.message, true); btn.disabled = false; btn.textContent = 'Resume'; }
    },
  };
  document.addEventListener('click', (e) => {
    const link = e.target.closest && e.target.closest('a[data-rc-url]');
    if (link) {
      if (e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      copyText(link.dataset.rcUrl).then(() => toast('RC URL copied'));
      return;
    }
    const btn = e.target.closest && e.target.closest('button[data-action]');
    // Other menus close on any click outside them; a chosen item closes its own.
    for (const d of document.querySelectorAll('details.more[open]')) {
      if (!d.contains(e.target) || btn) d.open = false;
    }
    if (!btn) return;
    const fn = actions[btn.dataset.action];
    if (fn) fn(btn.dataset.name || '', btn);
  });
  // Escape closes an open menu and gives focus back to its button.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    const open = document.querySelector('details.more[open]');
    if (!open || drawer.name) return;
    open.open = false;
    open.querySelector('summary').focus();
  });
  // One click selects the whole tmux name.
  document.addEventListener('click', (e) => {
    const el = e.target.closest && e.target.closest('.tmux-name');
    if (!el) return;
    const range = document.createRange();
    range.selectNodeContents(el);
    const sel = window.getSelection();
    sel.removeAllRanges(); sel.addRange(range);
  });

  // ---- search ----
  // The snippet is escaped text with <mark> as its only markup; it is
  // rebuilt from text nodes and <mark> elements all the same, so nothing
  // else the daemon sent could ever become markup.
  function snippetNodes(snippet) {
    const tpl = document.createElement('template');
    tpl.innerHTML = String(snippet || '');
    const out = document.createDocumentFragment();
    for (const node of tpl.content.childNodes) {
      if (node.nodeName === 'MARK') {
        const m = document.createElement('mark');
        m.textContent = node.textContent;
        out.appendChild(m);
      } else {
        out.appendChild(document.createTextNode(node.textContent));
      }
    }
    return out;
  }
  function hitUrl(hit) {
    const q = '?thread=' + encodeURIComponent(hit.uuid || '') + '&turn=' + encodeURIComponent(Number(hit.turn) || 0);
    return typeof hit.tmux_name === 'string' && hit.tmux_name
      ? 'chat/' + encodeURIComponent(hit.tmux_name) + q
      : 'chat' + q;
  }
  const ROLE_WORDS = { user: 'prompt', assistant: 'answer', tool: 'tool' };
  let searchSeq = 0;
  async function runSearch(q) {
    const seq = ++searchSeq;
    const box = $('search-results');
    box.hidden = false;
    $('search-clear').hidden = false;
    setText($('search-status'), 'Searching…');
    $('search-list').replaceChildren();
    let data;
    try {
      data = await request('/api/search?q=' + encodeURIComponent(q) + '&limit=' + SEARCH_LIMIT);
    } catch (e) {
      if (seq !== searchSeq) return;
      setText($('search-status'), (e.status === 400 ? 'Cannot search for that: ' : 'Search failed: ') + e.message);
      return;
    }
    if (seq !== searchSeq) return;
    const hits = Array.isArray(data.hits) ? data.hits : [];
    setText($('search-status'), hits.length ? plural(hits.length, 'hit') + (hits.length >= SEARCH_LIMIT ? ' (the first ' + SEARCH_LIMIT + ')' : '') : 'No matches.');
    const now = Date.now();
    const items = hits.map((hit) => {
      const li = document.createElement('li');
      const a = document.createElement('a');
      a.className = 'search-hit';
      a.href = hitUrl(hit);
      const head = document.createElement('span');
      head.className = 'hit-head';
      const s = sessionsByName.get(hit.tmux_name);
      const where = s ? (s.label || s.tmux_name) : (hit.tmux_name || 'unbound thread ' + String(hit.uuid || '').slice(0, 8));
      head.textContent = where + ' · ' + (ROLE_WORDS[hit.role] || String(hit.role || '')) + ' · turn ' + (Number(hit.turn) || 0) +
        (hit.at ? ' · ' + whenText(hit.at, now) : '');
      const snip = document.createElement('span');
      snip.className = 'hit-snippet';
      snip.appendChild(snippetNodes(hit.snippet));
      a.append(head, snip);
      li.appendChild(a);
      return li;
    });
    $('search-list').replaceChildren(...items);
  }
  $('search-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const q = $('search-q').value.trim();
    if (!q) { clearSearch(); return; }
    runSearch(q);
  });
  function clearSearch() {
    searchSeq += 1;
    $('search-q').value = '';
    $('search-results').hidden = true;
    $('search-clear').hidden = true;
    $('search-list').replaceChildren();
    setText($('search-status'), '');
  }
  $('search-clear').addEventListener('click', () => { clearSearch(); $('search-q').focus(); });

  // ---- drawer ----
  const NEAR_BOTTOM_PX = 120;
  // `turns` and `rev`: the held turns of the shown thread and the reading
  // they came from, so a poll asks only for what changed; `seen`: the
  // thread list entry (modification time, turns) they were read at, so an
  // unchanged thread is not asked for at all.
  // `stick`: the reader is at the newest turn and stays there while older
  // turns are drawn above it.
  // `opener`: the control that opened the drawer, which gets focus back.
  const drawer = { name: null, threads: [], uuid: null, turns: null, rev: '', seen: '', busy: null, opener: null, stick: true };
  const view = $('thread-view');
  function followNewest() { if (drawer.stick) view.scrollTop = view.scrollHeight; }
  const turnsView = VordaTurns.createView({ request, uuid: () => drawer.uuid, onDrawn: followNewest });
  turnsView.bind(view);
  turnsView.mount($('thread-turns'));
  view.addEventListener('scroll', () => {
    drawer.stick = view.scrollHeight - view.scrollTop - view.clientHeight < NEAR_BOTTOM_PX;
  }, { passive: true });
  // Late layout (fonts, folded blocks opening) moves the end; a reader at
  // the end stays there.
  if (window.ResizeObserver) new ResizeObserver(followNewest).observe(view);

  // Notes ("no threads yet", "empty thread") sit after the turn list.
  function setThreadNote(html) { setHtml($('thread-note'), html); }
  function forgetTurns() {
    drawer.turns = null; drawer.rev = ''; drawer.seen = '';
    drawer.stick = true;
    turnsView.reset();
  }
  function setStatus(text) { setText($('drawer-status'), text); }

  const drawerPoll = poller(() => loadThreads(), { fastMs: DRAWER_FAST_MS, slowMs: DRAWER_SLOW_MS, hiddenMs: 0 });

  function openDrawer(name, opener) {
    drawer.name = name; drawer.uuid = null; drawer.threads = [];
    drawer.opener = opener || document.activeElement;
    forgetTurns();
    $('drawer').hidden = false; $('drawer-overlay').hidden = false;
    document.body.classList.add('drawer-open');
    // The dialog is modal: the page behind it takes neither focus nor clicks.
    $('page').inert = true;
    const session = sessionsByName.get(name);
    $('drawer-eyebrow').textContent = session && !session.alive ? 'Conversation · not running' : 'Conversation';
    $('drawer-title').textContent = (session && session.label) || name;
    $('drawer-title').title = name;
    setThreadNote('');
    $('thread-news').textContent = '';
    $('thread-list').innerHTML = '';
    $('drawer-web').hidden = true;
    const changes = $('drawer-changes');
    changes.href = 'chat/' + encodeURIComponent(name) + '#changes';
    changes.hidden = !(session && session.changes && session.changes.git === true);
    setStatus('Loading threads…');
    // The bound thread is asked for at once, beside the thread list.
    if (session && typeof session.transcript_uuid === 'string' && session.transcript_uuid) {
      drawer.uuid = session.transcript_uuid;
      loadThread(drawer.uuid);
    }
    drawerPoll.stop();
    drawerPoll.poke();
    drawerPoll.start();
    $('drawer-close').focus();
  }

  function closeDrawer() {
    const name = drawer.name;
    const opener = drawer.opener;
    $('drawer').hidden = true; $('drawer-overlay').hidden = true;
    document.body.classList.remove('drawer-open');
    $('page').inert = false;
    drawer.name = null; drawer.uuid = null; drawer.opener = null;
    drawerPoll.stop();
    returnFocus(opener, name);
  }

  // Back to the control that opened the drawer; the list may have been
  // redrawn meanwhile, so its card's "View thread" stands in for it.
  function returnFocus(opener, name) {
    let el = opener && opener.isConnected && opener !== document.body ? opener : null;
    if (!el) el = Array.from(document.querySelectorAll('[data-action="view"]')).find((b) => b.dataset.name === name);
    if (!el) {
      el = $('sessions');
      el.tabIndex = -1;
    }
    el.focus();
  }

  // Tab and Shift+Tab go round the drawer's own controls.
  const FOCUSABLE = 'a[href], button:not(:disabled), input:not(:disabled), textarea:not(:disabled), select:not(:disabled), ' +
    'summary, [tabindex]:not([tabindex="-1"])';
  function focusablesIn(root) {
    return Array.from(root.querySelectorAll(FOCUSABLE))
      .filter((el) => el.getClientRects().length > 0 && !el.closest('[hidden], [inert]'));
  }
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || !drawer.name) return;
    const box = $('drawer');
    const items = focusablesIn(box);
    if (!items.length) { e.preventDefault(); return; }
    const first = items[0], last = items[items.length - 1];
    const inside = box.contains(document.activeElement);
    if (e.shiftKey && (!inside || document.activeElement === first)) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && (!inside || document.activeElement === last)) { e.preventDefault(); first.focus(); }
  });

  function sessionNotFound() {
    drawerPoll.stop();
    forgetTurns();
    drawer.threads = [];
    $('thread-list').innerHTML = '';
    $('drawer-web').hidden = true;
    setStatus('session not found');
    setThreadNote('<div class="empty small"><h3>Session not found</h3><p>This session is no longer recorded: it was killed or forgotten. ' +
      'Close the drawer to go back to the list.</p></div>');
    $('thread-news').textContent = 'Session not found.';
  }

  // Threads by title and age; the uuid is only in the tooltip.
  function renderThreadList() {
    const now = Date.now();
    return setHtml($('thread-list'), drawer.threads.map((t) => {
      const turns = plural(Number(t.turn_count) || 0, 'turn');
      const title = t.title || t.preview || 'Untitled thread';
      const when = whenText(t.modified_at, now);
      const tip = (t.uuid || '') + ' · ' + turns + ' · last update ' + (t.modified_at || '');
      return '<button type="button" class="thread-row' + (t.uuid === drawer.uuid ? ' selected' : '') + '" data-uuid="' + esc(t.uuid) + '"' +
        (t.uuid === drawer.uuid ? ' aria-current="true"' : '') + ' data-tip="' + esc(tip) + '"><span class="thread-title">' + esc(title) +
        '</span><span class="thread-turns">' + esc(turns + (when ? ' · ' + when : '')) + '</span></button>';
    }).join(''));
  }

  const threadMark = (t) => (t ? JSON.stringify([t.modified_at, t.turn_count]) : '');

  // One live-tail tick; answers whether anything changed.
  async function loadThreads() {
    const name = drawer.name;
    if (!name) return false;
    let answer;
    try {
      answer = await request('/api/conversation/threads?tmux_name=' + encodeURIComponent(name), undefined, { conditional: true });
    } catch (e) {
      if (drawer.name !== name) return false;
      // The session is gone: asking again would only fail again.
      if (e.status === 404) sessionNotFound();
      else setStatus('error: ' + e.message);
      return false;
    }
    if (drawer.name !== name) return false;
    // Nothing new in the list, and the shown thread read already.
    if (answer.unchanged && drawer.turns) return false;
    const data = answer.data || {};
    const threads = Array.isArray(data.threads) ? data.threads : [];
    drawer.threads = threads;
    if (!threads.length) {
      renderThreadList();
      setStatus('No conversation threads yet. Prompt from your phone to start one.');
      if (drawer.turns) forgetTurns();
      setThreadNote('<div class="empty small"><h3>No threads yet</h3><p>Once you send a prompt from the Claude phone app to this RC session, the conversation appears here.</p></div>');
      return false;
    }
    if (!drawer.uuid || !threads.some((t) => t.uuid === drawer.uuid)) {
      if (drawer.uuid) forgetTurns();
      drawer.uuid = threads[0].uuid;
    }
    const listChanged = renderThreadList();
    const current = threads.find((t) => t.uuid === drawer.uuid);
    if (drawer.turns && drawer.seen === threadMark(current)) {
      showThreadFooter(current);
      return listChanged;
    }
    await loadThread(drawer.uuid);
    return true;
  }

  async function loadThread(uuid) {
    // One read of a thread at a time, so a slow answer is never spliced
    // over a newer one; another thread's read goes ahead.
    if (drawer.busy === uuid) return;
    drawer.busy = uuid;
    try {
      await loadThreadOnce(uuid);
    } finally {
      if (drawer.busy === uuid) drawer.busy = null;
    }
  }

  function showThreadFooter(thread) {
    const t = thread || {};
    setStatus(plural((drawer.turns || []).length, 'turn') + ' · ' + (t.entrypoint || 'unknown'));
    const link = $('drawer-web');
    if (t.cse_id) {
      const href = webAppUrlFor(t.cse_id);
      if (link.getAttribute('href') !== href) link.href = href;
      link.hidden = false;
    } else if (!link.hidden) { link.hidden = true; link.removeAttribute('href'); }
  }

  async function loadThreadOnce(uuid) {
    const name = drawer.name;
    const first = drawer.turns == null;
    if (first) setStatus('Loading ' + String(uuid).slice(0, 8) + '…');
    const held = drawer.turns || [];
    const mark = threadMark(drawer.threads.find((t) => t.uuid === uuid));
    let data;
    try {
      data = await request('/api/conversation/' + encodeURIComponent(uuid) + VordaTurns.deltaQuery(held.length, drawer.rev));
    } catch (e) {
      if (drawer.name === name && drawer.uuid === uuid) setStatus('load failed: ' + e.message);
      return;
    }
    if (drawer.name !== name || drawer.uuid !== uuid) return;
    const { turns, from, rev } = VordaTurns.applyDelta(held, data);
    // Turns past the held ones are new; a live tail reads them out.
    const spoken = first ? [] : turns.slice(held.length).map((t) => spokenTurn(t)).filter(Boolean);
    if (spoken.length) $('thread-news').textContent = spoken.join('\n');
    drawer.turns = turns;
    drawer.rev = rev;
    drawer.seen = mark;
    // A new thread opens at its newest turn and stays there while earlier
    // turns are drawn above it; a reader who scrolled back keeps their place.
    turnsView.show(turns, from);
    setThreadNote(turns.length ? '' : '<div class="empty small"><h3>Empty thread</h3><p>No user/assistant turns yet.</p></div>');
    followNewest();
    turnsView.tick();
    showThreadFooter(drawer.threads.find((t) => t.uuid === uuid));
  }

  $('thread-list').addEventListener('click', (e) => {
    const row = e.target.closest('.thread-row');
    if (!row) return;
    if (row.dataset.uuid !== drawer.uuid) forgetTurns();
    drawer.uuid = row.dataset.uuid;
    renderThreadList();
    loadThread(drawer.uuid);
  });
  $('drawer-close').addEventListener('click', closeDrawer);
  $('drawer-overlay').addEventListener('click', closeDrawer);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && drawer.name) closeDrawer();
  });

  refresh().then(() => listPoll.start());
})();
