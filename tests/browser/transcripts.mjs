// Builds transcripts the way the assistant CLI writes them (2.0.x puts
// sub-agent records into the main file, 2.1.x into agent-<id>.jsonl), and
// alongside, the conversation answer those records stand for. The records
// are what the tests give the daemon; the answer is what it must give back.
import fs from 'node:fs';
import path from 'node:path';
import { projectsDir } from './support.mjs';

// The daemon sends at most this much of one tool result's text.
export const FULL_TEXT_CAP = 262144;

function sortedJson(value) {
  if (Array.isArray(value)) return `[${value.map(sortedJson).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${sortedJson(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}

function previewLine(text, max) {
  const line = text.split('\n').map((l) => l.replace(/\r$/, '')).find((l) => l.trim() !== '') ?? '';
  const chars = Array.from(line);
  return chars.length <= max ? line : chars.slice(0, max).join('') + '…';
}

// What the daemon shows of a tool call's input: what the call is about
// (the file, the command, the items) or the compact JSON cut at 200
// characters, and the length of the whole input when that shows less.
const LEAD_KEYS = { Write: 'file_path', Edit: 'file_path', MultiEdit: 'file_path', Read: 'file_path', NotebookEdit: 'notebook_path', Bash: 'command' };
const TODO_MARKS = { completed: '✓', in_progress: '→' };
export function toolInputView(name, input) {
  const raw = JSON.stringify(input);
  const key = LEAD_KEYS[name];
  let lead = null;
  if (key && typeof input[key] === 'string' && input[key].trim() !== '') lead = input[key];
  else if (name === 'TodoWrite' && Array.isArray(input.todos)) {
    const items = input.todos.filter((t) => t && typeof t.content === 'string')
      .map((t) => `${TODO_MARKS[t.status] ?? '○'} ${t.content}`);
    lead = items.length ? items.join(' · ') : '(no items)';
  }
  if (lead !== null) {
    const summary = previewLine(lead, 200);
    const whole = key && Object.keys(input).length === 1 && summary === lead;
    return whole ? { summary } : { input_length: Array.from(raw).length, summary };
  }
  const summary = previewLine(sortedJson(input), 200);
  return Buffer.byteLength(raw) > 200 ? { input_length: Array.from(raw).length, summary } : { summary };
}

let idCounter = 0;
const nextId = (prefix) => `${prefix}${(++idCounter).toString(36).padStart(6, '0')}`;

export class Transcript {
  // `cli` is "2.0.8" (sub-agents in the main file) or "2.1.7" (their own files).
  constructor({ uuid, cli = '2.1.7', start = '2025-11-04T09:12:00.000Z', stepSeconds = 7 } = {}) {
    this.uuid = uuid;
    this.cli = cli;
    this.clock = Date.parse(start);
    this.step = stepSeconds * 1000;
    this.records = [];
    this.turns = [];
    this.agentRecords = {};  // agent id -> records of agent-<id>.jsonl
    this.agentTurns = {};    // agent id -> answer turns
    this.fullTexts = {};     // tool_use_id -> the result's whole text
    this.resultAgent = {};   // tool_use_id -> agent id, for results in an agent file
    this.lastUuid = null;
    this.context = null;     // set while building a sub-agent's records
  }

  now() { this.clock += this.step; return new Date(this.clock).toISOString(); }

  base(type, extra = {}) {
    const uuid = nextId('rec-');
    const rec = {
      parentUuid: this.lastUuid, isSidechain: !!this.context, userType: 'external', cwd: '/home/vorda/project',
      sessionId: this.uuid, version: this.cli, gitBranch: 'main', type, uuid, timestamp: this.now(), ...extra,
    };
    if (this.context && this.cli !== '2.0.8') rec.agentId = this.context.agentId;
    this.lastUuid = uuid;
    return rec;
  }

  push(rec, turn) {
    if (this.context) {
      if (this.cli === '2.0.8') this.records.push(rec);
      else (this.agentRecords[this.context.agentId] ??= []).push(rec);
      if (turn) (this.agentTurns[this.context.agentId] ??= []).push({ ...turn, agent_id: this.context.agentId, sidechain: true });
    } else {
      this.records.push(rec);
      if (turn) this.turns.push(turn);
    }
    return this;
  }

  turn(role, rec, blocks, kind) {
    const t = { blocks, role, source: null, timestamp: rec.timestamp };
    if (kind) t.kind = kind;
    return t;
  }

  // A prompt; `attachments` are {media: 'image'|'pdf', media_type}.
  prompt(text, { attachments = [] } = {}) {
    let content = text;
    if (attachments.length) {
      content = [{ type: 'text', text }];
      for (const a of attachments) {
        const data = a.media === 'pdf' ? 'JVBERi0xLjQKJcfsj6IK'.repeat(50) : 'iVBORw0KGgoAAAANSUhEUgAA'.repeat(200);
        content.push({ type: a.media === 'pdf' ? 'document' : 'image', source: { type: 'base64', media_type: a.media_type, data } });
      }
    }
    const rec = this.base('user', { message: { role: 'user', content } });
    const blocks = [{ kind: 'text', text }, ...attachments.map((a) => ({ kind: 'attachment', media: a.media, media_type: a.media_type }))];
    return this.push(rec, this.turn('user', rec, blocks));
  }

  // One reply, written as the CLI does: one record per content block, all
  // sharing message.id. Parts: {text}, {thinking}, {tool: {name, input}}.
  // Returns the tool_use ids in order.
  reply(parts, { model = 'claude-sonnet-4-5-20250929' } = {}) {
    const messageId = nextId('msg_');
    const blocks = [];
    const ids = [];
    let first = null;
    for (const part of parts) {
      let content;
      if (part.text !== undefined) {
        content = { type: 'text', text: part.text };
        blocks.push({ kind: 'text', text: part.text });
      } else if (part.thinking !== undefined) {
        content = { type: 'thinking', thinking: part.thinking, signature: 'EqQBCkYIBxgCKkB' + 'x'.repeat(120) };
        blocks.push({ kind: 'thinking', text: part.thinking });
      } else {
        const id = nextId('toolu_');
        ids.push(id);
        content = { type: 'tool_use', id, name: part.tool.name, input: part.tool.input };
        blocks.push({ id, kind: 'tool_use', name: part.tool.name, ...toolInputView(part.tool.name, part.tool.input) });
      }
      const rec = this.base('assistant', {
        message: { id: messageId, type: 'message', role: 'assistant', model, content: [content], stop_reason: null,
          usage: { input_tokens: 4, output_tokens: 120 } },
        requestId: 'req_' + messageId,
      });
      first ??= rec;
      this.push(rec, null);
    }
    const turn = this.turn('assistant', first, blocks);
    if (this.context) (this.agentTurns[this.context.agentId] ??= []).push({ ...turn, agent_id: this.context.agentId, sidechain: true });
    else this.turns.push(turn);
    this.lastReply = turn;
    return ids;
  }

  // The result of tool call `id`: `output` is a text or an array of
  // {type:'text'}/{type:'image'} blocks.
  result(id, output, { isError = false, toolUseResult = undefined } = {}) {
    const block = { tool_use_id: id, type: 'tool_result', content: output };
    if (isError) block.is_error = true;
    const rec = this.base('user', { message: { role: 'user', content: [block] } });
    rec.toolUseResult = toolUseResult ?? (typeof output === 'string' ? { stdout: output, stderr: '', interrupted: false } : output);
    const text = typeof output === 'string'
      ? output
      : output.map((b) => (b.type === 'text' ? b.text : b.type === 'image' ? '[image]' : '')).join('\n');
    const summary = previewLine(text, 200);
    const answer = { kind: 'tool_result', summary, tool_use_id: id };
    if (isError) answer.is_error = true;
    if (text !== summary) {
      answer.preview = text.split('\n').slice(0, 12).join('\n').slice(0, 2000);
      answer.full_length = text.length;
    }
    this.fullTexts[id] = text;
    if (this.context && this.cli !== '2.0.8') this.resultAgent[id] = this.context.agentId;
    return this.push(rec, this.turn('user', rec, [answer], 'tool_result'));
  }

  // A Task call whose sub-agent does `work` (a function given this
  // transcript, recording the sub-agent's turns); then its result.
  task(description, prompt, work, resultText) {
    const [id] = this.reply([{ tool: { name: 'Task', input: { description, prompt, subagent_type: 'general-purpose' } } }]);
    const agentId = this.cli === '2.0.8' ? id : nextId('a').slice(0, 8);
    const mainLast = this.lastUuid;
    this.context = { agentId };
    this.lastUuid = null;
    this.prompt(prompt);
    work(this);
    this.context = null;
    this.lastUuid = mainLast;
    const useBlock = this.lastReplyFor(id);
    useBlock.agent_id = agentId;
    this.result(id, [{ type: 'text', text: resultText }], this.cli === '2.0.8' ? {} : {
      toolUseResult: { status: 'completed', agentId, content: [{ type: 'text', text: resultText }], totalDurationMs: 48211 },
    });
    return agentId;
  }

  lastReplyFor(id) {
    for (const t of this.turns) for (const b of t.blocks) if (b.id === id) return b;
    throw new Error(`no tool_use ${id}`);
  }

  // A slash command: the caveat (meta, hidden), the command and its output.
  command(name, args, output) {
    this.push(this.base('user', { isMeta: true, message: { role: 'user', content:
      'Caveat: The messages below were generated by the user while running local commands. DO NOT respond to these messages or otherwise consider them in your response unless the user explicitly asks you to.' } }), null);
    const rec = this.base('user', { message: { role: 'user', content:
      `<command-name>/${name}</command-name>\n            <command-message>${name}</command-message>\n            <command-args>${args}</command-args>` } });
    this.push(rec, this.turn('user', rec, [{ kind: 'text', text: args ? `/${name} ${args}` : `/${name}` }], 'command'));
    if (output !== undefined) {
      const out = this.base('user', { message: { role: 'user', content: `<local-command-stdout>${output}</local-command-stdout>` } });
      // The daemon drops terminal colour codes from a command's output.
      const shown = output.replace(/\x1b\[[0-9;]*m/g, '');
      this.push(out, this.turn('user', out, [{ kind: 'text', text: shown }], 'command'));
    }
    return this;
  }

  interrupted(forToolUse = false) {
    const text = forToolUse ? '[Request interrupted by user for tool use]' : '[Request interrupted by user]';
    const rec = this.base('user', { message: { role: 'user', content: [{ type: 'text', text }] } });
    return this.push(rec, this.turn('user', rec, [{ kind: 'text', text }], 'interrupted'));
  }

  compact(summary) {
    const boundary = this.base('system', { subtype: 'compact_boundary', content: 'Conversation compacted', level: 'info',
      compactMetadata: { trigger: 'manual', preTokens: 48210 } });
    this.push(boundary, this.turn('system', boundary, [{ kind: 'text', text: 'Conversation compacted' }], 'compact'));
    const rec = this.base('user', { isCompactSummary: true, isVisibleInTranscriptOnly: true, message: { role: 'user', content: summary } });
    return this.push(rec, this.turn('user', rec, [{ kind: 'text', text: summary }], 'compact'));
  }

  // A prompt typed while the assistant was busy.
  queued(text) {
    const rec = { type: 'queue-operation', operation: 'enqueue', timestamp: this.now(), content: text, sessionId: this.uuid };
    return this.push(rec, this.turn('user', rec, [{ kind: 'text', text }], 'queued'));
  }

  // Records no page shows.
  noise() {
    this.push({ type: 'file-history-snapshot', messageId: nextId('m'), snapshot: { trackedFileBackups: {} }, isSnapshotUpdate: false }, null);
    this.push(this.base('system', { subtype: 'turn_duration', durationMs: 8123 }), null);
    this.push(this.base('assistant', { message: { id: nextId('msg_'), role: 'assistant', model: '<synthetic>',
      content: [{ type: 'text', text: 'No response requested.' }] } }), null);
    return this;
  }

  summary(text) {
    return this.push({ type: 'summary', summary: text, leafUuid: this.lastUuid }, null);
  }

  // Writes the main file and any agent files into the projects directory.
  write(ctx) {
    const dir = projectsDir(ctx);
    fs.mkdirSync(dir, { recursive: true });
    const lines = (recs) => recs.map((r) => JSON.stringify(r)).join('\n') + '\n';
    fs.writeFileSync(path.join(dir, `${this.uuid}.jsonl`), lines(this.records));
    for (const [id, recs] of Object.entries(this.agentRecords)) {
      fs.writeFileSync(path.join(dir, `agent-${id}.jsonl`), lines(recs));
    }
    return this.uuid;
  }
}
