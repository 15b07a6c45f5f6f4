// The pages' bridge module in headless Chromium, with a transport injected
// in place of the agent's web view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { useBrowser } from './support/pages.js';

const ORIGIN = 'http://pages.test';
const SRC = new URL('../src/', import.meta.url);

const browser = useBrowser();

// A page that loads the bridge module as window.bridge. With a transport, it
// records every message in window.__sent and answers from window.__replies
// (name -> {ok: value}, {error: text} or {raw: reply}).
async function bridgePage({ transport = true } = {}) {
  const page = await browser().newPage();
  await page.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/') {
      return route.fulfill({
        contentType: 'text/html',
        body: '<!doctype html><script type="module">import * as b from "/src/bridge.js"; window.bridge = b;</script>',
      });
    }
    if (path.startsWith('/src/')) {
      const body = await readFile(new URL(path.slice('/src/'.length), SRC));
      return route.fulfill({ contentType: 'text/javascript', body });
    }
    return route.fulfill({ status: 404, body: '' });
  });
  if (transport)
    await page.addInitScript(() => {
      window.__sent = [];
      window.__replies = {};
      window.__fennowickTestTransport = {
        post(text) {
          window.__sent.push(text);
          const { cmd } = JSON.parse(text);
          const r = window.__replies[cmd] ?? { ok: null };
          if ('error' in r) return Promise.reject(new Error(r.error));
          if ('raw' in r) return Promise.resolve(r.raw);
          return Promise.resolve(JSON.stringify(r.ok));
        },
      };
    });
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => window.bridge !== undefined);
  return page;
}

test('invoke sends the command and its arguments and resolves with the reply', async () => {
  const page = await bridgePage();
  const result = await page.evaluate(async () => {
    window.__replies.cmd_status = { ok: { running: false, nested: [1, 'é'] } };
    const status = await window.bridge.invoke('cmd_status');
    const saved = await window.bridge.invoke('cmd_set_assignment', {
      projectId: 'p1',
      billable: true,
    });
    return { status, saved, sent: window.__sent.map((t) => JSON.parse(t)) };
  });
  assert.deepEqual(result.status, { running: false, nested: [1, 'é'] });
  assert.equal(result.saved, null);
  assert.deepEqual(result.sent, [
    { cmd: 'cmd_status', args: {} },
    { cmd: 'cmd_set_assignment', args: { projectId: 'p1', billable: true } },
  ]);
  await page.close();
});

test('a failed command rejects with its error text alone', async () => {
  const page = await bridgePage();
  const errors = await page.evaluate(async () => {
    window.__replies.cmd_get_settings = { error: 'parsing /home/u/.config/settings.json' };
    window.__replies.cmd_bad_reply = { raw: '{not json' };
    window.__replies.cmd_not_text = { raw: 42 };
    const out = [];
    for (const [cmd, args] of [
      ['cmd_get_settings', {}],
      ['cmd_bad_reply', {}],
      ['cmd_not_text', {}],
      ['cmd_status', [1, 2]],
      ['cmd_status', null],
      ['', {}],
    ]) {
      try {
        await window.bridge.invoke(cmd, args);
        out.push('resolved');
      } catch (e) {
        out.push(e);
      }
    }
    return { out, sent: window.__sent.length };
  });
  assert.deepEqual(errors.out, [
    'parsing /home/u/.config/settings.json',
    'invalid reply to cmd_bad_reply',
    'invalid reply to cmd_not_text',
    'invalid arguments for cmd_status: expected an object',
    'invalid arguments for cmd_status: expected an object',
    'invalid command name',
  ]);
  assert.equal(errors.sent, 3);
  await page.close();
});

test('listeners get their events until they stop listening', async () => {
  const page = await bridgePage();
  const result = await page.evaluate(async () => {
    const got = [];
    const stopA = await window.bridge.listen('tracker-status-changed', (e) =>
      got.push(['a', e.event, e.payload]),
    );
    await window.bridge.listen('tracker-status-changed', () => {
      throw new Error('a broken listener');
    });
    await window.bridge.listen('update-offer', (e) => got.push(['u', e.payload]));
    const tricky = { text: '</script>\u2028"\'\\', n: 1 };
    window.__fennowickEvent(JSON.stringify({ event: 'tracker-status-changed', payload: tricky }));
    window.__fennowickEvent(
      JSON.stringify({ event: 'update-offer', payload: { status: 'available' } }),
    );
    window.__fennowickEvent(JSON.stringify({ event: 'something-else', payload: 1 }));
    window.__fennowickEvent('{broken');
    window.__fennowickEvent(JSON.stringify(['not', 'an', 'event']));
    await stopA();
    await stopA();
    window.__fennowickEvent(JSON.stringify({ event: 'tracker-status-changed', payload: 2 }));
    return { got, sent: window.__sent.map((t) => JSON.parse(t)) };
  });
  assert.deepEqual(result.got, [
    ['a', 'tracker-status-changed', { text: '</script>\u2028"\'\\', n: 1 }],
    ['u', { status: 'available' }],
  ]);
  assert.deepEqual(result.sent, [
    { cmd: 'fw:event.listen', args: { event: 'tracker-status-changed', id: 1 } },
    { cmd: 'fw:event.listen', args: { event: 'tracker-status-changed', id: 2 } },
    { cmd: 'fw:event.listen', args: { event: 'update-offer', id: 3 } },
    { cmd: 'fw:event.unlisten', args: { event: 'tracker-status-changed', id: 1 } },
  ]);
  await page.close();
});

test('a refused listen leaves no listener behind', async () => {
  const page = await bridgePage();
  const result = await page.evaluate(async () => {
    window.__replies['fw:event.listen'] = { error: 'fw:event.listen not allowed on window update' };
    const got = [];
    let error = null;
    try {
      await window.bridge.listen('update-offer', () => got.push(1));
    } catch (e) {
      error = e;
    }
    window.__fennowickEvent(JSON.stringify({ event: 'update-offer', payload: null }));
    return { error, got };
  });
  assert.equal(result.error, 'fw:event.listen not allowed on window update');
  assert.deepEqual(result.got, []);
  await page.close();
});

test('window operations and the opener call their framework commands', async () => {
  const page = await bridgePage();
  const result = await page.evaluate(async () => {
    window.__replies['fw:window.scale_factor'] = { ok: 2 };
    window.__replies['fw:window.inner_size'] = { ok: { width: 760, height: 1280 } };
    const w = window.bridge.currentWindow;
    const scale = await w.scaleFactor();
    const size = await w.innerSize();
    await w.setSize({ width: 880, height: 700 });
    await w.setMinSize({ width: 880, height: 480 });
    await w.setMinSize(null);
    await window.bridge.openUrl('https://app.fennowick.dev/');
    return { scale, size, sent: window.__sent.map((t) => JSON.parse(t)) };
  });
  assert.equal(result.scale, 2);
  assert.deepEqual(result.size, { width: 760, height: 1280 });
  assert.deepEqual(result.sent, [
    { cmd: 'fw:window.scale_factor', args: {} },
    { cmd: 'fw:window.inner_size', args: {} },
    { cmd: 'fw:window.set_size', args: { width: 880, height: 700 } },
    { cmd: 'fw:window.set_min_size', args: { width: 880, height: 480 } },
    { cmd: 'fw:window.set_min_size', args: {} },
    { cmd: 'fw:opener.open_url', args: { url: 'https://app.fennowick.dev/' } },
  ]);
  await page.close();
});

test('without any transport every call rejects', async () => {
  const page = await bridgePage({ transport: false });
  const error = await page.evaluate(() => window.bridge.invoke('cmd_status').catch((e) => e));
  assert.equal(error, 'no bridge to the agent');
  await page.close();
});
