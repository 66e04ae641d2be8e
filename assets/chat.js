// The chat page: one session's conversation, live, and the composer that
// types prompts and pasted images into its tmux pane. Rendering of the
// turns is turns.js's; this file is the page around it.
'use strict';
(function () {
  const { esc, request: kitRequest, toast, setText, webAppUrlFor, spokenTurn, installTooltips } = window.VordaKit;
  const WEB_APP_NAME = 'claude.ai';
  const SLOW_MS = 3000;
  const FAST_MS = 1000;
  const FAST_WINDOW_MS = 30000;
  // While nothing changes, each poll waits half as long again as the one
  // before, up to this: an idle page makes at most 20 requests a minute
  // (four per poll). Any change, a send or the reader coming back resets it.
  const IDLE_MAX_MS = 12000;
  const REQUEST_TIMEOUT_MS = 15000;
  const NEAR_BOTTOM_PX = 120;
  const MAX_SIDE = 1000;
  const UPLOAD_QUALITY = 0.92;
  const PREVIEW_QUALITY = 0.85;

  const $ = (id) => document.getElementById(id);
  const feed = $('feed');
  const composer = $('composer');
  const sendBtn = $('send');

  // A hung daemon must never leave the composer disabled, so every request
  // fails after the time-out. This page tells a refusal with its status
  // and the daemon's reason: "500 Internal Server Error: boom".
  async function request(path, body) {
    try {
      return await kitRequest(path, body, { timeoutMs: REQUEST_TIMEOUT_MS });
    } catch (e) {
      if (e && e.status) e.message = e.status + ' ' + e.statusText + (e.reason ? ': ' + e.reason : '');
      throw e;
    }
  }
  const logLine = (entry) => request('/api/test/log', entry).catch(() => {});

  installTooltips($('vordarc-tooltip'));

  const timeOfDay = VordaTurns.timeOfDay;

  // ---- page state ----
  const params = new URLSearchParams(location.search);
  // /chat/<tmux name>, or the older /chat?session=<tmux name>.
  const pathName = /\/chat\/([^/]+)$/.exec(location.pathname);
  const tmuxName = params.get('session') || (pathName ? decodeURIComponent(pathName[1]) : '');
  // A search hit opens the page at one thread and one turn of it.
  const wantedThread = params.get('thread') || '';
  const wantedTurn = /^\d+$/.test(params.get('turn') || '') ? Number(params.get('turn')) : -1;
  let cachedTurns = [];
  // The conversation reading the held turns came from, for asking only
  // what changed since; and the first turn not yet drawn.
  let heldRev = '';
  let changedFrom = 0;
  let activeUuid = wantedThread || null;
  let sending = false;
  let pendingSendText = null;
  let pendingSentAt = '';
  let pendingBaselineUsers = 0;
  let awaitingAssistant = false;
  let lastTailHtml = null;
  let lastSeenTurnCount = 0;
  let fastTailUntil = 0;
  let attachments = [];
  let webTarget = '';
  let timer = 0;
  let period = 0;  // of `timer`
  // What the session list says of this session: 'loading' until the first
  // answer, then 'alive', 'dead' (recorded, its tmux session gone) or
  // 'missing' (no such session). Sending follows it.
  let sessionState = 'loading';
  // The session's activity from the session list, when it is known:
  // {state: 'working'|'needs_you'|'waiting'|'ended', since, detail, source}.
  // The thinking indicator follows it; without it, the transcript decides.
  let activity = null;
  // The session's record as the list gives it (mode, transcript), for
  // telling whether an ended session can be resumed.
  let sessionInfo = null;
  // After Stop: the activity the session had when it was interrupted. The
  // assistant says nothing when interrupted, so until its activity moves
  // on, the page shows it waiting.
  let stopOverride = null;
  // Whether the assistant was seen working since the last send: a 'waiting'
  // older than the send is the previous answer, not this one.
  let sawWorking = false;
  // Turns already told to screen readers; unset until the first reading,
  // which is the page itself, not news.
  let announcedCount = null;
  // Set once the first conversation reading is in: until then the feed says
  // "Loading…", not that there are no turns.
  let loaded = false;
  // Title and notification bookkeeping for a hidden tab.
  let baseTitle = document.title;
  let unseenAnswers = 0;
  // Whether the reader follows the end of the conversation: set by every
  // jump to the end and by scrolling there, cleared by the reader scrolling
  // away (not by the page's own adjustments while turns take their height).
  let followEnd = true;
  const turnsView = VordaTurns.createView({ request, uuid: () => activeUuid, onDrawn: () => { if (followEnd) scrollToBottom(false); } });
  turnsView.bind(feed);
  turnsView.mount($('turn-list'));

  // The session's sub-agents, drawn again only when the list changed so an
  // opened one stays put.
  let subagentsJson = '';
  function showSubagents(list) {
    const json = JSON.stringify(Array.isArray(list) ? list : []);
    if (json === subagentsJson) return;
    subagentsJson = json;
    // No id: the feed holds only what the transcript says, and the lists.
    const box = feed.querySelector('.subagents');
    const html = turnsView.agentListHtml(list);
    box.innerHTML = html;
    box.hidden = html === '';
  }

  function setTitle() {
    const title = (unseenAnswers > 0 ? '(' + unseenAnswers + ') ' : '') + baseTitle;
    if (document.title !== title) document.title = title;
  }
  // The bubble waits for its prompt: tool results and other user-role
  // records must not end it.
  const countPrompts = VordaTurns.countPrompts;

  function distanceFromBottom() { return feed.scrollHeight - feed.scrollTop - feed.clientHeight; }
  // Turns are laid out only near the viewport, so the ones scrolled into
  // view take their real height a frame or two later and the end moves:
  // after a jump the end is held for a moment (once a smooth scroll has
  // come to rest). The reader scrolling lets go of it at once.
  const PIN_MS = 400;
  const SMOOTH_PIN_MS = 1500;
  let pinUntil = 0, pinFrame = 0, pinLastTop = -1;
  function keepPinned() {
    pinFrame = 0;
    if (!pinUntil) return;
    const resting = feed.scrollTop === pinLastTop;
    pinLastTop = feed.scrollTop;
    if (resting && feed.scrollTop + feed.clientHeight < feed.scrollHeight - 1) feed.scrollTop = feed.scrollHeight;
    if (performance.now() < pinUntil) pinFrame = requestAnimationFrame(keepPinned);
    else { pinUntil = 0; updateJump(); }
  }
  function scrollToBottom(smooth) {
    if (smooth) feed.scrollTo({ top: feed.scrollHeight, behavior: 'smooth' });
    else feed.scrollTop = feed.scrollHeight;
    followEnd = true;
    pinUntil = performance.now() + (smooth ? SMOOTH_PIN_MS : PIN_MS);
    pinLastTop = smooth ? -1 : feed.scrollTop;
    if (!pinFrame) pinFrame = requestAnimationFrame(keepPinned);
  }
  const letGo = () => { pinUntil = 0; followEnd = false; };
  feed.addEventListener('wheel', letGo, { passive: true });
  feed.addEventListener('touchstart', letGo, { passive: true });
  feed.addEventListener('pointerdown', (e) => { if (e.target === feed) letGo(); });
  feed.addEventListener('keydown', (e) => { if (e.key !== 'End') letGo(); });

  function updateJump() {
    const away = distanceFromBottom() >= NEAR_BOTTOM_PX;
    if (!away) followEnd = true;
    else if (!pinUntil && !turnsView.drawing()) followEnd = false;
    document.body.classList.toggle('not-at-bottom', away);
    if (!away) {
      lastSeenTurnCount = cachedTurns.length;
      $('jump').classList.remove('has-new');
    }
  }

  // Only the turns that changed are drawn again; the optimistic bubble and
  // the thinking row live after them, in a tail of their own.
  function render() {
    const nearBottom = distanceFromBottom() < NEAR_BOTTOM_PX;
    const countBefore = lastSeenTurnCount;
    const redrawn = turnsView.show(cachedTurns, changedFrom);
    changedFrom = cachedTurns.length;
    announceNewTurns();
    let tail = '';
    if (!cachedTurns.length && sessionState === 'missing') {
      tail = '<div class="feed-note">No session is named <code>' + esc(tmuxName) + '</code>. It may have been killed or renamed: open it again from <a href="./" target="_top">the management page</a>.</div>';
    } else if (!cachedTurns.length && pendingSendText == null && !awaitingAssistant && !loaded) {
      tail = '<div class="feed-note">Loading…</div>';
    } else if (!cachedTurns.length && pendingSendText == null && !awaitingAssistant) {
      tail = sessionState === 'dead' ? '<div class="feed-note">No conversation turns.</div>'
        : '<div class="feed-note">No conversation turns yet. Send a prompt below to start.</div>';
    } else {
      if (pendingSendText != null) {
        tail += turnsView.turnHtml({ role: 'user', timestamp: pendingSentAt, blocks: [{ kind: 'text', text: pendingSendText }] },
          { extraClass: 'pending', timeSuffix: ' · sending' });
      }
      if (activity && activity.state === 'needs_you' && sessionState === 'alive') {
        const detail = typeof activity.detail === 'string' ? activity.detail.trim() : '';
        tail += '<div class="needs-row" role="status"><b>Claude needs you in the terminal</b>' +
          (detail ? '<span class="needs-detail">' + esc(detail) + '</span>' : '') + '</div>';
      } else if (awaitingAssistant) {
        tail += '<div class="thinking-row" role="status"><span class="thinking-dots" aria-hidden="true"><span></span><span></span><span></span></span>Claude is thinking…</div>';
      }
    }
    const tailChanged = tail !== lastTailHtml;
    if (tailChanged) {
      lastTailHtml = tail;
      $('feed-tail').innerHTML = tail;
    }
    if (!redrawn && !tailChanged) return;
    // The bubble of a prompt just sent is brought into view; work the
    // assistant does on its own does not pull a reader who scrolled back.
    if (nearBottom || followEnd || (tailChanged && pendingSendText != null)) {
      scrollToBottom(false);
      lastSeenTurnCount = cachedTurns.length;
    } else if (cachedTurns.length > countBefore) {
      $('jump').classList.add('has-new');
    }
    updateJump();
  }

  // The live region holds the turns that just arrived, never the whole
  // conversation: redrawn or earlier turns are not news.
  function announceNewTurns() {
    if (!loaded) return;
    if (announcedCount === null || cachedTurns.length < announcedCount) {
      announcedCount = cachedTurns.length;
      return;
    }
    if (cachedTurns.length === announcedCount) return;
    // Of the user's records only prompts are news, told as the reader's own.
    const lines = cachedTurns.slice(announcedCount)
      .filter((t) => t && (t.role === 'assistant' || VordaTurns.isPrompt(t)))
      .map((t) => spokenTurn(t, { userWord: 'You' })).filter((x) => x);
    announcedCount = cachedTurns.length;
    if (lines.length) $('announcer').textContent = lines.join('\n');
  }

  // Header, pill, notice and Send follow the session's state and the send
  // in flight, all from here.
  function showState() {
    const pill = $('pill');
    const gone = sessionState === 'dead' || sessionState === 'missing';
    const pillText = sessionState === 'missing' ? 'not found' : sessionState === 'dead' ? 'not running'
      : awaitingAssistant ? 'thinking' : 'live';
    if (pill.textContent !== pillText) pill.textContent = pillText;
    pill.classList.toggle('thinking', !gone && awaitingAssistant);
    pill.classList.toggle('gone', gone);
    sendBtn.disabled = sending || gone;
    $('stop').hidden = sessionState !== 'alive';
    $('term-toggle').hidden = sessionState !== 'alive';
    const notice = $('session-notice');
    let html = '';
    if (sessionState === 'dead' && resumable()) {
      html = '<b>Not running.</b> The tmux session <code>' + esc(tmuxName) + '</code> has ended. ' +
        'Resume it to carry on this conversation where it stopped.' +
        '<button type="button" class="btn primary" id="resume">Resume</button>';
    } else if (sessionState === 'dead') {
      html = '<b>Not running.</b> The tmux session <code>' + esc(tmuxName) + '</code> has ended, so a prompt has nowhere to go. ' +
        'The conversation stays readable here; start a new chat from <a href="./" target="_top">the management page</a>.';
    } else if (sessionState === 'missing') {
      html = '<b>Session not found.</b> No session is named <code>' + esc(tmuxName) + '</code>; it may have been killed or renamed. ' +
        'Open it again from <a href="./" target="_top">the management page</a>.';
    }
    if (notice.innerHTML !== html) notice.innerHTML = html;
    notice.hidden = !html;
    if (html) sendBtn.setAttribute('aria-describedby', 'session-notice');
    else sendBtn.removeAttribute('aria-describedby');
  }

  // The badge's words are the ones `vorda-rc status` uses.
  function activityLabel(a) {
    return VordaTurns.activityWords(a.state, Date.parse(a.since || ''), Date.now());
  }
  const ACTIVITY_TIPS = {
    working: 'Claude is working on your last prompt',
    needs_you: 'Claude waits for you in the terminal: a permission prompt or a question',
    waiting: 'Claude has finished its answer: your turn',
    ended: 'The assistant in this session has ended',
  };
  const SOURCE_TIPS = { hooks: "from the assistant's own hook events", transcript: 'read from the transcript', pane: 'guessed from the terminal pane' };

  // Payload texts (the detail) are the assistant's and the user's words:
  // they go into the page as text only.
  function showActivity() {
    const badge = $('activity');
    if (!activity || sessionState !== 'alive') { badge.hidden = true; return; }
    const detail = typeof activity.detail === 'string' ? activity.detail.trim() : '';
    setText($('activity-text'), activityLabel(activity));
    setText($('activity-detail'), detail ? ' — ' + detail : '');
    badge.className = 'activity-badge ' + activity.state;
    const tip = ACTIVITY_TIPS[activity.state] + (detail ? ': ' + detail : '') + ' (' + (SOURCE_TIPS[activity.source] || 'source unknown') + ').';
    if (badge.getAttribute('data-tip') !== tip) badge.setAttribute('data-tip', tip);
    badge.hidden = false;
  }

  // The newest prompt's time, to tell a 'waiting' that came after it.
  function newestPromptTime() {
    for (let i = cachedTurns.length - 1; i >= 0; i -= 1) {
      if (VordaTurns.isPrompt(cachedTurns[i])) return Date.parse(cachedTurns[i].timestamp || '') || 0;
    }
    return 0;
  }

  // With a known activity the thinking indicator shows what the assistant
  // does: working is thinking (whoever sent the prompt), and a finished
  // answer ends the wait once the prompt has landed.
  function followActivity() {
    if (!activity || sessionState !== 'alive') return;
    const before = awaitingAssistant;
    if (activity.state === 'working') {
      sawWorking = true;
      awaitingAssistant = true;
    } else if ((activity.state === 'waiting' || activity.state === 'ended') && awaitingAssistant && !sending && pendingSendText == null) {
      const since = Date.parse(activity.since || '') || 0;
      if (sawWorking || (since && since >= newestPromptTime())) {
        awaitingAssistant = false;
        const newest = cachedTurns[cachedTurns.length - 1];
        if (newest && newest.role === 'assistant') answerArrived(newest);
      }
    }
    showState();
    if (awaitingAssistant !== before || activity.state === 'needs_you') render();
  }

  function setSessionState(next) {
    if (next === sessionState) return;
    sessionState = next;
    // Nothing will answer a prompt to a session that is gone.
    if (next === 'dead' || next === 'missing') {
      awaitingAssistant = false;
      pendingSendText = null;
    }
    showState();
    render();
  }

  // ---- live tail ----
  async function refreshMeta() {
    try {
      const data = await request('/api/sessions');
      const s = (Array.isArray(data.sessions) ? data.sessions : []).find((x) => x.tmux_name === tmuxName);
      const dot = $('sdot');
      if (!s) {
        setText($('head-label'), 'session not found');
        setText($('head-tmux'), tmuxName);
        dot.classList.remove('alive');
        setText($('alive-text'), 'not found');
        activity = null;
        sessionInfo = null;
        showActivity();
        setSessionState('missing');
        showTerminal();
        return;
      }
      setText($('head-label'), s.label || '');
      setText($('head-tmux'), s.tmux_name);
      if (s.usage) sessionUsage = s.usage;
      showUsage();
      showChangesCount(s.changes);
      setText($('hint-tmux'), s.tmux_name);
      dot.classList.toggle('alive', !!s.alive);
      setText($('alive-text'), s.alive ? 'alive' : 'not running');
      baseTitle = 'RC · ' + (s.label || '');
      setTitle();
      const wasResumable = resumable();
      sessionInfo = s;
      setSessionState(s.alive ? 'alive' : 'dead');
      if (resumable() !== wasResumable) showState();
      const a = s.activity;
      activity = a && typeof a === 'object' && ['working', 'needs_you', 'waiting', 'ended'].includes(a.state) ? a : null;
      activity = afterStop(activity);
      showActivity();
      followActivity();
      showTerminal();
    } catch (_) { /* the next tick retries */ }
  }

  // Asks for the turns that changed since the held reading and splices
  // them in. An unchanged conversation costs a 304 the browser answers
  // from its cache (the same URL, the same tag).
  async function readTurns(uuid) {
    const conv = await request('/api/conversation/' + encodeURIComponent(uuid) + VordaTurns.deltaQuery(cachedTurns.length, heldRev));
    if (uuid !== activeUuid) return;
    const delta = VordaTurns.applyDelta(cachedTurns, conv);
    cachedTurns = delta.turns;
    changedFrom = Math.min(changedFrom, delta.from);
    heldRev = delta.rev;
  }

  // One read at a time: a slow answer must not be overtaken, and spliced
  // over, by the next tick's.
  let tailBusy = false;
  async function tailRead() {
    if (tailBusy) return;
    tailBusy = true;
    try {
      await tailReadOnce();
    } finally {
      tailBusy = false;
    }
  }

  async function tailReadOnce() {
    try {
      const data = await request('/api/conversation/threads?tmux_name=' + encodeURIComponent(tmuxName));
      const threads = Array.isArray(data.threads) ? data.threads : [];
      if (!threads.length) {
        loaded = true;
        cachedTurns = [];
        heldRev = '';
        setText($('last-turn'), '—');
        render();
        return;
      }
      if (!activeUuid) activeUuid = threads[0].uuid;
      const shown = threads.find((t) => t && t.uuid === activeUuid);
      threadUsage = shown && shown.usage ? shown.usage : null;
      showUsage();
      const link = $('web-link');
      const bridge = threads[0].bridge_session_id;
      if (bridge) {
        webTarget = webAppUrlFor(bridge);
        if (link.getAttribute('href') !== webTarget) link.href = webTarget;
        link.hidden = false;
      } else {
        webTarget = '';
        if (link.getAttribute('href') !== '#') link.href = '#';
        link.hidden = true;
      }
      showSubagents(threads[0].subagents);
      await readTurns(activeUuid);
      // Reading a long conversation is work of its own: drawing it starts
      // in a task of its own.
      await new Promise((resolve) => setTimeout(resolve, 0));
      loaded = true;
      if (pendingSendText != null && countPrompts(cachedTurns) > pendingBaselineUsers) {
        pendingSendText = null;
        pendingBaselineUsers = 0;
      }
      const newest = cachedTurns[cachedTurns.length - 1];
      // Only an answer after the prompt has landed counts; the previous
      // answer must not end the wait while the prompt is still in flight.
      if (awaitingAssistant && pendingSendText == null && newest && newest.role === 'assistant' && !activity) {
        awaitingAssistant = false;
        showState();
        answerArrived(newest);
      }
      if (newest && newest.timestamp) {
        const t = timeOfDay(newest.timestamp);
        if (t) setText($('last-turn'), t);
      }
      followActivity();
      render();
      turnsView.tick();
    } catch (e) {
      // The session went from the records between two list reads.
      if (e && e.status === 404) setSessionState('missing');
      /* otherwise the next tick retries */
    }
  }

  async function pollRemoteInput() {
    let r;
    try {
      r = await request('/api/test/poll_input?session=' + encodeURIComponent(tmuxName));
    } catch (e) {
      logLine({ stage: 'pollRemoteInput-error', err: e.message });
      return;
    }
    if (r && typeof r.text === 'string' && r.text !== '') {
      logLine({ stage: 'consume', text: r.text, sending, attachments: attachments.length });
      composer.value = r.text;
      sendComposer();
      logLine({ stage: 'after-sendComposer', sending, pendingSendText, awaitingAssistant });
    }
  }

  // What a poll could change that the reader sees; the same twice means idle.
  const idleMark = () => [cachedTurns.length, heldRev, sessionState, activity ? activity.state : ''].join('|');
  let lastMark = '';
  // A session that does not exist has no conversation to poll, and only a
  // running one can take queued input; the list read finds either coming
  // back.
  function tick() {
    const mark = idleMark();
    refreshMeta();
    if (sessionState !== 'missing') tailRead();
    if (sessionState === 'alive') pollRemoteInput();
    if (fastTailUntil && Date.now() > fastTailUntil) {
      fastTailUntil = 0;
      startTimer(SLOW_MS);
    } else if (!fastTailUntil) {
      const idle = mark === lastMark && !awaitingAssistant && pendingSendText == null &&
        !(activity && activity.state === 'working');
      const next = idle ? Math.min(IDLE_MAX_MS, Math.round(period * 1.5)) : SLOW_MS;
      if (next !== period) startTimer(next);
    }
    lastMark = mark;
  }
  function startTimer(ms) {
    period = ms;
    clearInterval(timer);
    timer = setInterval(tick, ms);
  }
  // The reader is back or typing: poll at the usual pace again.
  function wake() {
    if (period <= SLOW_MS) return;
    startTimer(SLOW_MS);
    tick();
  }
  function enterFastMode() {
    fastTailUntil = Date.now() + FAST_WINDOW_MS;
    startTimer(FAST_MS);
  }

  // ---- hidden-tab notice ----
  function askNotificationPermission() {
    try {
      if ('Notification' in window && Notification.permission === 'default') {
        const p = Notification.requestPermission();
        if (p && p.catch) p.catch(() => {});
      }
    } catch (_) { /* notifications are optional */ }
  }
  function answerArrived(turn) {
    if (!document.hidden) return;
    unseenAnswers += 1;
    setTitle();
    try {
      if ('Notification' in window && Notification.permission === 'granted') {
        const text = (Array.isArray(turn.blocks) ? turn.blocks : []).filter((b) => b && b.kind === 'text').map((b) => b.text).join('\n').trim();
        const n = new Notification(baseTitle, { body: text.slice(0, 200) || 'Claude answered.', icon: 'icon.svg', tag: 'vorda-rc-' + tmuxName });
        n.onclick = () => { window.focus(); n.close(); };
      }
    } catch (_) { /* notifications are optional */ }
  }
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && unseenAnswers) { unseenAnswers = 0; setTitle(); }
    if (!document.hidden && timer) wake();
  });

  // ---- sending ----
  function resetComposerHeight() { composer.style.height = ''; }
  function fitComposer() {
    composer.style.height = '';
    composer.style.height = Math.min(220, Math.max(38, composer.scrollHeight + 2)) + 'px';
  }

  // A send that did not arrive gives the prompt back: its text before
  // whatever was typed since, its attachments before any pasted since.
  function restoreDraft(raw, sentAttachments) {
    const typedSince = composer.value;
    composer.value = typedSince.trim() ? raw.replace(/\n*$/, '') + '\n' + typedSince : raw;
    attachments = sentAttachments.concat(attachments);
    drawStrip();
    fitComposer();
  }

  async function sendComposer() {
    try {
      if (sending) { toast('still sending previous message — wait or refresh tab', true); return; }
      if (sessionState === 'dead' || sessionState === 'missing') {
        toast(sessionState === 'dead' ? 'not sent: the session is not running — your prompt is kept'
          : 'not sent: session not found — your prompt is kept', true);
        return;
      }
      // Typing into an open dialog would answer it with the prompt's text.
      if (needsYou()) {
        holdForDialog();
        return;
      }
      const raw = composer.value;
      const trimmed = raw.trim();
      if (!trimmed && !attachments.length) { toast('empty'); return; }
      const refs = attachments.map((a) => '@' + a.path).join(' ');
      let text;
      if (!attachments.length) text = raw;
      else if (!trimmed) text = refs;
      else text = refs + ' ' + raw;
      let bubble = trimmed ? raw : '(image attachment)';
      if (attachments.length) {
        bubble += ' (' + attachments.length + (attachments.length === 1 ? ' image attached)' : ' images attached)');
      }
      const sentAttachments = attachments;
      composer.value = '';
      resetComposerHeight();
      attachments = [];
      drawStrip();
      pendingSendText = bubble;
      pendingSentAt = new Date().toISOString();
      pendingBaselineUsers = countPrompts(cachedTurns);
      awaitingAssistant = true;
      sawWorking = false;
      sending = true;
      showState();
      askNotificationPermission();
      render();
      scrollToBottom(false);
      try {
        await request('/api/inject', { tmux_name: tmuxName, text });
        enterFastMode();
      } catch (e) {
        toast('send failed: ' + e.message + ' — your prompt is back in the box', true);
        pendingSendText = null;
        awaitingAssistant = false;
        restoreDraft(raw, sentAttachments);
        render();
        // A 404 means the session went away: the list read tells which way.
        if (e.status === 404) refreshMeta();
      }
      sending = false;
      showState();
    } catch (e) {
      toast('send error: ' + (e && e.message), true);
      sending = false;
      showState();
    }
  }

  sendBtn.addEventListener('click', () => { sendComposer(); });
  composer.addEventListener('input', fitComposer);
  composer.addEventListener('focus', () => { if (timer) wake(); });
  // The whole hint does not fit a phone's composer; the short one does.
  const FULL_PLACEHOLDER = composer.getAttribute('placeholder');
  const SHORT_PLACEHOLDER = 'Send a prompt… (Enter sends)';
  const narrow = matchMedia('(max-width: 520px)');
  const TOUCH_PLACEHOLDER = 'Send a prompt… (return: new line)';
  const fitPlaceholder = () => composer.setAttribute('placeholder',
    matchMedia('(pointer: coarse)').matches ? TOUCH_PLACEHOLDER : narrow.matches ? SHORT_PLACEHOLDER : FULL_PLACEHOLDER);
  fitPlaceholder();
  narrow.addEventListener('change', fitPlaceholder);
  // On a touch screen return makes a new line and Send sends: a phone's
  // keyboard has no Shift+Enter, and a stray return must not send.
  const coarse = matchMedia('(pointer: coarse)');
  composer.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && !coarse.matches) {
      e.preventDefault();
      sendComposer();
    }
  });

  // ---- terminal, dialogs, Stop, Resume ----
  const TERM_MS = 1000;
  let termWanted = false;
  let termTimer = 0;
  let termBusy = false;
  let lastStyled = null;
  let lastChoices = '';
  let heldNote = false;

  function needsYou() {
    return !!(activity && activity.state === 'needs_you' && sessionState === 'alive');
  }
  function resumable() {
    return !!(sessionInfo && !sessionInfo.alive && sessionInfo.mode === 'interactive' && sessionInfo.transcript_uuid);
  }
  function afterStop(a) {
    if (!stopOverride) return a;
    // Working or asking since before the Stop: that is what Stop ended.
    const since = a ? Date.parse(a.since || '') : NaN;
    if (a && (a.state === 'working' || a.state === 'needs_you') && (a.since === stopOverride.since || since < Date.parse(stopOverride.at))) {
      return { state: 'waiting', since: stopOverride.at, detail: null, source: a.source };
    }
    stopOverride = null;
    return a;
  }

  function termNote() {
    if (!needsYou()) return '';
    const detail = typeof activity.detail === 'string' ? activity.detail.trim() : '';
    return (heldNote ? 'Answer the terminal first: your prompt stays in the box until the dialog is answered. '
      : 'Claude is waiting on the terminal: answer it below. ') + (detail ? '(' + detail + ')' : '');
  }

  // Shown while the session needs the user, or while the user keeps it
  // open; read again every second while shown.
  function showTerminal() {
    const shown = sessionState === 'alive' && (termWanted || needsYou());
    const panel = $('term');
    if (!needsYou()) heldNote = false;
    setText($('term-note'), termNote());
    $('term-note').hidden = !needsYou();
    const toggle = $('term-toggle');
    if (toggle.getAttribute('aria-expanded') !== String(shown)) toggle.setAttribute('aria-expanded', String(shown));
    if (panel.hidden === shown) {
      panel.hidden = !shown;
      if (shown) readPane();
    }
    if (shown && !termTimer) termTimer = setInterval(readPane, TERM_MS);
    if (!shown && termTimer) { clearInterval(termTimer); termTimer = 0; }
  }

  async function readPane() {
    if (termBusy) return;
    termBusy = true;
    try {
      const data = await request('/api/pane?tmux_name=' + encodeURIComponent(tmuxName));
      const screen = $('term-screen');
      if (typeof data.styled === 'string' && data.styled !== lastStyled) {
        lastStyled = data.styled;
        screen.innerHTML = data.styled;
        screen.scrollTop = screen.scrollHeight;
      }
      const choices = Array.isArray(data.choices) ? data.choices : [];
      const html = choices.map((c) => {
        const keys = Array.isArray(c.keys) ? c.keys.map(String) : [];
        const number = keys.length === 1 && /^[0-9]$/.test(keys[0]) ? keys[0] + '. ' : '';
        return '<button type="button" class="btn' + (c.selected ? ' selected' : '') + '" data-keys="' + esc(keys.join(' ')) + '">' +
          esc(number + String(c.label || '')) + '</button>';
      }).join('');
      if (html !== lastChoices) { lastChoices = html; $('term-choices').innerHTML = html; }
    } catch (e) {
      if (e && e.status === 404) refreshMeta();
    } finally {
      termBusy = false;
    }
  }

  async function pressKeys(keys) {
    try {
      await request('/api/keys', { tmux_name: tmuxName, keys });
      enterFastMode();
      setTimeout(readPane, 150);
      setTimeout(refreshMeta, 400);
      return true;
    } catch (e) {
      toast('keys not sent: ' + e.message, true);
      return false;
    }
  }

  function holdForDialog() {
    heldNote = true;
    showTerminal();
    toast('not sent: answer the terminal first — your prompt is kept', true);
  }

  $('term').addEventListener('click', (e) => {
    const button = e.target.closest('button[data-keys]');
    if (!button) return;
    const keys = button.dataset.keys.split(' ').filter((k) => k);
    if (keys.length) pressKeys(keys);
  });
  $('term-toggle').addEventListener('click', () => {
    termWanted = $('term').hidden;
    showTerminal();
  });
  $('stop').addEventListener('click', async () => {
    const before = activity;
    if (!(await pressKeys(['Escape']))) return;
    stopOverride = { since: before ? before.since : null, at: new Date().toISOString() };
    if (before && (before.state === 'working' || before.state === 'needs_you')) activity = afterStop(before);
    else stopOverride = null;
    toast('stopped: Esc sent');
    showActivity();
    followActivity();
    showTerminal();
  });
  $('session-notice').addEventListener('click', async (e) => {
    const button = e.target.closest('#resume');
    if (!button || button.disabled) return;
    button.disabled = true;
    button.textContent = 'Resuming…';
    try {
      await request('/api/resume', { tmux_name: tmuxName });
      toast('resumed ' + tmuxName);
      enterFastMode();
    } catch (err) {
      toast('resume failed: ' + err.message, true);
    }
    await refreshMeta();
    showState();
  });

  // The "Jump to latest" pill floats just above the composer, however tall
  // the composer grows.
  if ('ResizeObserver' in window) {
    new ResizeObserver(() => {
      document.body.style.setProperty('--composer-h', $('composer-box').offsetHeight + 'px');
    }).observe($('composer-box'));
  }

  // ---- image paste ----
  function loadImage(blob) {
    return new Promise((resolve, reject) => {
      const url = URL.createObjectURL(blob);
      const img = new Image();
      img.onload = () => { URL.revokeObjectURL(url); resolve(img); };
      img.onerror = () => { URL.revokeObjectURL(url); reject(new Error('could not decode image')); };
      img.src = url;
    });
  }
  function drawScaled(img, w, h) {
    const canvas = document.createElement('canvas');
    canvas.width = w; canvas.height = h;
    canvas.getContext('2d').drawImage(img, 0, 0, w, h);
    return canvas;
  }
  function canvasBlob(canvas, quality) {
    return new Promise((resolve, reject) => {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('could not encode image'))), 'image/jpeg', quality);
    });
  }
  function blobBase64(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => { const s = String(reader.result); resolve(s.slice(s.indexOf(',') + 1)); };
      reader.onerror = () => reject(reader.error || new Error('could not read image'));
      reader.readAsDataURL(blob);
    });
  }
  function previewUrl(img, maxSide) {
    const w = img.naturalWidth, h = img.naturalHeight;
    const scale = Math.min(1, maxSide / Math.max(w, h));
    return drawScaled(img, Math.max(1, Math.round(w * scale)), Math.max(1, Math.round(h * scale))).toDataURL('image/jpeg', PREVIEW_QUALITY);
  }
  const kb = (bytes) => Math.round(bytes / 1024);

  async function attachImage(file) {
    const img = await loadImage(file);
    const w = img.naturalWidth, h = img.naturalHeight;
    let ext = (file.type.split('/')[1] || '').trim() || 'png';
    if (ext === 'jpeg') ext = 'jpg';
    let blob = file, uw = w, uh = h;
    const resized = w > MAX_SIDE || h > MAX_SIDE;
    if (resized) {
      const scale = MAX_SIDE / Math.max(w, h);
      uw = Math.round(w * scale); uh = Math.round(h * scale);
      blob = await canvasBlob(drawScaled(img, uw, uh), UPLOAD_QUALITY);
      ext = 'jpg';
    }
    const dataB64 = await blobBase64(blob);
    const r = await request('/api/upload', { data_b64: dataB64, ext });
    attachments.push({ path: r.path, bytes: Number(r.bytes) || 0, width: uw, height: uh,
      thumb: previewUrl(img, 200), full: previewUrl(img, 1600) });
    drawStrip();
    toast(resized ? 'attached · resized ' + w + '×' + h + ' → ' + uw + '×' + uh
                  : 'attached ' + w + '×' + h + ' · ' + kb(Number(r.bytes) || 0) + ' KB');
  }

  composer.addEventListener('paste', (e) => {
    const items = e.clipboardData ? Array.from(e.clipboardData.items || []) : [];
    const item = items.find((it) => it.kind === 'file' && /^image\//.test(it.type));
    if (!item) return;
    const file = item.getAsFile();
    if (!file) return;
    e.preventDefault();
    attachImage(file).catch((err) => toast('paste failed: ' + (err && err.message), true));
  });

  function drawStrip() {
    $('strip').innerHTML = attachments.map((a, i) => {
      const tip = a.width + '×' + a.height + ' px · ' + kb(a.bytes) + ' KB · click to zoom · ✕ to remove. The image is uploaded to the container at a temp path; we inject @<path> into the prompt at send time so Claude reads the file. Hidden from the composer text on purpose.';
      return '<div class="tile" role="button" tabindex="0" data-index="' + i + '" aria-label="Attachment ' + (i + 1) + ', ' + a.width + '×' + a.height + ', click to zoom" data-tip="' + esc(tip) + '">' +
        '<img src="' + esc(a.thumb) + '" alt="">' +
        '<span class="tile-cap">' + a.width + '×' + a.height + '</span>' +
        '<button type="button" class="tile-remove" data-remove="' + i + '" title="Remove" aria-label="Remove attachment ' + (i + 1) + '">×</button></div>';
    }).join('');
  }
  function openZoom(a) {
    $('zoom-img').src = a.full || a.thumb;
    $('zoom-cap').textContent = a.width + '×' + a.height + ' · ' + kb(a.bytes) + ' KB · click anywhere or press Esc to close';
    $('zoom').hidden = false;
  }
  function closeZoom() { $('zoom').hidden = true; $('zoom-img').removeAttribute('src'); }
  $('strip').addEventListener('click', (e) => {
    const rm = e.target.closest('[data-remove]');
    if (rm) {
      attachments.splice(Number(rm.dataset.remove), 1);
      drawStrip();
      return;
    }
    const tile = e.target.closest('.tile');
    if (tile) openZoom(attachments[Number(tile.dataset.index)]);
  });
  $('strip').addEventListener('keydown', (e) => {
    const tile = e.target.closest('.tile');
    if (tile && e.target === tile && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      openZoom(attachments[Number(tile.dataset.index)]);
    }
  });
  $('zoom').addEventListener('click', closeZoom);

  // ---- jump to latest, keys ----
  // The page's own adjustments only ever move the feed down (towards the
  // end); moving up is the reader, who then no longer follows the end.
  let lastScrollTop = 0;
  feed.addEventListener('scroll', () => {
    if (feed.scrollTop < lastScrollTop - 1) letGo();
    lastScrollTop = feed.scrollTop;
    updateJump();
  }, { passive: true });
  $('jump').addEventListener('click', () => {
    scrollToBottom(true);
    setTimeout(updateJump, 250);
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !$('zoom').hidden) { closeZoom(); return; }
    if (e.key === 'End' && !e.shiftKey && !e.ctrlKey && !e.metaKey && document.activeElement !== composer) {
      e.preventDefault();
      scrollToBottom(true);
      setTimeout(updateJump, 250);
    }
  });

  // ---- header web link ----
  $('web-link').addEventListener('click', async (e) => {
    e.preventDefault();
    if (!webTarget) return;
    try {
      await request('/api/desktop/open_url', { url: webTarget, session_id: 'vorda-rc-claudeai-' + tmuxName });
      toast('opened on ' + WEB_APP_NAME + ' (desktop browser)');
    } catch (err) {
      toast('open failed: ' + err.message, true);
    }
  });

  // ---- context meter ----
  // The thread shown has its own usage; the session list's is that of the
  // session's bound thread, used until the thread's is known.
  let threadUsage = null;
  let sessionUsage = null;
  const formatCount = (n) => Number(n).toLocaleString('en-US');
  function shortModel(model) {
    return String(model || '').replace(/^claude-/, '').replace(/-\d{8}$/, '');
  }
  function showUsage() {
    const u = threadUsage || sessionUsage;
    const box = $('ctx');
    const used = u ? Number(u.context_tokens) : NaN;
    const size = u ? Number(u.context_window) : NaN;
    if (!(Number.isFinite(used) && size > 0)) {
      box.hidden = true;
    } else {
      const pct = Math.round((100 * used) / size);
      const level = pct > 95 ? 'full' : pct > 80 ? 'high' : 'ok';
      setText($('ctx-text'), pct + ' % context');
      const width = Math.min(100, Math.max(0, pct)) + '%';
      if ($('ctx-fill').style.width !== width) $('ctx-fill').style.width = width;
      const cls = 'ctx-meter ' + level;
      if (box.className !== cls) box.className = cls;
      const compactions = Number(u.compactions) || 0;
      const tip = formatCount(used) + ' of ' + formatCount(size) + ' tokens of context in use' +
        (level === 'full' ? ' — nearly full: the assistant will compact soon' : level === 'high' ? ' — getting full' : '') +
        (compactions ? '; compacted ' + compactions + (compactions === 1 ? ' time' : ' times') : '') + '.';
      if (box.getAttribute('data-tip') !== tip) box.setAttribute('data-tip', tip);
      box.hidden = false;
    }
    const model = $('head-model');
    const name = u && typeof u.model === 'string' ? u.model : '';
    setText($('head-model'), shortModel(name));
    if (model.title !== name) model.title = name;
    model.hidden = !name;
  }

  // ---- find in the conversation ----
  let findHits = [];
  let findAt = -1;
  let findQuery = '';
  let findTimer = 0;
  function openFind() {
    $('find-bar').hidden = false;
    $('find-toggle').setAttribute('aria-expanded', 'true');
    $('find-input').focus();
    $('find-input').select();
  }
  function closeFind() {
    $('find-bar').hidden = true;
    $('find-toggle').setAttribute('aria-expanded', 'false');
    turnsView.clearMarks();
    feed.querySelectorAll('.find-current').forEach((el) => el.classList.remove('find-current'));
    findHits = []; findAt = -1; findQuery = '';
    setText($('find-count'), '');
  }
  function countFind() {
    setText($('find-count'), !findQuery ? '' : findHits.length ? (findAt + 1) + ' of ' + findHits.length : 'no match');
  }
  async function goFind(index) {
    if (!findHits.length) { countFind(); return; }
    findAt = (index + findHits.length) % findHits.length;
    countFind();
    letGo();
    const query = findQuery;
    const target = await turnsView.showHit(findHits[findAt], query);
    if (!target || query !== findQuery) return;
    feed.querySelectorAll('.find-current').forEach((el) => el.classList.remove('find-current'));
    target.classList.add('find-current');
    target.scrollIntoView({ block: 'center' });
    updateJump();
  }
  // A new query starts at the newest hit: the reader is at the end.
  function runFind() {
    findQuery = $('find-input').value.trim();
    findHits = findQuery ? turnsView.find(findQuery) : [];
    if (!findQuery) { turnsView.clearMarks(); countFind(); return; }
    goFind(findHits.length - 1);
  }
  $('find-toggle').addEventListener('click', () => { if ($('find-bar').hidden) openFind(); else closeFind(); });
  $('find-close').addEventListener('click', () => { closeFind(); $('find-toggle').focus(); });
  $('find-prev').addEventListener('click', () => goFind(findAt - 1));
  $('find-next').addEventListener('click', () => goFind(findAt + 1));
  $('find-input').addEventListener('input', () => { clearTimeout(findTimer); findTimer = setTimeout(runFind, 200); });
  $('find-input').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      clearTimeout(findTimer);
      if ($('find-input').value.trim() !== findQuery) runFind();
      else goFind(findAt + (e.shiftKey ? -1 : 1));
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeFind();
      $('find-toggle').focus();
    }
  });

  // ---- a turn asked for in the address ----
  // Turns above it still take their height (edits become diffs, earlier
  // turns are drawn later): for a few seconds the turn is brought back
  // into view should it leave it, until the reader scrolls.
  const HOLD_TURN_MS = 3000;
  let heldTurn = null;
  function keepHeldTurn() {
    if (!heldTurn) return;
    // The slot is a layout-less wrapper: its turn is what has a place.
    const turn = heldTurn.slot.querySelector('.turn');
    if (performance.now() > heldTurn.until || !turn) { heldTurn = null; return; }
    const r = turn.getBoundingClientRect();
    const f = feed.getBoundingClientRect();
    if (r.bottom < f.top + 20 || r.top > f.bottom - 20) turn.scrollIntoView({ block: 'center' });
    requestAnimationFrame(keepHeldTurn);
  }
  const releaseTurn = () => { heldTurn = null; };
  feed.addEventListener('wheel', releaseTurn, { passive: true });
  feed.addEventListener('touchstart', releaseTurn, { passive: true });
  feed.addEventListener('keydown', releaseTurn);
  function showWantedTurn() {
    letGo();
    const slot = turnsView.reveal(Math.min(wantedTurn, cachedTurns.length - 1));
    const turn = slot && slot.querySelector('.turn');
    if (!turn) { scrollToBottom(false); return; }
    turn.classList.add('turn-target');
    turn.scrollIntoView({ block: 'center' });
    heldTurn = { slot, until: performance.now() + HOLD_TURN_MS };
    requestAnimationFrame(keepHeldTurn);
    updateJump();
  }

  // ---- changes in the working tree ----
  let changesOpen = false;
  const CHANGE_WORDS = { modified: 'modified', added: 'added', deleted: 'deleted', renamed: 'renamed', untracked: 'new' };
  function changesWord(n) { return n === 1 ? '1 file' : formatCount(n) + ' files'; }
  function showChangesCount(c) {
    const t = c && c.git === true && c.totals ? c.totals : null;
    const text = t && Number(t.files) > 0 ? 'Changes · ' + formatCount(t.files) : 'Changes';
    setText($('changes-toggle'), text);
  }
  function changesUrl(extra) {
    return '/api/changes?tmux_name=' + encodeURIComponent(tmuxName) + (extra || '');
  }
  async function loadChanges() {
    const body = $('changes-body');
    let data;
    try {
      data = await request(changesUrl(''));
    } catch (e) {
      body.innerHTML = '<p class="changes-note">Could not read the changes: ' + esc(e.message) + '</p>';
      setText($('changes-summary'), '');
      return;
    }
    if (!data || data.git !== true) {
      setText($('changes-summary'), '');
      body.innerHTML = '<p class="changes-note">This session\'s folder is not a git work tree, so there are no changes to show.</p>';
      return;
    }
    const files = Array.isArray(data.files) ? data.files : [];
    const totals = data.totals || {};
    const where = [data.branch ? 'on ' + data.branch : data.head ? 'detached at ' + data.head : '',
      data.upstream ? (Number(data.ahead) || 0) + ' ahead, ' + (Number(data.behind) || 0) + ' behind ' + data.upstream : ''].filter((x) => x).join(' · ');
    setText($('changes-summary'), changesWord(Number(totals.files) || files.length) + ' +' + (Number(totals.added) || 0) + ' \u2212' +
      (Number(totals.removed) || 0) + (where ? ' · ' + where : ''));
    if (!files.length) { body.innerHTML = '<p class="changes-note">No changes: the working tree matches HEAD.</p>'; return; }
    body.innerHTML = '<ul class="changes-files">' + files.map((f) => {
      const status = CHANGE_WORDS[f.status] ? f.status : 'modified';
      const from = f.old_path ? '<span class="change-from mono">' + esc(f.old_path) + ' → </span>' : '';
      return '<li class="change" data-status="' + esc(status) + '"><button type="button" class="change-file" aria-expanded="false" data-path="' + esc(f.path) + '">' +
        '<span class="change-status">' + esc(CHANGE_WORDS[status]) + '</span>' + from + '<span class="change-path mono">' + esc(f.path) + '</span>' +
        (f.binary ? '<span class="change-binary">binary</span>' : VordaTurns.countLabel(Number(f.added) || 0, Number(f.removed) || 0)) +
        '</button><div class="change-diff" hidden></div></li>';
    }).join('') + '</ul>';
  }
  async function toggleChange(button) {
    const box = button.nextElementSibling;
    const open = button.getAttribute('aria-expanded') !== 'true';
    button.setAttribute('aria-expanded', String(open));
    box.hidden = !open;
    if (!open || box.dataset.loaded) return;
    const path = button.getAttribute('data-path');
    box.innerHTML = '<p class="changes-note">Loading…</p>';
    try {
      const r = await request(changesUrl('&path=' + encodeURIComponent(path)));
      const text = typeof r.diff === 'string' ? r.diff : '';
      box.dataset.loaded = '1';
      if (!text.trim()) { box.innerHTML = '<p class="changes-note">No text changes to show (a binary file, or only its mode changed).</p>'; return; }
      const rows = VordaTurns.unifiedRows(text, VordaTurns.languageOfPath(path));
      box.innerHTML = '<div class="diff file-diff"><div class="diff-head"><span class="diff-path mono">' + esc(path) + '</span>' +
        VordaTurns.copyButtonHtml('path', path) + '</div><div class="diff-body" tabindex="0">' + VordaTurns.unifiedRowsHtml(rows) + '</div>' +
        (r.truncated ? '<p class="changes-note">The diff is cut: it is longer than what is shown.</p>' : '') + '</div>';
    } catch (e) {
      box.innerHTML = '<p class="changes-note">Could not read the diff: ' + esc(e.message) + '</p>';
    }
  }
  $('changes-body').addEventListener('click', (e) => {
    const copy = e.target.closest('button[data-act="copy"]');
    if (copy) { VordaTurns.copyFrom(copy); return; }
    const button = e.target.closest('button.change-file');
    if (button) toggleChange(button);
  });
  $('changes-refresh').addEventListener('click', () => loadChanges());
  $('changes-toggle').addEventListener('click', () => {
    changesOpen = !changesOpen;
    $('changes-toggle').setAttribute('aria-pressed', String(changesOpen));
    $('changes-view').hidden = !changesOpen;
    feed.hidden = changesOpen;
    if (changesOpen) loadChanges();
    else { scrollToBottom(false); updateJump(); }
  });

  // ---- start ----
  // A search hit in a thread no session is bound to: the conversation,
  // read-only, with nothing to send to.
  if (!tmuxName && wantedThread) {
    $('head-label').textContent = 'Conversation';
    $('head-tmux').textContent = wantedThread;
    $('composer-box').hidden = true;
    $('changes-toggle').hidden = true;
    $('pill').hidden = true;
    const readThread = async () => {
      try {
        await readTurns(activeUuid);
      } catch (e) {
        if (e && e.status === 404) {
          $('feed-tail').innerHTML = '<div class="feed-note">No conversation has the id <code>' + esc(wantedThread) + '</code>.</div>';
          return false;
        }
      }
      loaded = true;
      render();
      turnsView.tick();
      return true;
    };
    readThread().then((found) => {
      if (!found) return;
      if (wantedTurn >= 0 && cachedTurns.length) showWantedTurn();
      else scrollToBottom(false);
      setInterval(readThread, SLOW_MS);
    });
    return;
  }
  if (!tmuxName) {
    feed.innerHTML = '<div class="feed-note">Missing <code>?session=&lt;tmux_name&gt;</code> query parameter.</div>';
    $('head-label').textContent = '…';
    sendBtn.disabled = true;
    return;
  }
  $('head-tmux').textContent = tmuxName;
  $('hint-tmux').textContent = tmuxName;
  // The session list first: a session that does not exist is not asked for
  // its conversation at all.
  showState();
  refreshMeta().then(() => {
    if (sessionState === 'missing') return null;
    return tailRead().then(() => {
      if (wantedTurn >= 0 && cachedTurns.length) showWantedTurn();
      else scrollToBottom(false);
    });
  });
  startTimer(SLOW_MS);
})();
