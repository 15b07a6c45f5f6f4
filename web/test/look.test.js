// What the pages look like: contrast, layouts at the windows' minimum sizes
// and at twice the text size, and a picture of each main state in French
// and in English (saved into the build folder, see support/paths.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { lowContrast, overflows } from './support/look.js';
import { PANEL_OPEN, offered, paired, runningStatus } from './support/fixtures.js';

const browser = useBrowser();

// Each main state: how to reach it, in a language.
const STATES = {
  unpaired: (language) => ({
    file: 'index.html',
    agent: { hasToken: false, settings: { language, workspace_id: null } },
  }),
  'paired-idle': (language) => ({
    file: 'index.html',
    agent: paired({
      settings: { language, default_task_id: null },
      status: { last_sync_at: '2026-03-02T08:12:00Z', sync_state: 'synced' },
    }),
  }),
  'tracking-with-tasks': (language) => ({
    file: 'index.html',
    agent: paired({
      settings: {
        language,
        default_billable: true,
        default_description: 'Landing page, second pass',
      },
      status: runningStatus({
        sync_state: 'offline',
        pending_count: 3,
        spool: { segments: 3 },
        idle_seconds: 95,
        is_idle: true,
      }),
    }),
    storage: PANEL_OPEN,
    followWindow: true,
  }),
  settings: (language) => ({
    file: 'index.html',
    agent: paired({ settings: { language }, autostart: 'on' }),
    prepare: (h) => h.click('.tab:nth-child(2)'),
  }),
  'update-offered': (language) => ({
    file: 'update.html',
    agent: { settings: { language }, pending: offered() },
    followWindow: true,
  }),
};

async function open(state, language, viewport) {
  const s = STATES[state](language);
  const h = await openPage(browser(), s.file, { agent: s.agent, storage: s.storage, viewport });
  if (s.followWindow && !viewport) await h.followWindow();
  if (s.prepare) await s.prepare(h);
  return h;
}

test('every main state in French and English: readable, fitting, pictured', async () => {
  for (const language of ['fr', 'en']) {
    for (const state of Object.keys(STATES)) {
      const h = await open(state, language);
      const where = `${state} (${language})`;
      assert.deepEqual(await h.page.evaluate(lowContrast), [], `contrast in ${where}`);
      assert.deepEqual(await h.page.evaluate(overflows), [], `layout of ${where}`);
      assert.deepEqual(await h.faults(), [], `faults in ${where}`);
      await h.picture(`${state}-${language}`);
      await h.close();
    }
  }
});

test('layouts hold at the minimum sizes and at twice the text size', async () => {
  const sizes = [
    ['unpaired', { width: 320, height: 480 }],
    ['paired-idle', { width: 320, height: 480 }],
    ['settings', { width: 320, height: 480 }],
    ['tracking-with-tasks', { width: 880, height: 480 }],
    ['update-offered', { width: 360, height: 420 }],
  ];
  for (const [state, viewport] of sizes) {
    // French texts are the longest of the four.
    const h = await open(state, 'fr', viewport);
    for (const scale of ['100%', '200%']) {
      await h.page.evaluate((s) => (document.documentElement.style.fontSize = s), scale);
      await h.settle();
      const where = `${state} at ${viewport.width}×${viewport.height}, text ${scale}`;
      assert.deepEqual(await h.page.evaluate(overflows), [], where);
      if (scale === '200%')
        await h.picture(`${state}-fr-${viewport.width}x${viewport.height}-text200`);
    }
    await h.close();
  }
});

test('the dark update window and the error states keep their contrast', async () => {
  const cases = [
    [
      'update.html',
      {
        settings: { language: 'en' },
        pending: offered(),
        fail: { cmd_download_update: 'download.digest' },
      },
      (h) => h.click('.update-actions .button'),
    ],
    [
      'update.html',
      { settings: { language: 'en' }, pending: offered(), hold: ['cmd_download_update'] },
      (h) => h.click('.update-actions .button'),
    ],
    ['update.html', { settings: { language: 'en' } }, null],
    ['index.html', { fail: { cmd_status: 'Command cmd_status not found' } }, null],
    [
      'index.html',
      paired({
        status: {
          local_db_state: 'unavailable',
          sync_state: 'authIssue',
          last_sync_at: '2026-03-02T08:00:00Z',
          last_error: 'HTTP 401',
        },
      }),
      null,
    ],
    [
      'index.html',
      paired({
        status: runningStatus({
          local_db_state: 'recovered',
          local_db_salvaged: 3,
          sync_state: 'serverUnavailable',
          blocked_count: 2,
        }),
      }),
      null,
    ],
    [
      'index.html',
      paired({ fail: { cmd_list_projects: 'HTTP 403 Forbidden on GET /projects' } }),
      (h) => h.click('.status-card .button'),
    ],
  ];
  for (const [file, agent, prepare] of cases) {
    const h = await openPage(browser(), file, { agent });
    if (prepare) await prepare(h);
    assert.deepEqual(await h.page.evaluate(lowContrast), [], JSON.stringify(agent).slice(0, 120));
    await h.close();
  }
  const menu = await openPage(browser(), 'index.html', { agent: paired() });
  await menu.click('.menu-button');
  assert.deepEqual(await menu.page.evaluate(lowContrast), [], 'menu');
  await menu.click('.menu [role="menuitem"]:nth-of-type(3)');
  assert.deepEqual(await menu.page.evaluate(lowContrast), [], 'about dialog');
  await menu.picture('about-en');
  await menu.close();
});

test('the progress stripe moves, and stands still for reduced motion', async () => {
  for (const motion of ['no-preference', 'reduce']) {
    const h = await openPage(browser(), 'update.html', {
      agent: { settings: { language: 'en' }, pending: offered(), hold: ['cmd_download_update'] },
    });
    await h.page.emulateMedia({ reducedMotion: motion });
    await h.click('.update-actions .button');
    const stripe = await h.page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.progress-bar span'));
      const bar = document.querySelector('.progress-bar');
      return {
        animation: s.animationName,
        width: parseFloat(s.width) / bar.clientWidth,
        height: bar.clientHeight,
      };
    });
    assert.equal(stripe.height, 6);
    if (motion === 'reduce') assert.deepEqual([stripe.animation, stripe.width], ['none', 1]);
    else assert.deepEqual([stripe.animation, Math.round(stripe.width * 100)], ['slide', 38]);
    await h.close();
  }
});
