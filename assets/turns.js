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

  // The time of a turn; one not from today carries its date too (and its
  // year when that is not this one), or a January reply would read as
  // today's.
  function timeOfDay(ts, now) {
    if (!ts) return '';
    const d = new Date(ts);
    if (isNaN(d.getTime())) return '';
    const today = now instanceof Date ? now : new Date();
    const time = d.toLocaleTimeString();
    if (d.toDateString() === today.toDateString()) return time;
    const opts = { month: 'short', day: 'numeric' };
    if (d.getFullYear() !== today.getFullYear()) opts.year = 'numeric';
    return d.toLocaleDateString(undefined, opts) + ', ' + time;
  }

  // ---- texts shown as typed ----

  // Web addresses in a plain text become links; everything else stays the
  // text it was. A closing bracket or a sentence's full stop after an
  // address is not part of it.
  const WEB_ADDRESS = /\bhttps?:\/\/[^\s<>"'`]+/g;
  function trimAddress(url) {
    let end = url.length;
    while (end > 0) {
      const c = url[end - 1];
      if ('.,;:!?\'"'.includes(c)) { end -= 1; continue; }
      const pair = { ')': '(', ']': '[', '}': '{' }[c];
      if (pair) {
        const body = url.slice(0, end);
        if (body.split(pair).length < body.split(c).length) { end -= 1; continue; }
      }
      break;
    }
    return url.slice(0, end);
  }
  function linkedText(text) {
    const source = String(text == null ? '' : text);
    let html = '';
    let last = 0;
    WEB_ADDRESS.lastIndex = 0;
    let m;
    while ((m = WEB_ADDRESS.exec(source)) !== null) {
      const url = trimAddress(m[0]);
      if (!/^https?:\/\/[^/]/.test(url)) continue;
      html += esc(source.slice(last, m.index)) + '<a href="' + esc(url) + '" target="_blank" rel="noopener noreferrer">' + esc(url) + '</a>';
      last = m.index + url.length;
      WEB_ADDRESS.lastIndex = last;
    }
    return html + esc(source.slice(last));
  }

  // ---- copying ----

  // The page may be served over plain http on a LAN, where the async
  // clipboard is missing: a selected textarea and execCommand do instead.
  async function copyText(text) {
    try {
      if (navigator.clipboard && window.isSecureContext) {
        await navigator.clipboard.writeText(text);
        return true;
      }
    } catch (_) { /* fall through to the older way */ }
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    area.style.top = '0';
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch (_) { ok = false; }
    area.remove();
    return ok;
  }
  const COPY_ICON = '<svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" focusable="false"><path fill="none" stroke="currentColor" stroke-width="1.5" d="M5.5 5.5h8v8h-8zM2.5 10.5v-8h8"/></svg>';
  // A copy button: the text it copies rides along in data-copy, unless it
  // copies the code block it sits in.
  function copyButtonHtml(what, text) {
    return '<button type="button" class="copy-btn" data-act="copy"' + (text == null ? '' : ' data-copy="' + esc(text) + '"') +
      ' aria-label="Copy ' + esc(what) + '">' + COPY_ICON + '<span class="copy-word">Copy</span></button>';
  }
  // Shows "Copied" (or the failure) on the button for a moment.
  async function copyFrom(btn) {
    let text = btn.getAttribute('data-copy');
    if (text == null) {
      const box = btn.closest('.code-box, .diff');
      const code = box && box.querySelector('pre, .diff-body');
      text = code ? (code.matches('.diff-body') ? diffBodyText(code) : code.textContent) : '';
    }
    const ok = await copyText(text);
    const word = btn.querySelector('.copy-word');
    if (!word) return ok;
    word.textContent = ok ? 'Copied' : 'Copy failed';
    btn.classList.toggle('copied', ok);
    clearTimeout(btn._copyTimer);
    btn._copyTimer = setTimeout(() => { word.textContent = 'Copy'; btn.classList.remove('copied'); }, 1600);
    return ok;
  }
  // What a diff's copy button copies: the new text, as the file now reads.
  function diffBodyText(body) {
    return Array.from(body.querySelectorAll('.dl:not(.del) .dt')).map((el) => el.textContent).join('\n');
  }

  // ---- syntax highlighting ----

  const hljs = global.hljs && typeof global.hljs.highlight === 'function' ? global.hljs : null;
  // Debian ships the last of version 9; its upgrade notice is for its
  // own maintainers, not for the page's console.
  if (hljs && typeof hljs.configure === 'function') hljs.configure({ classPrefix: 'hljs-', hideUpgradeWarningAcceptNoSupportOrSecurityUpdates: true });
  const LANGUAGE_ALIASES = { sh: 'bash', zsh: 'bash', console: 'shell', js: 'javascript', mjs: 'javascript', cjs: 'javascript',
    jsx: 'javascript', ts: 'typescript', tsx: 'typescript', py: 'python', rb: 'ruby', rs: 'rust', 'c++': 'cpp', cc: 'cpp',
    cxx: 'cpp', hpp: 'cpp', hh: 'cpp', h: 'cpp', cs: 'cs', yml: 'yaml', toml: 'ini', html: 'xml', htm: 'xml', svg: 'xml',
    md: 'markdown', patch: 'diff', kt: 'kotlin', ps1: 'powershell', txt: 'plaintext', text: 'plaintext', jsonl: 'json' };
  function languageOf(name) {
    if (!hljs) return '';
    const lang = String(name || '').toLowerCase();
    const known = LANGUAGE_ALIASES[lang] || lang;
    return known && hljs.getLanguage(known) ? known : '';
  }
  // The language a file's name says, for drawing its diff.
  function languageOfPath(filePath) {
    const base = String(filePath || '').split('/').pop().toLowerCase();
    if (base === 'makefile' || base === 'gnumakefile') return languageOf('makefile');
    if (base === 'cmakelists.txt') return languageOf('cmake');
    if (base === 'dockerfile') return languageOf('dockerfile');
    const dot = base.lastIndexOf('.');
    return dot > 0 ? languageOf(base.slice(dot + 1)) : '';
  }
  // Highlighted markup of `text` (escaped by highlight.js itself), or the
  // escaped text when the language is unknown or the text too long to be
  // worth it.
  const HIGHLIGHT_MAX_CHARS = 40000;
  function highlightHtml(text, lang) {
    const source = String(text == null ? '' : text);
    if (!lang || !hljs || source.length > HIGHLIGHT_MAX_CHARS) return esc(source);
    try {
      return hljs.highlight(lang, source, true).value;
    } catch (_) {
      return esc(source);
    }
  }
  // Per line, for diffs: highlight.js keeps its state only within one call,
  // so a line is highlighted with what precedes it in the same side.
  function highlightLines(lines, lang) {
    if (!lang || !hljs) return lines.map(esc);
    const html = highlightHtml(lines.join('\n'), lang);
    // Spans may run over line ends: each line closes and reopens them.
    const out = [];
    const open = [];
    let current = '';
    const re = /(<span[^>]*>)|(<\/span>)|(\n)|([^<\n]+|<)/g;
    let m;
    while ((m = re.exec(html)) !== null) {
      if (m[1]) { open.push(m[1]); current += m[1]; }
      else if (m[2]) { open.pop(); current += m[2]; }
      else if (m[3]) { out.push(current + '</span>'.repeat(open.length)); current = open.join(''); }
      else current += m[4];
    }
    out.push(current + '</span>'.repeat(open.length));
    while (out.length < lines.length) out.push('');
    return out;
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
    const named = codes.length === codeLanguages.length;
    codes.forEach((code, i) => {
      const written = named ? codeLanguages[i] : '';
      if (written) code.className = 'language-' + written;
      const lang = languageOf(written);
      if (lang) {
        // highlight.js escapes the text it wraps in its spans.
        code.innerHTML = highlightHtml(code.textContent, lang);
        code.classList.add('hljs');
      }
      // Each block gets its copy button, outside the code it copies.
      const pre = code.parentNode;
      const box = document.createElement('div');
      box.className = 'code-box';
      pre.parentNode.insertBefore(box, pre);
      box.appendChild(pre);
      box.insertAdjacentHTML('beforeend', copyButtonHtml(written ? written + ' code' : 'code'));
    });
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

  // ---- edits as diffs ----

  // The lines of a string as an editor shows them: a final line end opens
  // no further line.
  function textLines(text) {
    const t = String(text == null ? '' : text);
    return t === '' ? [] : t.replace(/\r?\n$/, '').split(/\r?\n/);
  }

  // The rows of a line diff of `a` into `b`: {t: ' ' | '-' | '+', o, n}
  // with o and n the line's index in a and b. Common lines at both ends are
  // matched first; the middle by a longest common subsequence, unless that
  // would cost too much, when it is all removed and then all added.
  const DIFF_MAX_CELLS = 2500000;
  function lineDiff(a, b) {
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) head += 1;
    let tail = 0;
    while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail += 1;
    const rows = [];
    for (let i = 0; i < head; i += 1) rows.push({ t: ' ', o: i, n: i });
    const am = a.slice(head, a.length - tail);
    const bm = b.slice(head, b.length - tail);
    const n = am.length, m = bm.length;
    if (n * m > DIFF_MAX_CELLS || !n || !m) {
      for (let i = 0; i < n; i += 1) rows.push({ t: '-', o: head + i, n: -1 });
      for (let j = 0; j < m; j += 1) rows.push({ t: '+', o: -1, n: head + j });
    } else {
      // lcs[i][j]: the longest common run of am[i..] and bm[j..].
      const width = m + 1;
      const lcs = new Uint32Array((n + 1) * width);
      for (let i = n - 1; i >= 0; i -= 1) {
        for (let j = m - 1; j >= 0; j -= 1) {
          lcs[i * width + j] = am[i] === bm[j] ? lcs[(i + 1) * width + j + 1] + 1
            : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
        }
      }
      let i = 0, j = 0;
      while (i < n || j < m) {
        if (i < n && j < m && am[i] === bm[j]) { rows.push({ t: ' ', o: head + i, n: head + j }); i += 1; j += 1; }
        // Removed lines before added ones, as diff tools show them.
        else if (i < n && (j >= m || lcs[(i + 1) * width + j] >= lcs[i * width + j + 1])) { rows.push({ t: '-', o: head + i, n: -1 }); i += 1; }
        else { rows.push({ t: '+', o: -1, n: head + j }); j += 1; }
      }
    }
    for (let k = 0; k < tail; k += 1) rows.push({ t: ' ', o: a.length - tail + k, n: b.length - tail + k });
    return rows;
  }

  // The numbered lines of a tool result's `cat -n` snippet ("    12\tcode"
  // or "    12→code").
  function snippetLines(text) {
    const out = [];
    for (const line of String(text || '').split('\n')) {
      const m = /^\s*(\d+)(?:\t|\u2192)(.*)$/.exec(line);
      if (m) out.push({ n: Number(m[1]), text: m[2].replace(/\r$/, '') });
    }
    return out;
  }

  // The file line number of b[0], from where the new text appears in the
  // snippet; 0 when it cannot be told.
  function startLine(snippet, b) {
    const first = b.findIndex((l) => l.trim() !== '');
    if (first < 0 || !snippet.length) return 0;
    for (let j = 0; j < snippet.length; j += 1) {
      if (snippet[j].text !== b[first]) continue;
      let k = 1;
      while (k + first < b.length && j + k < snippet.length && snippet[j + k].text === b[first + k]) k += 1;
      if (k + first === b.length || j + k === snippet.length) {
        const n = snippet[j].n - first;
        return n > 0 ? n : 0;
      }
    }
    return 0;
  }

  const EDIT_TOOLS = new Set(['Edit', 'MultiEdit', 'Write', 'NotebookEdit']);
  // What a tool call did, in the words the terminal would use.
  const TOOL_VERBS = {
    Bash: 'Ran', BashOutput: 'Read output', KillShell: 'Stopped', KillBash: 'Stopped', Read: 'Read', NotebookRead: 'Read',
    Edit: 'Edited', MultiEdit: 'Edited', NotebookEdit: 'Edited', Write: 'Wrote', Grep: 'Searched', Glob: 'Listed', LS: 'Listed',
    WebFetch: 'Fetched', WebSearch: 'Searched the web', Task: 'Delegated', Agent: 'Delegated', TodoWrite: 'Planned',
    ExitPlanMode: 'Planned', Skill: 'Used skill', SlashCommand: 'Ran',
  };
  // Tools whose line is worth copying: a command, or a path.
  const COPY_WHAT = { Bash: 'command', Read: 'path', Write: 'path', Edit: 'path', MultiEdit: 'path', NotebookEdit: 'path', NotebookRead: 'path', LS: 'path' };
  // Past this many rows a diff folds, showing DIFF_FOLD_SHOWN of them.
  const DIFF_FOLD_ROWS = 40;
  const DIFF_FOLD_SHOWN = 24;
  const WRITE_FOLD_ROWS = 20;
  const MINUS = '\u2212';

  // One drawn row of a diff. Markers are text, so colour is not the only cue.
  function diffRowHtml(kind, oldNo, newNo, html) {
    const cls = kind === '+' ? 'add' : kind === '-' ? 'del' : 'ctx';
    const mark = kind === '+' ? '+' : kind === '-' ? MINUS : ' ';
    return '<div class="dl ' + cls + '"><span class="ln" aria-hidden="true">' + (oldNo || '') + '</span><span class="ln" aria-hidden="true">' +
      (newNo || '') + '</span><span class="mk">' + mark + '</span><span class="dt">' + (html === '' ? ' ' : html) + '</span></div>';
  }

  // The rows of one old → new change, numbered from `start` when known.
  function changeRows(oldText, newText, lang, start) {
    const a = textLines(oldText);
    const b = textLines(newText);
    const ah = highlightLines(a, lang);
    const bh = highlightLines(b, lang);
    const rows = lineDiff(a, b).map((r) => ({
      t: r.t,
      html: r.t === '-' ? ah[r.o] : bh[r.n],
      oldNo: start && r.o >= 0 ? start + r.o : 0,
      newNo: start && r.n >= 0 ? start + r.n : 0,
    }));
    return { rows, added: rows.filter((r) => r.t === '+').length, removed: rows.filter((r) => r.t === '-').length };
  }

  // The rows of a unified diff text (git's), numbered from its hunk heads.
  function unifiedRows(text, lang) {
    const rows = [];
    let oldNo = 0, newNo = 0;
    let inHunk = false;
    const lines = String(text || '').split('\n');
    if (lines.length && lines[lines.length - 1] === '') lines.pop();
    for (const line of lines) {
      const hunk = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@(.*)$/.exec(line);
      if (hunk) {
        oldNo = Number(hunk[1]); newNo = Number(hunk[2]);
        inHunk = true;
        rows.push({ t: '@', text: line });
        continue;
      }
      // A file's header lines (diff --git, index, ---, +++) up to its
      // first hunk.
      if (line.startsWith('diff --git ')) inHunk = false;
      // The path is the view's own header: git's lines naming it are left
      // out, what they say of the file (new, deleted, binary) is kept.
      if (!inHunk && /^(?:diff --git |index |--- |\+\+\+ )/.test(line)) continue;
      if (!inHunk || line.startsWith('\\')) { rows.push({ t: 'h', text: line }); continue; }
      const c = line[0];
      const body = line.slice(1);
      if (c === '+') rows.push({ t: '+', text: body, oldNo: 0, newNo: newNo++ });
      else if (c === '-') rows.push({ t: '-', text: body, oldNo: oldNo++, newNo: 0 });
      else rows.push({ t: ' ', text: body, oldNo: oldNo++, newNo: newNo++ });
    }
    // Each side highlighted on its own, as the file read before and after.
    const oldSide = highlightLines(rows.filter((r) => r.t === '-' || r.t === ' ').map((r) => r.text), lang);
    const newSide = highlightLines(rows.filter((r) => r.t === '+' || r.t === ' ').map((r) => r.text), lang);
    let oi = 0, ni = 0;
    for (const r of rows) {
      if (r.t === '-') { r.html = oldSide[oi++]; }
      else if (r.t === '+') { r.html = newSide[ni++]; }
      else if (r.t === ' ') { r.html = newSide[ni++]; oi += 1; }
      else r.html = esc(r.text);
    }
    return rows;
  }

  function unifiedRowsHtml(rows) {
    return rows.map((r) => {
      if (r.t === '@') return '<div class="dl hunk"><span class="dt">' + r.html + '</span></div>';
      if (r.t === 'h') return '<div class="dl meta"><span class="dt">' + r.html + '</span></div>';
      return diffRowHtml(r.t, r.oldNo, r.newNo, r.html);
    }).join('');
  }

  function countLabel(added, removed) {
    return '<span class="diff-stat"><span class="stat-add">+' + added + '</span> <span class="stat-del">' + MINUS + removed + '</span></span>';
  }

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
    let inputs = new Map();  // tool_use id -> {open, loading, text, truncated, input, done, error}
    let unfolded = new Set(); // tool_use ids whose long diff is shown whole
    let generation = 0;
    let container = null;
    let lastTurns = [];

    function reset() {
      generation += 1;
      thinkOpen = new Set(); fulls = new Map(); agents = new Map(); inputs = new Map(); unfolded = new Set();
      inputQueue = [];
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
      if (shown === '' && preview == null) return '<div class="tool-out no-output">(no output)</div>';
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
        (err ? 'Error' : 'Result') + '</span>' + outputSlotHtml(b, agent) + '</div>';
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
      const name = String(b.name || '');
      let html = '<div class="blk-tool' + (err ? ' error' : '') + '" data-tool="' + esc(name) + '"><div class="tool-head"><span class="tool-tag">' +
        esc(TOOL_VERBS[name] || 'Used') + '</span> <span class="tool-name mono">' + esc(name) + '</span></div>';
      const agentAttr = agent ? ' data-agent="' + esc(agent) + '"' : '';
      if (EDIT_TOOLS.has(name) && typeof b.id === 'string' && b.id && Number(b.input_length) > 0) {
        // Drawn as a diff once its whole input is in.
        html += '<div class="edit-slot" data-edit="' + esc(b.id) + '"' + agentAttr + '>' + editSlotInner(b, result, agent) + '</div>';
      } else {
        html += b.summary ? summaryHtml(b.summary, name) : '';
        if (Number(b.input_length) > 0 && typeof b.id === 'string' && b.id) {
          html += '<div class="input-slot" data-input="' + esc(b.id) + '"' + agentAttr + '>' + inputSlotInner(b) + '</div>';
        }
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
    function summaryHtml(summary, tool) {
      const line = toolLine(summary);
      const what = COPY_WHAT[tool];
      const html = '<div class="tool-summary mono"' + (line !== String(summary) ? ' tabindex="0"' : '') + ' data-tip="' + esc(summary) + '">' +
        esc(line) + '</div>';
      return what && line.trim() !== '' ? '<div class="tool-line">' + html + copyButtonHtml(what, line) + '</div>' : html;
    }

    // ---- edits ----

    // Whole inputs of edits are fetched two at a time, so a long
    // conversation does not send a burst of requests.
    let inputQueue = [];
    let inputsRunning = 0;
    function queueInput(id, agent) {
      const st = inputs.get(id) || {};
      inputs.set(id, st);
      if (st.queued || st.done || st.loading) return;
      st.queued = true;
      inputQueue.push([id, agent, generation]);
      setTimeout(pumpInputs, 0);
    }
    function pumpInputs() {
      while (inputsRunning < 2 && inputQueue.length) {
        const [id, agent, gen] = inputQueue.shift();
        if (gen !== generation) continue;
        inputsRunning += 1;
        fetchInput(id, agent).finally(() => {
          inputsRunning -= 1;
          if (gen === generation) redrawEdit(id);
          pumpInputs();
        });
      }
    }

    // Reads a call's whole input into its state; the answer's `input` is
    // the input itself when the daemon sends it.
    async function fetchInput(id, agent) {
      const st = inputs.get(id) || {};
      inputs.set(id, st);
      st.loading = true; st.error = '';
      const gen = generation;
      try {
        const r = await request('/api/conversation/' + encodeURIComponent(uuid()) + '/tool_result/' + encodeURIComponent(id) +
          '?part=input' + (agent ? '&agent=' + encodeURIComponent(agent) : ''));
        if (gen !== generation) return;
        st.text = typeof r.text === 'string' ? r.text : '';
        st.truncated = r.truncated === true;
        st.input = r.input && typeof r.input === 'object' && !Array.isArray(r.input) ? r.input : null;
        st.done = true;
      } catch (e) {
        if (gen !== generation) return;
        st.error = (e && e.message) || 'error';
      } finally {
        if (gen === generation) st.loading = false;
      }
    }

    function redrawEdit(id) {
      const use = findUse(id);
      if (use) redrawSlots('.edit-slot', 'data-edit', id, (el) => editSlotInner(use, findResult(id), el.getAttribute('data-agent') || ''));
    }

    function editSlotInner(b, result, agent) {
      const st = inputs.get(b.id) || {};
      if (st.input) {
        try { return editHtml(b, st.input, result); } catch (_) { /* an input of another shape: shown as text below */ }
      }
      if (!st.done && !st.error) queueInput(b.id, agent);
      let html = b.summary ? summaryHtml(b.summary, b.name) : '';
      if (st.error) html += '<span class="slot-error">could not load the edit: ' + esc(st.error) + '</span>';
      if (st.done || st.error) {
        html += '<div class="input-slot" data-input="' + esc(b.id) + '"' + (agent ? ' data-agent="' + esc(agent) + '"' : '') + '>' + inputSlotInner(b) + '</div>';
      }
      return html;
    }

    // An Edit, MultiEdit, Write or NotebookEdit call drawn as the change
    // it makes: the file as header, then its lines with +/− markers.
    function editHtml(b, input, result) {
      const name = String(b.name || '');
      const file = String(input.file_path || input.notebook_path || '');
      const lang = languageOfPath(file);
      const full = fulls.get(b.id);
      const resultText = full && typeof full.text === 'string' ? full.text
        : result ? String(result.preview != null ? result.preview : result.summary || '') : '';
      const snippet = snippetLines(resultText);
      const sections = [];  // {title, rows}
      let note = '';
      let oneSide = false;
      let foldAt = DIFF_FOLD_ROWS;
      if (name === 'Write') {
        const lines = textLines(input.content);
        const hl = highlightLines(lines, lang);
        sections.push({ rows: lines.map((l, i) => ({ t: '+', html: hl[i], oldNo: 0, newNo: i + 1 })) });
        const created = !result || /created/i.test(resultText) || !/updated|overwr/i.test(resultText);
        note = (created ? 'new file · ' : 'whole file · ') + lines.length + (lines.length === 1 ? ' line' : ' lines');
        oneSide = true;
        foldAt = WRITE_FOLD_ROWS;
      } else if (name === 'Edit') {
        const all = input.replace_all === true;
        const start = all ? 0 : startLine(snippet, textLines(input.new_string));
        sections.push(changeRows(input.old_string, input.new_string, lang, start));
        if (all) note = 'replace_all: every occurrence';
      } else if (name === 'MultiEdit') {
        const edits = Array.isArray(input.edits) ? input.edits : [];
        edits.forEach((e, i) => {
          const all = !!(e && e.replace_all === true);
          const c = changeRows(e && e.old_string, e && e.new_string, lang, all ? 0 : startLine(snippet, textLines(e && e.new_string)));
          c.title = 'Edit ' + (i + 1) + ' of ' + edits.length + (all ? ' · replace_all: every occurrence' : '');
          sections.push(c);
        });
        note = edits.length + (edits.length === 1 ? ' edit' : ' edits');
      } else {
        const mode = String(input.edit_mode || 'replace');
        const cellType = String(input.cell_type || '');
        const cell = input.cell_id != null ? 'cell ' + input.cell_id : input.cell_number != null ? 'cell #' + input.cell_number : 'cell';
        note = cell + ' · ' + mode + (cellType ? ' · ' + cellType : '');
        if (mode !== 'delete') {
          const lines = textLines(input.new_source);
          const hl = highlightLines(lines, languageOf(cellType === 'markdown' ? 'markdown' : 'python'));
          sections.push({ rows: lines.map((l, i) => ({ t: '+', html: hl[i], oldNo: 0, newNo: i + 1 })) });
        } else {
          sections.push({ rows: [], empty: 'The cell is deleted.' });
        }
        oneSide = true;
      }
      let added = 0, removed = 0, total = 0;
      for (const sec of sections) {
        for (const r of sec.rows) { if (r.t === '+') added += 1; else if (r.t === '-') removed += 1; }
        total += sec.rows.length;
      }
      const folded = total > foldAt && !unfolded.has(b.id);
      let budget = folded ? (foldAt === WRITE_FOLD_ROWS ? WRITE_FOLD_ROWS : DIFF_FOLD_SHOWN) : Infinity;
      let body = '';
      for (const sec of sections) {
        if (budget <= 0) break;
        if (sec.title) body += '<div class="dl sec"><span class="dt">' + esc(sec.title) + '</span></div>';
        if (sec.empty) body += '<div class="dl meta"><span class="dt">' + esc(sec.empty) + '</span></div>';
        const rows = sec.rows.slice(0, budget);
        budget -= rows.length;
        body += rows.map((r) => diffRowHtml(r.t, r.oldNo, r.newNo, r.html)).join('');
      }
      const head = '<div class="diff-head"><span class="diff-path mono">' + esc(file || '(no path)') + '</span>' +
        (file ? copyButtonHtml('path', file) : '') + (note ? '<span class="diff-note">' + esc(note) + '</span>' : '') +
        countLabel(added, removed) + '</div>';
      let foot = '';
      if (folded) {
        foot = '<button type="button" class="link-btn" data-act="unfold" data-id="' + esc(b.id) + '">Show all ' + formatCount(total) + ' lines</button>';
      } else if (total > foldAt) {
        foot = '<button type="button" class="link-btn" data-act="fold" data-id="' + esc(b.id) + '">Fold</button>';
      }
      return '<div class="diff' + (oneSide ? ' one-side' : '') + (folded ? ' folded' : '') + '">' + head +
        '<div class="diff-body">' + body + '</div>' + foot + '</div>';
    }

    function blockHtml(b, key, ctx) {
      if (!b || typeof b !== 'object') return '';
      switch (b.kind) {
        case 'text':
          if (String(b.text || '').trim() === '') return '';
          // What the user typed is shown as typed: no Markdown.
          if (ctx.prompt) return '<div class="blk-text prompt-text">' + linkedText(b.text) + '</div>';
          return '<div class="blk-text md">' + markdownHtml(b.text) + '</div>';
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
        blocksHtml(blocks, key, { results, agent, prompt: isPrompt(t) }) + '</div>';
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
        if (el.getAttribute(attr) === value) el.innerHTML = inner(el);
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
        else if (btn.dataset.act === 'copy') copyFrom(btn);
        else if (btn.dataset.act === 'unfold' || btn.dataset.act === 'fold') {
          const id = btn.dataset.id || '';
          if (btn.dataset.act === 'unfold') unfolded.add(id); else unfolded.delete(id);
          redrawEdit(id);
          const slot = container && Array.from(container.querySelectorAll('.edit-slot')).find((el) => el.getAttribute('data-edit') === id);
          const next = slot && slot.querySelector('button[data-act="fold"], button[data-act="unfold"]');
          if (next) next.focus();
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

    // ---- find in the conversation ----

    // All a reader can reach of turn `t`, folded or not: its texts and
    // thinking, each call's line and whole input once read, each output's
    // preview (more than is shown folded) and whole text once read.
    function turnTexts(t) {
      const parts = [];
      for (const b of blocksOf(t)) {
        if (!b || typeof b !== 'object') continue;
        if (typeof b.text === 'string') parts.push(b.text);
        if (b.kind === 'tool_use') {
          parts.push(String(b.name || ''), String(b.summary || ''));
          const st = inputs.get(b.id);
          if (st && typeof st.text === 'string') parts.push(st.text);
        } else if (b.kind === 'tool_result') {
          parts.push(plainTerminal(b.preview != null ? b.preview : b.summary));
          const f = fulls.get(b.tool_use_id);
          if (f && typeof f.text === 'string') parts.push(plainTerminal(f.text));
        } else if (b.kind === 'notification') {
          parts.push(String(b.summary || ''), String(b.output || ''));
        }
      }
      return parts.join('\n');
    }

    // The turns holding `query` (any case), as the indexes of the slots
    // that show them: a result counts for the call it is drawn under.
    function find(query) {
      const q = String(query || '').toLowerCase();
      if (!q) return [];
      const hits = new Set();
      lastTurns.forEach((t, i) => {
        if (!t || !turnTexts(t).toLowerCase().includes(q)) return;
        let at = i;
        if (!slotShown[i]) {
          const r = blocksOf(t).find((b) => b && b.kind === 'tool_result' && useAt.has(b.tool_use_id));
          if (r) at = useAt.get(r.tool_use_id);
        }
        hits.add(at);
      });
      return Array.from(hits).sort((a, b) => a - b);
    }

    // The slot of turn `i` drawn and in the document now, whatever a large
    // drawing still has to do; a turn drawn beneath another gives that one.
    function reveal(i) {
      if (!(Number.isInteger(i) && i >= 0 && i < slots.length)) return null;
      let j = i;
      while (j > 0 && !slotShown[j]) j -= 1;
      const k = backlog.indexOf(j);
      if (k >= 0) backlog.splice(k, 1);
      paint(j);
      if (j >= gapStart && j < gapEnd) closeGap(j);
      return slots[j];
    }

    function clearMarks() {
      if (!container) return;
      container.querySelectorAll('mark.find-mark').forEach((m) => {
        const parent = m.parentNode;
        parent.replaceChild(document.createTextNode(m.textContent), m);
        parent.normalize();
      });
    }

    // Shows the hit in turn `i`: opens what folds the words away (thinking,
    // a summary, an output cut to its first lines, a long diff, a call's
    // whole input), marks them, and answers the first mark.
    async function showHit(i, query) {
      const q = String(query || '').toLowerCase();
      const slot = reveal(i);
      if (!slot || !q) return slot;
      const has = (el) => el.textContent.toLowerCase().includes(q);
      const gen = generation;
      for (const d of slot.querySelectorAll('details')) if (!d.open && has(d)) d.open = true;
      for (const el of Array.from(slot.querySelectorAll('.full-slot'))) {
        const id = el.getAttribute('data-full') || '';
        const block = findResult(id);
        const st = fulls.get(id) || {};
        const text = block ? plainTerminal(block.preview != null ? block.preview : block.summary) + '\n' + (st.text || '') : '';
        if (!st.open && !has(el) && text.toLowerCase().includes(q)) await toggleFull(id, el.getAttribute('data-agent') || '');
      }
      for (const el of Array.from(slot.querySelectorAll('.edit-slot'))) {
        const id = el.getAttribute('data-edit') || '';
        const st = inputs.get(id) || {};
        if (!unfolded.has(id) && !has(el) && String(st.text || '').toLowerCase().includes(q)) { unfolded.add(id); redrawEdit(id); }
      }
      for (const el of Array.from(slot.querySelectorAll('.input-slot'))) {
        const id = el.getAttribute('data-input') || '';
        const st = inputs.get(id) || {};
        if (!st.open && !has(el) && String(st.text || '').toLowerCase().includes(q)) await toggleInput(id, el.getAttribute('data-agent') || '');
      }
      if (gen !== generation) return null;
      clearMarks();
      const walker = document.createTreeWalker(slot, NodeFilter.SHOW_TEXT);
      const found = [];
      for (let n = walker.nextNode(); n && found.length < 500; n = walker.nextNode()) {
        if (n.parentNode && n.parentNode.closest('button, summary .think-first')) continue;
        if (n.nodeValue.toLowerCase().includes(q)) found.push(n);
      }
      let first = null;
      for (const node of found) {
        let rest = node;
        let at = rest.nodeValue.toLowerCase().indexOf(q);
        while (at >= 0) {
          const hit = rest.splitText(at);
          rest = hit.splitText(q.length);
          const mark = document.createElement('mark');
          mark.className = 'find-mark';
          hit.parentNode.replaceChild(mark, hit);
          mark.appendChild(hit);
          if (!first) first = mark;
          at = rest.nodeValue.toLowerCase().indexOf(q);
        }
      }
      return first || slot;
    }

    return {
      bind,
      reset,
      tick,
      find,
      reveal,
      showHit,
      clearMarks,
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

  global.VordaTurns = {
    activityWords, applyDelta, createView, deltaQuery, isPrompt, countPrompts, esc, timeOfDay, markdownHtml, markdownReady, MARKDOWN_LIMITS,
    toolLine, linkedText, copyText, copyFrom, copyButtonHtml, languageOfPath, unifiedRows, unifiedRowsHtml, countLabel, lineDiff,
  };
})(window);
