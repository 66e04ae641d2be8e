// The pages' scripts pass ESLint (config in eslint.config.mjs beside this).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = process.env.VORDA_SOURCE_DIR || path.resolve(here, '..', '..');

describe('page scripts', () => {
  it('are linted clean', async () => {
    const scripts = fs.readdirSync(path.join(root, 'assets')).filter((f) => f.endsWith('.js'));
    for (const page of ['kit.js', 'manage.js', 'chat.js', 'turns.js']) assert.ok(scripts.includes(page), `scripts found: ${scripts.join(', ')}`);
    const eslint = new ESLint({ cwd: root, overrideConfigFile: path.join(here, 'eslint.config.mjs') });
    const results = await eslint.lintFiles(scripts.map((f) => path.join('assets', f)));
    assert.equal(results.length, scripts.length, 'every script was linted, none ignored');
    const problems = results.flatMap((r) => r.messages.map((m) =>
      `${path.relative(root, r.filePath)}:${m.line}:${m.column} ${m.ruleId || 'parse'}: ${m.message}`));
    assert.deepEqual(problems, []);
  });
});
