// The built pages in headless Chromium, behind the fake agent, under the
// agent's own content security policy and on a fake clock.
import { readFile } from 'node:fs/promises';
import { mkdirSync } from 'node:fs';
import { after, before } from 'node:test';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { installFakeAgent } from './fake_agent.js';
import { DIST, PICTURES, WEB } from './paths.js';

export const ORIGIN = 'http://pages.test';
/** The fake clock's start: a Monday morning in Paris. */
export const T0 = Date.parse('2026-03-02T08:30:00Z');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

/** The policy the agent serves its pages with, read from its configuration. */
export async function agentPolicy() {
  const header = await readFile(path.join(WEB, '../src/ui/app_config.hpp'), 'utf8');
  const statement = /CONTENT_SECURITY_POLICY =\s*((?:"(?:[^"\\]|\\.)*"\s*)+);/.exec(header);
  const parts = statement
    ? [...statement[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1])
    : [];
  if (!parts.length) throw new Error('no content security policy in app_config.hpp');
  return parts.join('');
}

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

/**
 * One browser for the tests of a file: launched before the first, closed
 * after the last. Gives the function that returns it.
 */
export function useBrowser() {
  let browser = null;
  before(async () => {
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

// Spawning a page costs a renderer process (seconds on a loaded machine), so
// each browser keeps one page and every test navigates it afresh: a new
// document, with its own fake agent, local storage, viewport and clock time.
const slots = new WeakMap();

async function pageSlot(browser) {
  const free = (slots.get(browser) ?? []).find((s) => !s.busy);
  if (free) {
    free.busy = true;
    return free;
  }
  const policy = await agentPolicy();
  const context = await browser.newContext({
    deviceScaleFactor: 1,
    locale: 'en-GB',
    timezoneId: 'Europe/Paris',
  });
  const page = await context.newPage();
  // A page of a loaded or two-core machine may take many times as long as a
  // quiet one's to settle; a wait ends as soon as its state holds.
  page.setDefaultTimeout(120000);
  const slot = { busy: true, context, page, problems: [], html: null };
  page.on('pageerror', (e) => slot.problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') slot.problems.push(`console: ${m.text()}`);
  });
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const name = url.pathname === '/' ? '/index.html' : url.pathname;
    const type = TYPES[path.extname(name)];
    let body;
    try {
      if (!type || name.includes('..')) throw new Error('not a page file');
      body = await readFile(path.join(DIST, name));
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
    if (slot.html && type === 'text/html') body = slot.html(body.toString('utf8'));
    return route.fulfill({
      status: 200,
      contentType: type,
      headers: { 'Content-Security-Policy': policy, 'X-Content-Type-Options': 'nosniff' },
      body,
    });
  });
  // The clock stands still from the start; each test sets its time.
  await page.clock.install({ time: T0 - 1000 });
  await page.clock.pauseAt(T0);
  // Before any script of a page: its fake agent and local storage, from the
  // address's fragment (which the pages themselves never read).
  await page.addInitScript({
    content: `(() => {
      if (location.origin !== ${JSON.stringify(ORIGIN)}) return;
      const config = JSON.parse(decodeURIComponent(location.hash.slice(1)) || '{}');
      window.__csp = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(e.violatedDirective));
      localStorage.clear();
      for (const [k, v] of Object.entries(config.storage ?? {})) localStorage.setItem(k, v);
      (${installFakeAgent.toString()})(config.agent ?? {});
    })();`,
  });
  slots.set(browser, [...(slots.get(browser) ?? []), slot]);
  return slot;
}

/**
 * Opens one page ("index.html" or "update.html") with the fake agent's state
 * `agent`. The clock stands still at `time` until the test moves it.
 * `html` may rewrite the page's HTML (a page without its mount point).
 */
export async function openPage(
  browser,
  file,
  { agent = {}, time = T0, viewport, html, storage } = {},
) {
  const slot = await pageSlot(browser);
  const { page } = slot;
  slot.problems.length = 0;
  slot.html = html ?? null;
  const size =
    viewport ??
    (file === 'update.html' ? { width: 520, height: 500 } : { width: 380, height: 640 });
  await page.setViewportSize(size);
  await page.emulateMedia({ reducedMotion: null });
  await page.clock.setSystemTime(time);
  const config = encodeURIComponent(JSON.stringify({ agent, storage }));
  await page.goto(`${ORIGIN}/${file}#${config}`);
  const harness = new Harness(page, slot);
  await harness.settle();
  return harness;
}

export class Harness {
  constructor(page, slot) {
    this.page = page;
    this.slot = slot;
    this.problems = slot.problems;
  }

  /** Lets the page finish what is under way (replies, renders) without moving the clock. */
  async settle() {
    // Replies and renders run as microtasks: two turns of the event loop see them done.
    await this.page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          let rounds = 0;
          channel.port1.onmessage = () => (++rounds < 2 ? channel.port2.postMessage(0) : resolve());
          channel.port2.postMessage(0);
        }),
    );
  }

  /** Moves the fake clock on, firing the timers that fall due. */
  async advance(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  /**
   * Moves the clock on in jumps of `step` ms, each firing the due timers once
   * (at the jump's end): for long spans of a cadence that is a multiple of it.
   */
  async leap(ms, step = 10000) {
    for (let done = 0; done < ms; done += step) {
      await this.page.clock.fastForward(Math.min(step, ms - done));
      await this.settle();
    }
  }

  /** The fake agent's recorded calls, all or of one command. */
  async calls(cmd) {
    const calls = await this.page.evaluate(() => window.__agent.calls);
    return cmd ? calls.filter((c) => c.cmd === cmd) : calls;
  }

  async count(cmd) {
    return (await this.calls(cmd)).length;
  }

  async clearCalls() {
    await this.page.evaluate(() => (window.__agent.calls = []));
  }

  /** The lines the page logged through cmd_log_frontend. */
  async logs() {
    return this.page.evaluate(() => window.__agent.logs.map((l) => `${l.level} ${l.message}`));
  }

  /** Changes the fake agent's state: fn(agent, arg) runs in the page. */
  async agent(fn, arg) {
    const result = await this.page.evaluate(fn, arg);
    await this.settle();
    return result;
  }

  async emit(event, payload) {
    const sent = await this.page.evaluate(([e, p]) => window.__agent.emit(e, p), [event, payload]);
    await this.settle();
    return sent;
  }

  async release(cmd) {
    const done = await this.page.evaluate((c) => window.__agent.release(c), cmd);
    await this.settle();
    return done;
  }

  /** The text of the first element matching a selector, or null. */
  async text(selector) {
    return this.page.evaluate((s) => document.querySelector(s)?.textContent ?? null, selector);
  }

  async texts(selector) {
    return this.page.evaluate(
      (s) => [...document.querySelectorAll(s)].map((e) => e.textContent),
      selector,
    );
  }

  async exists(selector) {
    return this.page.evaluate((s) => document.querySelector(s) !== null, selector);
  }

  async click(selector) {
    await this.page.locator(selector).first().click();
    await this.settle();
  }

  async press(key) {
    await this.page.keyboard.press(key);
    await this.settle();
  }

  /** Makes the page hidden or visible, as the window's hiding and showing does. */
  async setHidden(hidden) {
    await this.page.evaluate((h) => {
      Object.defineProperty(document, 'visibilityState', {
        configurable: true,
        get: () => (h ? 'hidden' : 'visible'),
      });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await this.settle();
  }

  /** Gives the viewport the size the page last set for its window. */
  async followWindow() {
    const w = await this.page.evaluate(() => window.__agent.window);
    await this.page.setViewportSize({ width: Math.round(w.width), height: Math.round(w.height) });
    await this.settle();
  }

  /** Saves a picture of the page into the pictures folder. */
  async picture(name) {
    mkdirSync(PICTURES, { recursive: true });
    await this.page.screenshot({ path: path.join(PICTURES, `${name}.png`) });
  }

  /** Script errors, console errors and policy violations seen so far. */
  async faults() {
    const csp = await this.page.evaluate(() => window.__csp ?? []);
    return [...this.problems, ...csp.map((d) => `policy violation: ${d}`)];
  }

  /**
   * Gives the page back for the next test (the browser closes it at the end),
   * failing when the page met a script error or broke the policy, unless the
   * test provoked that itself.
   */
  async close({ faultsExpected = false } = {}) {
    const faults = await this.faults();
    await this.page.goto('about:blank');
    this.slot.busy = false;
    if (!faultsExpected && faults.length)
      throw new Error(`the page had faults:\n${faults.join('\n')}`);
  }
}
