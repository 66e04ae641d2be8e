// Small waiting helpers over playwright-core pages (it has no `expect`).
import assert from 'node:assert/strict';

export async function waitText(page, selector, text, { timeout = 10000 } = {}) {
  try {
    await page.waitForFunction(([s, t]) => {
      const el = document.querySelector(s);
      return !!el && el.textContent.includes(t);
    }, [selector, text], { timeout });
  } catch (e) {
    const now = await page.$eval(selector, (el) => el.textContent).catch(() => '(missing)');
    throw new Error(`waiting for ${selector} to contain ${JSON.stringify(text)}; it holds ${JSON.stringify(now)}`);
  }
}

// Waits for the toast to show exactly `text`; checks its error styling.
export async function expectToast(page, text, { error = false, timeout = 10000 } = {}) {
  try {
    await page.waitForFunction((t) => {
      const el = document.getElementById('toast');
      return !!el && !el.hidden && el.textContent === t;
    }, text, { timeout });
  } catch (e) {
    const now = await page.$eval('#toast', (el) => `${el.hidden ? '(hidden) ' : ''}${el.textContent}`);
    throw new Error(`waiting for toast ${JSON.stringify(text)}; toast is ${JSON.stringify(now)}`);
  }
  const isError = await page.$eval('#toast', (el) => el.classList.contains('error'));
  assert.equal(isError, error, `toast "${text}" error style`);
}

export async function expectToastMatching(page, re, { error = false, timeout = 10000 } = {}) {
  const handle = await page.waitForFunction((src) => {
    const el = document.getElementById('toast');
    return !!el && !el.hidden && new RegExp(src).test(el.textContent) && el.textContent;
  }, re.source, { timeout });
  const text = await handle.jsonValue();
  const isError = await page.$eval('#toast', (el) => el.classList.contains('error'));
  assert.equal(isError, error, `toast "${text}" error style`);
  return text;
}

export function card(page, tmuxName) {
  return page.locator(`article.card[data-tmux="${tmuxName}"]`);
}
