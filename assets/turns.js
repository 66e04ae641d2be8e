// Conversation rendering shared by the chat page and the management page's
// drawer. Turns arrive in the conversation answer's JSON form; this draws
// them the way the assistant's own terminal shows a conversation: prompts
// and replies as Markdown, each tool call with its result beneath it,
// thinking collapsed, slash commands as one line, interruptions and
// compactions as small notes, attachments as chips, and a sub-agent's work
// or a tool's whole output fetched only when asked for.
//
// Markdown goes through marked, then DOMPurify (see "Markdown" below): raw
// HTML in a transcript is shown as text, the sanitiser is the second wall
// (an explicit list of tags and attributes, links only to http(s) and
// mailto, opened in a new tab), and texts too costly for marked are shown
// plain.
'use strict';
(function (global) {
  // Lines of a tool's output shown before "Show full output".
  const PREVIEW_LINES = 6;
  // Rendered Markdown is kept per text: polling redraws the same turns.
  const MARKDOWN_CACHE_LIMIT = 4000;

  function esc(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;').replace(/`/g, '&#96;');
  }

  function timeOfDay(ts) {
    if (!ts) return '';
    const d = new Date(ts);
    return isNaN(d.getTime()) ? '' : d.toLocaleTimeString();
  }

  // ---- Markdown ----
  //
  // A transcript holds whatever a web page, a file or a tool told the
  // assistant, so its texts are rendered as Markdown and nothing more:
  // - HTML written in a text, block or inline, whole or cut off, is text.
  //   marked's lexer is given a tokenizer that makes no HTML tokens and
  //   escapes every piece of text (left alone, marked passes the text after
  //   an unclosed <pre>, <code>, <kbd> or <script> through unescaped);
  // - the sanitiser keeps only the tags and attributes marked's own
  //   renderer writes. Nothing from a text can name the page's classes or
  //   ids, style itself, or collide with the page's forms; what the page
  //   adds (tab stops, link targets) is set on the sanitised nodes;
  // - a text marked would take long over (too long, too many lines, runs of
  //   emphasis that never close, nesting hundreds deep) is shown as plain
  //   text, and nesting is cut at a depth before marked sees it, so one
  //   turn never holds the page for long.

  const marked = global.marked;
  const purify = global.DOMPurify;
  const markdownReady = !!(marked && typeof marked.parse === 'function' && typeof marked.Tokenizer === 'function' &&
    purify && typeof purify.sanitize === 'function' && purify.isSupported !== false);

  // Limits on what marked is given; past them a text is shown plain.
  // marked's block rules cost per line and its inline rules per character,
  // and an emphasis or strikethrough opener that never closes makes it
  // search the rest of the text for a closer: openers times length is what
  // those may cost (and likewise code spans, links and angle brackets). Lists and quotes nest at most MAX_NESTING deep; deeper
  // lines become text.
  // A plain text is drawn up to plainChars: laying out megabytes of text
  // holds a page for seconds.
  // The sanitiser and the page's drawing cost per element: marked's output
  // with more than `elements` tags is shown plain too.
  const MARKDOWN_LIMITS = Object.freeze({
    chars: 20000, lines: 500, emphasisSearch: 1500000, markupSearch: 10000000, nesting: 16, elements: 600, plainChars: 65536,
  });
  const MAX_NESTING = MARKDOWN_LIMITS.nesting;

  // Like marked's own escaping: entities already in the text stay entities.
  function escText(value) {
    return String(value)
      .replace(/&(?!#?\w+;)/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  let markedOptions = null;
  // The languages of the code blocks of the text being rendered, in order.
  let codeLanguages = [];
  if (markdownReady) {
    const tokenizer = new marked.Tokenizer();
    // A block of HTML is a paragraph of its literal text, line by line.
    tokenizer.html = function (src) {
      const cap = this.rules.block.html.exec(src);
      if (!cap) return undefined;
      const text = escText(cap[0].replace(/\n+$/, '')).replace(/\n/g, '<br>');
      return { type: 'paragraph', raw: cap[0], text, tokens: [{ type: 'text', raw: cap[0], text }] };
    };
    // An inline tag, comment or declaration is text. No raw-block state
    // is kept, so what follows a lone <pre> is escaped as usual.
    tokenizer.tag = function (src) {
      const cap = this.rules.inline.tag.exec(src);
      if (cap) return { type: 'text', raw: cap[0], text: escText(cap[0]) };
      return undefined;
    };
    tokenizer.inlineText = function (src) {
      const cap = this.rules.inline.text.exec(src);
      if (cap) return { type: 'text', raw: cap[0], text: escText(cap[0]) };
      return undefined;
    };
    // Behind the tokenizer, the renderer: an HTML token of any kind, block
    // or inline, should one still be made, is drawn as text. (No walkTokens
    // pass: marked 4 gathers its results with Array.concat per token,
    // which turns a text of many small tokens quadratic.)
    const renderer = new marked.Renderer();
    renderer.html = (html) => escText(html);
    // A code block's language becomes its class after sanitising (see
    // finishMarkdown): the sanitiser lets no class through.
    renderer.code = (code, infostring) => {
      const lang = String(infostring || '').match(/\S*/)[0];
      codeLanguages.push(/^[\w+#.-]{1,40}$/.test(lang) ? lang : '');
      return '<pre><code>' + esc(String(code).replace(/\n$/, '') + '\n') + '</code></pre>\n';
    };
    // A picture in a text is offered as a link: nothing is fetched from
    // wherever a transcript points.
    renderer.image = (href, title, text) => {
      if (!href) return text || '';
      return '<a href="' + esc(href) + '">' + (text || esc(href)) + '</a>';
    };
    // Not silent: an error inside marked (a stack overflow, say) must throw,
    // and the text is then shown plain, instead of marked's error message.
    markedOptions = { gfm: true, breaks: true, headerIds: false, mangle: false, tokenizer, renderer };
  }

  // Exactly what marked's renderer writes, and no attribute that reaches
  // the page: no class, id, style, name, form, data-* or aria-*.
  const PURIFY_CONFIG = {
    ALLOWED_TAGS: ['a', 'blockquote', 'br', 'code', 'del', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr',
      'input', 'li', 'ol', 'p', 'pre', 'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul'],
    ALLOWED_ATTR: ['align', 'checked', 'disabled', 'href', 'start', 'title', 'type'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
    // Attributes that are no address: without this DOMPurify holds their
    // values to ALLOWED_URI_REGEXP too, and drops them.
    ADD_URI_SAFE_ATTR: ['align', 'start', 'type'],
    ALLOW_ARIA_ATTR: false,
    ALLOW_DATA_ATTR: false,
    RETURN_DOM_FRAGMENT: true,
  };

  // What the page adds to sanitised Markdown, on its nodes.
  function finishMarkdown(fragment) {
    for (const a of fragment.querySelectorAll('a[href]')) {
      a.setAttribute('target', '_blank');
      a.setAttribute('rel', 'noopener noreferrer');
    }
    // Code and tables scroll sideways: keyboard users must reach them.
    for (const el of fragment.querySelectorAll('pre, table')) el.setAttribute('tabindex', '0');
    // Every pre > code is a code block of marked's: HTML in a text is text.
    const codes = fragment.querySelectorAll('pre > code');
    if (codes.length === codeLanguages.length) {
      codes.forEach((code, i) => { if (codeLanguages[i]) code.className = 'language-' + codeLanguages[i]; });
    }
    // A task list's box is the only input Markdown makes, and it is read-only.
    for (const input of fragment.querySelectorAll('input')) {
      if (input.getAttribute('type') === 'checkbox') input.setAttribute('disabled', '');
      else input.remove();
    }
  }

  function countMatches(text, re) {
    let n = 0;
    re.lastIndex = 0;
    while (re.exec(text) !== null) n += 1;
    return n;
  }

  // Whether marked can render `source` quickly; if not it is shown plain.
  function markdownFits(source) {
    const length = source.length;
    if (length > MARKDOWN_LIMITS.chars) return false;
    if (countMatches(source, /\n/g) >= MARKDOWN_LIMITS.lines) return false;
    // A run of *, _ or ~ before a non-space may open emphasis or a
    // strikethrough (marked searches on from one inside a word too).
    const openers = countMatches(source, /[*_~]+(?=[^\s*_~])/g);
    if (openers * length > MARKDOWN_LIMITS.emphasisSearch) return false;
    // So may a run of backticks (a code span), a [ (a link) or a < (an
    // autolink or a tag) that is not closed, at a smaller cost.
    const markup = countMatches(source, /`+|[[<]/g);
    return markup * length <= MARKDOWN_LIMITS.markupSearch;
  }

  // Nesting is cut before marked sees it. A line's depth is an upper bound
  // of how deep marked would nest it: one per `>` or list marker at its
  // start, and one per two columns of indentation (the least a nested item
  // needs). From where a line would go deeper than MAX_NESTING, the rest of
  // it is text: its markers escaped, its indentation dropped.
  const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/;
  const DEEP_START = new RegExp('^[ \\t>*+\\-.)\\d]{' + Math.ceil(MAX_NESTING / 2) + '}', 'm');
  function flattenMarkers(rest) {
    return rest.replace(/^(?:[ \t]*(?:>|[-*+](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$)))+/, (prefix) =>
      prefix.replace(/[ \t]+/g, ' ').trim().replace(/[>*+-]|(\d)([.)])/g, (m, digit, dot) => (digit ? digit + '\\' + dot : '\\' + m)));
  }
  function cutLine(line) {
    let i = 0;
    let col = 0;
    let markers = 0;
    while (i < line.length) {
      const c = line[i];
      let next = i + 1;
      let cols = 0;
      let opens = 0;
      if (c === ' ') cols = 1;
      else if (c === '\t') cols = 4 - (col % 4);
      else if (c === '>') opens = 1;
      else {
        const m = LIST_MARKER.exec(line.slice(i, i + 11));
        if (!m) break;
        next = i + m[0].length;
        opens = 1;
      }
      if (markers + opens + Math.floor((col + cols) / 2) > MAX_NESTING) {
        return line.slice(0, i) + flattenMarkers(line.slice(i).replace(/^[ \t]+/, ''));
      }
      i = next;
      col += cols;
      markers += opens;
    }
    return line;
  }
  function cutNesting(source) {
    if (!DEEP_START.test(source)) return source;
    return source.split('\n').map(cutLine).join('\n');
  }

  function plainHtml(text) { return '<p>' + esc(text).replace(/\n/g, '<br>') + '</p>'; }
  // Text that is not rendered as Markdown, kept as written.
  function plainBlockHtml(text) {
    const cut = text.length > MARKDOWN_LIMITS.plainChars;
    let end = MARKDOWN_LIMITS.plainChars;
    if (cut && /[\ud800-\udbff]/.test(text[end - 1])) end -= 1;
    const shown = cut ? text.slice(0, end) : text;
    const rest = cut ? '\n… ' + formatCount(text.length - shown.length) + ' more characters not shown' : '';
    return '<pre class="md-plain" tabindex="0">' + esc(shown) + esc(rest) + '</pre>';
  }

  function renderMarkdown(source) {
    if (!markdownReady) return plainHtml(source);
    if (!markdownFits(source)) return plainBlockHtml(source);
    try {
      codeLanguages = [];
      const html = String(marked.parse(cutNesting(source), markedOptions));
      // Every < of the text itself is escaped: each one left opens a tag.
      if (countMatches(html, /<[a-z]/g) > MARKDOWN_LIMITS.elements) return plainBlockHtml(source);
      const fragment = purify.sanitize(html, PURIFY_CONFIG);
      finishMarkdown(fragment);
      const box = document.createElement('div');
      box.appendChild(fragment);
      return box.innerHTML.trim();
    } catch (_) {
      return plainBlockHtml(source);
    }
  }

  const markdownCache = new Map();
  function markdownHtml(text) {
    const source = String(text == null ? '' : text);
    const hit = markdownCache.get(source);
    if (hit !== undefined) return hit;
    const html = renderMarkdown(source);
    if (markdownCache.size >= MARKDOWN_CACHE_LIMIT) markdownCache.clear();
    markdownCache.set(source, html);
    return html;
  }

  // The first Markdown a page renders pays for compiling marked's and the
  // sanitiser's code paths. That happens once at load, while the page
  // waits for its first answer, not inside the first drawing of turns.
  if (markdownReady) {
    setTimeout(() => {
      markdownHtml('# a\n\nSome **bold**, `code`, a [link](https://example.com) and\n\n- a list\n1. an item\n\n' +
        '> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint f() { return 0; }\n```\n<b>html</b>');
      markdownCache.clear();
    }, 0);
  }

  // ---- turn classification ----

  // A prompt is what the user typed: a user turn without a kind, or one
  // typed while the assistant was busy. Tool results, commands and notes
  // are user-role records too, but never prompts.
  function isPrompt(turn) {
    if (!turn || turn.role !== 'user' || turn.sidechain) return false;
    return !turn.kind || turn.kind === 'queued';
  }
  function countPrompts(turns) {
    return (Array.isArray(turns) ? turns : []).filter(isPrompt).length;
  }

  function blocksOf(turn) { return turn && Array.isArray(turn.blocks) ? turn.blocks : []; }
  function roleClass(role) {
    return role === 'user' ? 'role-user' : role === 'assistant' ? 'role-assistant' : 'role-other';
  }
  function firstLine(text) {
    const line = String(text || '').split('\n').map((l) => l.trim()).find((l) => l !== '');
    return line || '';
  }

  // A tool call's summary is what the call is about (the file of a Write,
  // Edit or Read, the command of Bash, a TodoWrite's items), or for other
  // tools the compact JSON of its input cut at 200 characters. The terminal
  // shows the one input that says what the call does (the command, the
  // file, the pattern); so does this, with the JSON as the tooltip. A cut
  // JSON text still yields its leading values.
  const MAIN_INPUT_KEYS = ['command', 'file_path', 'notebook_path', 'pattern', 'url', 'query', 'description', 'prompt', 'path', 'skill'];
  function toolLine(summary) {
    const text = String(summary || '');
    if (!text.startsWith('{')) return text;
    let input = null;
    try { input = JSON.parse(text); } catch (_) { input = null; }
    if (input && typeof input === 'object' && !Array.isArray(input)) {
      const key = MAIN_INPUT_KEYS.find((k) => typeof input[k] === 'string' && input[k].trim() !== '');
      if (key) return input[key];
      if (Array.isArray(input.todos)) return 'todo list · ' + input.todos.length + (input.todos.length === 1 ? ' item' : ' items');
      return text;
    }
    if (text.startsWith('{"todos":[')) return 'todo list';
    for (const key of MAIN_INPUT_KEYS) {
      const m = text.match(new RegExp('"' + key + '":"((?:[^"\\\\]|\\\\.)*)("|$)'));
      if (!m) continue;
      try {
        // A cut may leave half an escape at the end.
        const body = /(^|[^\\])(\\\\)*\\$/.test(m[1]) ? m[1].slice(0, -1) : m[1];
        const value = JSON.parse('"' + body + '"');
        if (value.trim() !== '') return m[2] || value.endsWith('…') ? value : value + '…';
      } catch (_) { /* not a whole string: try the next key */ }
    }
    return text;
  }
  // Terminal colour codes in command and tool output are noise here.
  function plainTerminal(text) {
    return String(text == null ? '' : text).replace(/\x1b\[[0-9;?]*[ -\/]*[@-~]/g, '');
  }
  function formatCount(n) { return Number(n).toLocaleString('en-US'); }

  // ---- a view: rendering plus what the reader has opened ----

  // `request(path)` answers parsed JSON or throws; `uuid()` names the
  // conversation shown. What the reader opened (thinking, whole outputs,
  // sub-agents) survives redraws of the same conversation.
  // `onDrawn()`, if given, is called after each slice of a large drawing
  // that finishes its earlier turns in later tasks.
  function createView({ request, uuid, onDrawn }) {
    let thinkOpen = new Set();
    let fulls = new Map();   // tool_use_id -> {open, loading, text, truncated, error}
    let agents = new Map();  // agent id -> {open, loading, turns, error}
    let inputs = new Map();  // tool_use id -> {open, loading, text, truncated, error}
    let generation = 0;
    let container = null;
    let lastTurns = [];

    function reset() {
      generation += 1;
      thinkOpen = new Set(); fulls = new Map(); agents = new Map(); inputs = new Map();
      forgetSlots();
    }

    // ---- blocks ----

    function thinkingHtml(b, key) {
      const text = String(b.text || '');
      return '<details class="blk-thinking" data-think="' + esc(key) + '"' + (thinkOpen.has(key) ? ' open' : '') + '>' +
        '<summary><span class="think-tag">thinking</span><span class="think-first">' + esc(firstLine(text)) + '</span></summary>' +
        '<div class="think-body md">' + markdownHtml(text) + '</div></details>';
    }

    // `agent`: the sub-agent whose turns hold this result, if any; its
    // whole text may live in that agent's own file.
    function outputSlotHtml(b, agent) {
      const id = typeof b.tool_use_id === 'string' ? b.tool_use_id : '';
      const preview = typeof b.preview === 'string' ? b.preview : null;
      const shown = plainTerminal(preview != null ? preview : b.summary);
      if (shown === '' && preview == null) return '<div class="tool-out empty">(no output)</div>';
      const lines = shown.split('\n');
      const longer = preview != null && (Number(b.full_length) > preview.length || lines.length > PREVIEW_LINES);
      if (!id || !longer) {
        return '<pre class="tool-out">' + esc(shown) + '</pre>';
      }
      const st = fulls.get(id) || {};
      let html = '';
      if (st.open && typeof st.text === 'string') {
        html += '<pre class="tool-full" tabindex="0">' + esc(plainTerminal(st.text)) + '</pre>';
        if (st.truncated) {
          html += '<div class="tool-cut">Cut at 256 KB: the whole output is longer than what is shown.</div>';
        }
        html += '<button type="button" class="link-btn" data-act="full" data-id="' + esc(id) + '">Hide full output</button>';
      } else {
        const head = lines.slice(0, PREVIEW_LINES).join('\n');
        html += '<pre class="tool-out">' + esc(head) + (lines.length > PREVIEW_LINES || Number(b.full_length) > preview.length ? '\n…' : '') + '</pre>';
        const size = Number(b.full_length) > 0 ? ' · ' + formatCount(b.full_length) + ' chars' : '';
        html += '<button type="button" class="link-btn" data-act="full" data-id="' + esc(id) + '"' + (st.loading ? ' disabled' : '') + '>' +
          (st.loading ? 'Loading…' : 'Show full output' + size) + '</button>';
        if (st.error) html += '<span class="slot-error">could not load: ' + esc(st.error) + '</span>';
      }
      return '<div class="full-slot" data-full="' + esc(id) + '"' + (agent ? ' data-agent="' + esc(agent) + '"' : '') + '>' + html + '</div>';
    }

    function resultHtml(b, agent) {
      const err = b.is_error === true;
      return '<div class="tool-result' + (err ? ' error' : '') + '"><span class="tool-tag ' + (err ? 'error' : 'result') + '">' +
        (err ? 'error' : 'tool_result') + '</span>' + outputSlotHtml(b, agent) + '</div>';
    }

    function agentSlotInner(id) {
      const st = agents.get(id) || {};
      if (!st.open) {
        return '<button type="button" class="link-btn agent-btn" data-act="agent" data-agent="' + esc(id) + '"' + (st.loading ? ' disabled' : '') + '>' +
          (st.loading ? 'Loading sub-agent…' : 'Show sub-agent work') + '</button>' +
          (st.error ? '<span class="slot-error">could not load: ' + esc(st.error) + '</span>' : '');
      }
      const turns = Array.isArray(st.turns) ? st.turns : [];
      return '<button type="button" class="link-btn agent-btn" data-act="agent" data-agent="' + esc(id) + '">Hide sub-agent work</button>' +
        '<div class="agent-turns">' + (turns.length
          ? turnsHtml(turns, 'a:' + id + ':', id)
          : '<div class="turn-note">No sub-agent turns recorded.</div>') + '</div>';
    }

    function toolUseHtml(b, { results, agent }) {
      const result = typeof b.id === 'string' ? results.get(b.id) : undefined;
      const err = result && result.is_error === true;
      let html = '<div class="blk-tool' + (err ? ' error' : '') + '"><div class="tool-head"><span class="tool-tag">tool_use</span> <span class="tool-name mono">' +
        esc(b.name) + '</span></div>' + (b.summary ? summaryHtml(b.summary) : '');
      if (Number(b.input_length) > 0 && typeof b.id === 'string' && b.id) {
        html += '<div class="input-slot" data-input="' + esc(b.id) + '"' + (agent ? ' data-agent="' + esc(agent) + '"' : '') + '>' +
          inputSlotInner(b) + '</div>';
      }
      if (result) html += resultHtml(result, agent);
      if (typeof b.agent_id === 'string' && b.agent_id) {
        html += '<div class="agent-slot" data-agent="' + esc(b.agent_id) + '">' + agentSlotInner(b.agent_id) + '</div>';
      }
      return html + '</div>';
    }

    // A call's whole input, fetched when the reader asks: the summary
    // shows only what the call is about (its file, its command, its items).
    function inputSlotInner(b) {
      const id = b.id;
      const st = inputs.get(id) || {};
      if (st.open && typeof st.text === 'string') {
        return '<pre class="tool-full tool-input" tabindex="0">' + esc(st.text) + '</pre>' +
          (st.truncated ? '<div class="tool-cut">Cut at 256 KB: the whole input is longer than what is shown.</div>' : '') +
          '<button type="button" class="link-btn" data-act="input" data-id="' + esc(id) + '">Hide whole input</button>';
      }
      return '<button type="button" class="link-btn" data-act="input" data-id="' + esc(id) + '"' + (st.loading ? ' disabled' : '') + '>' +
        (st.loading ? 'Loading…' : 'Show whole input · ' + formatCount(b.input_length) + ' chars') + '</button>' +
        (st.error ? '<span class="slot-error">could not load: ' + esc(st.error) + '</span>' : '');
    }

    // A background task's report: one line, its output on demand.
    function notificationHtml(b, key) {
      const id = String(b.task_id || '');
      const status = String(b.status || '');
      const line = 'Task ' + (id || '?') + (status ? ' · ' + status : '') + (b.summary ? ' · ' + b.summary : '');
      const output = String(b.output || '');
      if (output.trim() === '') {
        return '<div class="turn turn-note" data-kind="notification" data-task="' + esc(id) + '"><span>' + esc(line) + '</span></div>';
      }
      const k = key + 'task';
      return '<div class="turn turn-note" data-kind="notification" data-task="' + esc(id) + '"><details class="compact-summary task-output" data-think="' + esc(k) + '"' +
        (thinkOpen.has(k) ? ' open' : '') + '><summary>' + esc(line) + '</summary><pre class="tool-full" tabindex="0">' +
        esc(plainTerminal(output)) + '</pre></details></div>';
    }

    function apiErrorLine(b) {
      const n = Number(b.count) || 1;
      return 'API error' + (n > 1 ? ' \u00d7' + n : '') + ': ' + String(b.summary || 'request failed');
    }

    // The whole input is the tooltip; when it says more than the line, the
    // line takes focus so a keyboard reaches the tooltip too.
    function summaryHtml(summary) {
      const line = toolLine(summary);
      return '<div class="tool-summary mono"' + (line !== String(summary) ? ' tabindex="0"' : '') + ' data-tip="' + esc(summary) + '">' +
        esc(line) + '</div>';
    }

    function blockHtml(b, key, ctx) {
      if (!b || typeof b !== 'object') return '';
      switch (b.kind) {
        case 'text':
          return String(b.text || '').trim() === '' ? '' : '<div class="blk-text md">' + markdownHtml(b.text) + '</div>';
        case 'thinking':
          return String(b.text || '').trim() === '' ? '' : thinkingHtml(b, key);
        case 'tool_use':
          return toolUseHtml(b, ctx);
        case 'tool_result':
          return '<div class="blk-tool orphan">' + resultHtml(b, ctx.agent) + '</div>';
        case 'attachment':
          return chipHtml(b);
        case 'notification':
          return notificationHtml(b, key);
        case 'api_error':
          return '<div class="turn-note" data-kind="api_error"><span>' + esc(apiErrorLine(b)) + '</span></div>';
        default:
          // A kind this page does not know yet: its text if it has one.
          if (typeof b.text === 'string' && b.text !== '') {
            return '<div class="blk-text blk-unknown"><p>' + esc(b.text).replace(/\n/g, '<br>') + '</p></div>';
          }
          return '<span class="chip">[' + esc(b.kind || 'block') + ']</span>';
      }
    }

    function chipHtml(b) {
      const label = b.media === 'image' ? '[image]' : b.media === 'pdf' ? '[PDF]' : '[' + (b.media || 'file') + ']';
      const tip = b.media_type || b.media || '';
      return '<span class="chip"' + (tip ? ' tabindex="0" data-tip="' + esc(tip) + '"' : '') + '>' + esc(label) + '</span>';
    }

    function blocksHtml(blocks, keyPrefix, ctx) {
      let html = '';
      let chips = '';
      blocks.forEach((b, i) => {
        if (b && b.kind === 'attachment') { chips += chipHtml(b); return; }
        if (chips) { html += '<div class="chips">' + chips + '</div>'; chips = ''; }
        html += blockHtml(b, keyPrefix + i, ctx);
      });
      if (chips) html += '<div class="chips">' + chips + '</div>';
      return html;
    }

    // ---- turns ----

    function headHtml(t, label, tags, timeSuffix) {
      return '<div class="turn-head"><span class="turn-role">' + esc(label) + '</span>' + tags +
        '<span class="turn-time">' + esc(timeOfDay(t.timestamp) + (timeSuffix || '')) + '</span></div>';
    }

    function turnHtml(t, { key = '', results = new Map(), agent = '', extraClass = '', timeSuffix = '', cont = false } = {}) {
      const kind = typeof t.kind === 'string' ? t.kind : '';
      const blocks = blocksOf(t);
      const text = blocks.filter((b) => b && typeof b.text === 'string').map((b) => b.text).join('\n');
      if (kind === 'command') {
        const line = plainTerminal(text).replace(/\n+$/, '');
        if (line.startsWith('/') && !line.includes('\n')) {
          return '<div class="turn turn-command"><span class="cmd-line mono">' + esc(line) + '</span><span class="turn-time">' +
            esc(timeOfDay(t.timestamp)) + '</span></div>';
        }
        return '<div class="turn turn-command"><pre class="cmd-out mono" tabindex="0">' + esc(line) + '</pre></div>';
      }
      if (kind === 'notification') {
        return blocks.filter((b) => b && b.kind === 'notification').map((b, i) => notificationHtml(b, key + i)).join('');
      }
      if (kind === 'api_error') {
        const b = blocks.find((x) => x && x.kind === 'api_error') || {};
        return '<div class="turn turn-note" data-kind="api_error" role="note"><span>' + esc(apiErrorLine(b)) + '</span></div>';
      }
      if (kind === 'interrupted' || (kind === 'compact' && t.role !== 'user')) {
        return '<div class="turn turn-note" data-kind="' + esc(kind) + '"><span>' + esc(text.trim() || kind) + '</span></div>';
      }
      if (kind === 'compact') {
        const k = key + 'summary';
        return '<div class="turn turn-note" data-kind="compact"><details class="compact-summary" data-think="' + esc(k) + '"' +
          (thinkOpen.has(k) ? ' open' : '') + '><summary>Summary of the earlier conversation</summary><div class="md">' +
          markdownHtml(text) + '</div></details></div>';
      }
      let label = t.role || '';
      let tags = '';
      let cls = roleClass(t.role);
      if (kind === 'queued') tags += '<span class="turn-tag">queued</span>';
      else if (kind === 'tool_result') { label = 'tool result'; cls = 'role-other'; }
      else if (kind) tags += '<span class="turn-tag">' + esc(kind) + '</span>';
      if (t.sidechain && t.role === 'user' && !kind) label = 'sub-agent prompt';
      const classes = 'turn ' + cls + (kind === 'queued' ? ' queued' : '') + (cont ? ' cont' : '') + (extraClass ? ' ' + extraClass : '');
      return '<div class="' + classes + '">' + (cont ? '' : headHtml(t, label, tags, timeSuffix)) +
        blocksHtml(blocks, key, { results, agent }) + '</div>';
    }

    function turnsHtml(turns, keyPrefix, agent = '') {
      // Each result goes beneath the call that asked for it.
      const useIds = new Set();
      for (const t of turns) {
        for (const b of blocksOf(t)) if (b && b.kind === 'tool_use' && typeof b.id === 'string') useIds.add(b.id);
      }
      const results = new Map();
      for (const t of turns) {
        for (const b of blocksOf(t)) {
          if (b && b.kind === 'tool_result' && useIds.has(b.tool_use_id)) results.set(b.tool_use_id, b);
        }
      }
      const paired = (b) => b && b.kind === 'tool_result' && results.has(b.tool_use_id);
      let html = '';
      let prev = null;
      turns.forEach((t, i) => {
        if (!t || typeof t !== 'object') return;
        const blocks = blocksOf(t);
        if (blocks.length && blocks.every(paired)) return;
        const shown = blocks.filter((b) => !paired(b));
        const view = shown.length === blocks.length ? t : Object.assign({}, t, { blocks: shown });
        // One reply spread over several requests (text, a tool, more text)
        // reads as one turn: later parts carry no head of their own.
        const cont = prev && prev.role === 'assistant' && !prev.kind && t.role === 'assistant' && !t.kind;
        html += turnHtml(view, { key: keyPrefix + i + ':', results, agent, cont });
        prev = t;
      });
      return html;
    }

    // ---- a live list: one slot per turn, redrawn only when it changed ----
    //
    // A poll hands over the whole list and the index from which it may
    // differ from the last one. Only those turns are drawn again, plus the
    // earlier ones whose look depends on them: the call whose result just
    // arrived, and the turn after one that became hidden or shown (its
    // head). A slot whose markup came out the same is not touched, so a
    // selection, an open <details> or the scroll position inside unchanged
    // turns survives every tick. Slots are `display: contents` wrappers,
    // leaving the layout exactly as one flat list of turns.

    let listEl = null;
    let slots = [];          // one element per turn
    let slotHtml = [];       // the markup each slot holds
    let slotShown = [];      // whether the turn draws anything
    let useAt = new Map();   // tool_use id -> index of its turn
    let resultAt = new Map(); // tool_use id -> {index, block} of its result

    function forgetSlots() {
      backlog = [];
      clearTimeout(backlogTimer);
      backlogTimer = 0;
      gapStart = gapEnd = 0;
      slots = []; slotHtml = []; slotShown = [];
      useAt = new Map(); resultAt = new Map();
      lastTurns = [];
      if (listEl) listEl.textContent = '';
    }

    const liveResults = {
      has(id) { return useAt.has(id) && resultAt.has(id); },
      get(id) { return useAt.has(id) && resultAt.has(id) ? resultAt.get(id).block : undefined; },
    };

    // Index bookkeeping for turn `i` leaving or joining the list; the
    // earlier turns whose drawing depends on it are marked dirty.
    function unlearn(t, i, dirty) {
      for (const b of blocksOf(t)) {
        if (!b || typeof b !== 'object') continue;
        if (b.kind === 'tool_use' && typeof b.id === 'string' && useAt.get(b.id) === i) {
          useAt.delete(b.id);
          if (resultAt.has(b.id)) dirty.add(resultAt.get(b.id).index);
        } else if (b.kind === 'tool_result' && typeof b.tool_use_id === 'string') {
          const r = resultAt.get(b.tool_use_id);
          if (r && r.index === i) {
            resultAt.delete(b.tool_use_id);
            if (useAt.has(b.tool_use_id)) dirty.add(useAt.get(b.tool_use_id));
          }
        }
      }
    }
    function learn(t, i, dirty) {
      for (const b of blocksOf(t)) {
        if (!b || typeof b !== 'object') continue;
        if (b.kind === 'tool_use' && typeof b.id === 'string') {
          useAt.set(b.id, i);
          if (resultAt.has(b.id)) dirty.add(resultAt.get(b.id).index);
        } else if (b.kind === 'tool_result' && typeof b.tool_use_id === 'string') {
          resultAt.set(b.tool_use_id, { index: i, block: b });
          if (useAt.has(b.tool_use_id)) dirty.add(useAt.get(b.tool_use_id));
        }
      }
    }

    // Whether turn `i` of `turns` draws anything: not when all it holds are
    // results shown beneath their calls.
    function slotShows(turns, i) {
      const t = turns[i];
      if (!t || typeof t !== 'object') return false;
      const blocks = blocksOf(t);
      return !(blocks.length && blocks.every((b) => b && b.kind === 'tool_result' && liveResults.has(b.tool_use_id)));
    }

    // The markup of turn `i` of `turns`, the same as the whole-list drawing
    // gives it; the showing of the turns before it is already known.
    function drawSlot(turns, i) {
      if (!slotShown[i]) return '';
      const t = turns[i];
      const blocks = blocksOf(t);
      const shown = blocks.filter((b) => !(b && b.kind === 'tool_result' && liveResults.has(b.tool_use_id)));
      const view = shown.length === blocks.length ? t : Object.assign({}, t, { blocks: shown });
      let p = i - 1;
      while (p >= 0 && !slotShown[p]) p -= 1;
      const prev = p >= 0 ? turns[p] : null;
      const cont = !!(prev && prev.role === 'assistant' && !prev.kind && t.role === 'assistant' && !t.kind);
      return turnHtml(view, { key: 'm:' + i + ':', results: liveResults, cont });
    }

    function slotAt(i) {
      if (!slots[i]) {
        slots[i] = document.createElement('div');
        slots[i].className = 'turn-slot';
      }
      return slots[i];
    }

    function paint(i) {
      slotAt(i);
      const html = drawSlot(lastTurns, i);
      if (html === slotHtml[i]) return false;
      slotHtml[i] = html;
      slots[i].innerHTML = html;
      return true;
    }

    // Drawing thousands of turns in one go holds the main thread for
    // hundreds of milliseconds. A large drawing paints the last turns at
    // once (a reader starts at the end) and the earlier ones afterwards,
    // from the end backwards, a few milliseconds per task.
    const DRAW_AT_ONCE = 40;   // at most, in the same task
    const DRAW_AT_LEAST = 6;   // about a screenful
    const SLICE_MS = 6;
    const ATTACH_BATCH = 150;
    let backlog = [];          // turns still to paint, ascending
    let backlogTimer = 0;
    // Slots gapStart..gapEnd-1 are not in the document yet: the browser
    // lays out only what is attached, and earlier turns join in slices.
    let gapStart = 0, gapEnd = 0;

    // Attaches the detached slots from `from` on, in order, before the
    // first attached slot after them.
    function closeGap(from) {
      const start = Math.max(gapStart, Math.min(from, gapEnd));
      if (start < gapEnd && listEl) {
        const frag = document.createDocumentFragment();
        for (let i = start; i < gapEnd; i += 1) frag.appendChild(slotAt(i));
        const after = gapEnd < slots.length ? slots[gapEnd] : null;
        listEl.insertBefore(frag, after && after.parentNode === listEl ? after : null);
      }
      gapEnd = start;
      if (gapEnd === gapStart) gapStart = gapEnd = 0;
    }

    function dropBacklog() {
      backlog = [];
      clearTimeout(backlogTimer);
      backlogTimer = 0;
      closeGap(0);
    }

    // Earlier turns gain their height above the reader: the browser's
    // scroll anchoring keeps what the reader sees in place.
    function paintBacklogSlice() {
      backlogTimer = 0;
      const until = performance.now() + SLICE_MS;
      do {
        const i = backlog.pop();
        if (i < slots.length) paint(i);
      } while (backlog.length && performance.now() < until);
      // The painted turns after the last one still waiting join the document
      // in batches: each joining costs a layout of the whole list.
      let pending = gapStart - 1;
      for (let b = backlog.length - 1; b >= 0; b -= 1) if (backlog[b] < gapEnd) { pending = backlog[b]; break; }
      const ready = gapEnd - (pending + 1);
      const joined = ready > 0 && (ready >= ATTACH_BATCH || !backlog.length);
      if (joined) closeGap(pending + 1);
      if (backlog.length) backlogTimer = setTimeout(paintBacklogSlice, 0);
      else dropBacklog();
      if (joined && onDrawn) onDrawn();
    }

    // Shows `turns` in the mounted list; those before `from` are the same
    // turns as in the previous call. Answers how many slots were redrawn
    // now (a large drawing finishes its earlier turns in later tasks).
    function show(turns, from) {
      const next = Array.isArray(turns) ? turns : [];
      const old = lastTurns;
      const keep = Math.max(0, Math.min(Number(from) || 0, old.length, next.length));
      const dirty = new Set();
      for (let i = keep; i < old.length; i += 1) unlearn(old[i], i, dirty);
      for (let i = keep; i < next.length; i += 1) learn(next[i], i, dirty);
      lastTurns = next;
      while (slots.length > next.length) {
        const gone = slots.pop();
        if (gone) gone.remove();
        slotHtml.pop();
        slotShown.pop();
      }
      gapEnd = Math.min(gapEnd, slots.length);
      gapStart = Math.min(gapStart, gapEnd);
      const oldLength = slots.length;
      // Slot elements are made when first painted or attached: a large
      // drawing does not make thousands of them in one task.
      const added = next.length - slots.length;
      while (slots.length < next.length) {
        slots.push(null); slotHtml.push(''); slotShown.push(false);
      }
      let first = keep;
      dirty.forEach((i) => { if (i < first) first = i; });
      const todo = [];
      let carry = false;  // the previous turn's showing changed
      for (let i = first; i < next.length; i += 1) {
        if (i < keep && !dirty.has(i) && !carry) continue;
        const wasShown = slotShown[i];
        slotShown[i] = slotShows(next, i);
        // A hidden turn passes the change on to the next one that shows.
        carry = slotShown[i] !== wasShown || (carry && !slotShown[i]);
        todo.push(i);
      }
      const waiting = new Set(backlog.filter((i) => i < next.length));
      let redrawn = 0;
      if (todo.length <= DRAW_AT_ONCE && !waiting.size) {
        todo.forEach((i) => { if (paint(i)) redrawn += 1; });
      } else {
        // From the end, while the task is short; the rest waits.
        const until = performance.now() + 2 * SLICE_MS;
        let k = todo.length - 1;
        for (let n = 0; k >= 0 && n < DRAW_AT_ONCE && (n < DRAW_AT_LEAST || performance.now() < until); k -= 1, n += 1) {
          waiting.delete(todo[k]);
          if (paint(todo[k])) redrawn += 1;
        }
        for (; k >= 0; k -= 1) waiting.add(todo[k]);
      }
      backlog = Array.from(waiting).sort((x, y) => x - y);
      // New slots join the document now, except those before the last one
      // still waiting, which join as the backlog reaches them (only when
      // no earlier gap is open, so that one gap keeps the order simple).
      if (added > 0 && listEl) {
        let cut = oldLength;
        if (gapStart === gapEnd) {
          for (let b = backlog.length - 1; b >= 0; b -= 1) if (backlog[b] >= oldLength) { cut = backlog[b] + 1; break; }
          if (cut > oldLength) { gapStart = oldLength; gapEnd = cut; }
        }
        const frag = document.createDocumentFragment();
        for (let i = cut; i < slots.length; i += 1) frag.appendChild(slotAt(i));
        listEl.appendChild(frag);
      }
      if (backlog.length && !backlogTimer) backlogTimer = setTimeout(paintBacklogSlice, 0);
      if (!backlog.length) dropBacklog();
      return redrawn;
    }

    function mount(el) {
      listEl = el;
      forgetSlots();
    }

    // ---- on-demand loads ----

    function redrawSlots(selector, attr, value, inner) {
      if (!container) return;
      container.querySelectorAll(selector).forEach((el) => {
        if (el.getAttribute(attr) === value) el.innerHTML = inner();
      });
    }

    async function toggleFull(id, agent) {
      const st = fulls.get(id) || {};
      fulls.set(id, st);
      const redraw = () => {
        if (!container) return;
        container.querySelectorAll('.full-slot').forEach((el) => {
          if (el.getAttribute('data-full') !== id) return;
          const block = findResult(id);
          if (block) el.outerHTML = outputSlotHtml(block, el.getAttribute('data-agent') || '');
        });
      };
      if (st.open) { st.open = false; redraw(); return; }
      if (typeof st.text === 'string') { st.open = true; redraw(); return; }
      if (st.loading) return;
      st.loading = true; st.error = '';
      redraw();
      const gen = generation;
      try {
        const r = await request('/api/conversation/' + encodeURIComponent(uuid()) + '/tool_result/' + encodeURIComponent(id) +
          (agent ? '?agent=' + encodeURIComponent(agent) : ''));
        if (gen !== generation) return;
        st.text = typeof r.text === 'string' ? r.text : '';
        st.truncated = r.truncated === true;
        st.open = true;
      } catch (e) {
        if (gen !== generation) return;
        st.error = (e && e.message) || 'error';
      }
      st.loading = false;
      redraw();
    }

    function findUse(id) {
      const lists = [lastTurns];
      agents.forEach((a) => { if (Array.isArray(a.turns)) lists.push(a.turns); });
      for (const turns of lists) {
        for (const t of turns) {
          for (const b of blocksOf(t)) if (b && b.kind === 'tool_use' && b.id === id) return b;
        }
      }
      return null;
    }

    async function toggleInput(id, agent) {
      const st = inputs.get(id) || {};
      inputs.set(id, st);
      const redraw = () => {
        const use = findUse(id);
        if (use) redrawSlots('.input-slot', 'data-input', id, () => inputSlotInner(use));
      };
      if (st.open) { st.open = false; redraw(); return; }
      if (typeof st.text === 'string') { st.open = true; redraw(); return; }
      if (st.loading) return;
      st.loading = true; st.error = '';
      redraw();
      const gen = generation;
      try {
        const r = await request('/api/conversation/' + encodeURIComponent(uuid()) + '/tool_result/' + encodeURIComponent(id) +
          '?part=input' + (agent ? '&agent=' + encodeURIComponent(agent) : ''));
        if (gen !== generation) return;
        st.text = typeof r.text === 'string' ? r.text : '';
        st.truncated = r.truncated === true;
        st.open = true;
      } catch (e) {
        if (gen !== generation) return;
        st.error = (e && e.message) || 'error';
      }
      st.loading = false;
      redraw();
    }

    // A session's sub-agents, each opening as a call's sub-agent work does.
    function agentListHtml(list) {
      const items = (Array.isArray(list) ? list : []).filter((a) => a && typeof a.agent_id === 'string' && a.agent_id);
      if (!items.length) return '';
      return '<details class="subagent-list" data-think="subagents"' + (thinkOpen.has('subagents') ? ' open' : '') + '><summary>Sub-agents (' +
        items.length + ')</summary><ul>' + items.map((a) => {
          const status = ['running', 'done', 'failed'].includes(a.status) ? a.status : 'running';
          const n = Number(a.turn_count) || 0;
          return '<li class="subagent" data-agent-id="' + esc(a.agent_id) + '" data-status="' + esc(status) + '">' +
            '<span class="subagent-type mono">' + esc(a.agent_type || 'agent') + '</span>' +
            '<span class="subagent-status">' + esc(status) + '</span>' +
            '<span class="subagent-turns">' + formatCount(n) + (n === 1 ? ' turn' : ' turns') + '</span>' +
            (a.workflow_id ? '<span class="subagent-wf mono">workflow ' + esc(a.workflow_id) + '</span>' : '') +
            '<span class="subagent-id mono">' + esc(a.agent_id) + '</span>' +
            '<div class="agent-slot" data-agent="' + esc(a.agent_id) + '">' + agentSlotInner(a.agent_id) + '</div></li>';
        }).join('') + '</ul></details>';
    }

    // The result block with this tool_use_id, in the main turns or an
    // opened sub-agent's.
    function findResult(id) {
      const lists = [lastTurns];
      agents.forEach((a) => { if (Array.isArray(a.turns)) lists.push(a.turns); });
      for (const turns of lists) {
        for (const t of turns) {
          for (const b of blocksOf(t)) if (b && b.kind === 'tool_result' && b.tool_use_id === id) return b;
        }
      }
      return null;
    }

    async function loadAgent(id) {
      const st = agents.get(id);
      if (!st || st.loading) return;
      st.loading = true;
      const gen = generation;
      const before = JSON.stringify([st.open, st.turns, st.error]);
      try {
        const r = await request('/api/conversation/' + encodeURIComponent(uuid()) + '?sidechains=1&agent=' + encodeURIComponent(id));
        if (gen !== generation) return;
        st.turns = Array.isArray(r.turns) ? r.turns : [];
        st.error = '';
        st.open = true;
      } catch (e) {
        if (gen !== generation) return;
        st.error = (e && e.message) || 'error';
      }
      st.loading = false;
      // Unchanged turns are left alone, so a re-read never moves the reader.
      if (JSON.stringify([st.open, st.turns, st.error]) !== before) {
        redrawSlots('.agent-slot', 'data-agent', id, () => agentSlotInner(id));
      }
    }

    function toggleAgent(id) {
      const st = agents.get(id) || {};
      agents.set(id, st);
      if (st.open) { st.open = false; redrawSlots('.agent-slot', 'data-agent', id, () => agentSlotInner(id)); return; }
      st.error = '';
      const pending = loadAgent(id);
      redrawSlots('.agent-slot', 'data-agent', id, () => agentSlotInner(id));
      return pending;
    }

    // An opened sub-agent whose call has no result yet is still working:
    // its turns are read again on each tick of the page's live tail.
    function tick() {
      agents.forEach((st, id) => {
        if (!st.open || st.loading) return;
        const finished = lastTurns.some((t) => blocksOf(t).some((b) =>
          b && b.kind === 'tool_use' && b.agent_id === id && typeof b.id === 'string' && findResult(b.id) != null));
        if (!finished) loadAgent(id);
      });
    }

    function bind(el) {
      container = el;
      el.addEventListener('click', (e) => {
        const btn = e.target.closest && e.target.closest('button[data-act]');
        if (!btn || !el.contains(btn)) return;
        if (btn.dataset.act === 'full') {
          const slot = btn.closest('.full-slot');
          toggleFull(btn.dataset.id || '', (slot && slot.getAttribute('data-agent')) || '');
        }
        else if (btn.dataset.act === 'agent') toggleAgent(btn.dataset.agent || '');
        else if (btn.dataset.act === 'input') {
          const slot = btn.closest('.input-slot');
          toggleInput(btn.dataset.id || '', (slot && slot.getAttribute('data-agent')) || '');
        }
      });
      // `toggle` does not bubble; the capture phase still passes here.
      el.addEventListener('toggle', (e) => {
        const d = e.target;
        if (!d || !d.matches || !d.matches('details[data-think]')) return;
        const key = d.getAttribute('data-think');
        if (d.open) thinkOpen.add(key); else thinkOpen.delete(key);
      }, true);
    }

    return {
      bind,
      reset,
      tick,
      mount,
      show,
      // Whether earlier turns of a large drawing are still to come.
      drawing() { return backlog.length > 0; },
      html(turns) {
        lastTurns = Array.isArray(turns) ? turns : [];
        return turnsHtml(lastTurns, 'm:');
      },
      // One turn on its own, e.g. the chat page's optimistic bubble.
      turnHtml(t, opts) { return turnHtml(t, opts || {}); },
      // The list of a session's sub-agents (the thread answer's `subagents`).
      agentListHtml,
    };
  }

  // ---- conversation deltas ----

  // The query for what changed since `heldCount` turns read at `rev`; the
  // whole conversation when nothing is held yet.
  function deltaQuery(heldCount, rev) {
    return rev ? '?since=' + heldCount + '&rev=' + encodeURIComponent(rev) : '?since=0';
  }

  // The held turns updated by a delta answer: { turns, from (the first
  // turn that may differ from `held`), rev }. An answer that starts afresh
  // or cannot be spliced replaces everything.
  function applyDelta(held, answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    const fresh = Array.isArray(a.turns) ? a.turns : [];
    const start = Number(a.start);
    const rev = typeof a.rev === 'string' ? a.rev : '';
    if (a.reset === true || !Number.isInteger(start) || start < 0 || start > held.length) {
      return { turns: fresh, from: 0, rev };
    }
    return { turns: held.slice(0, start).concat(fresh), from: start, rev };
  }

  // A session's activity in the words `vorda-rc status` uses: "needs you",
  // "waiting 12m" (from `sinceMs`, a time in ms), or the state itself.
  function activityWords(state, sinceMs, nowMs) {
    if (state === 'needs_you') return 'needs you';
    if (state !== 'waiting') return String(state);
    if (!Number.isFinite(sinceMs)) return 'waiting';
    const minutes = Math.floor((nowMs - sinceMs) / 60000);
    if (minutes < 1) return 'waiting';
    if (minutes < 60) return 'waiting ' + minutes + 'm';
    if (minutes < 48 * 60) return 'waiting ' + Math.floor(minutes / 60) + 'h';
    return 'waiting ' + Math.floor(minutes / (24 * 60)) + 'd';
  }

  global.VordaTurns = { activityWords, applyDelta, createView, deltaQuery, isPrompt, countPrompts, esc, timeOfDay, markdownHtml, markdownReady, MARKDOWN_LIMITS, toolLine };
})(window);
