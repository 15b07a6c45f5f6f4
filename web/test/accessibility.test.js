// Every main state of both pages, in each of the four languages, against
// the accessibility rules of axe-core: no violation of moderate impact or
// more (a missing level-one heading, too little contrast, a control without
// a name, ...), and one level-one heading in each view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { accessibilityViolations } from './support/axe.js';
import { PANEL_OPEN, offered, paired, runningStatus } from './support/fixtures.js';

const browser = useBrowser();

const LANGUAGES = ['fr', 'en', 'ko', 'ja'];
const installButton = '.update-actions .button';

// Each state: the page, the fake agent's state in a language, what the user
// does to get there.
const MAIN_STATES = {
  unpaired: (language) => ({
    agent: { hasToken: false, settings: { language, workspace_id: null } },
  }),
  'paired-idle': (language) => ({ agent: paired({ settings: { language } }) }),
  tracking: (language) => ({
    agent: paired({
      settings: { language },
      status: runningStatus({
        sync_state: 'offline',
        pending_count: 3,
        idle_seconds: 95,
        is_idle: true,
      }),
    }),
  }),
  'task panel': (language) => ({
    agent: paired({ settings: { language } }),
    storage: PANEL_OPEN,
    viewport: { width: 880, height: 640 },
  }),
  'new task form': (language) => ({
    agent: paired({ settings: { language } }),
    storage: PANEL_OPEN,
    viewport: { width: 880, height: 640 },
    prepare: (h) => h.click('.new-task'),
  }),
  'database and sync troubles': (language) => ({
    agent: paired({
      settings: { language },
      status: runningStatus({
        local_db_state: 'recovered',
        local_db_salvaged: 3,
        sync_state: 'serverUnavailable',
        blocked_count: 2,
      }),
      fail: { cmd_list_projects: 'HTTP 403 Forbidden on GET /projects' },
    }),
  }),
  'agent unreachable': (language) => ({
    agent: { settings: { language }, fail: { cmd_status: 'Command cmd_status not found' } },
  }),
  settings: (language) => ({
    agent: paired({ settings: { language }, autostart: 'on' }),
    prepare: (h) => h.click('.tab:nth-child(2)'),
  }),
  menu: (language) => ({
    agent: paired({ settings: { language } }),
    prepare: (h) => h.click('.menu-button'),
  }),
  about: (language) => ({
    agent: paired({ settings: { language } }),
    prepare: async (h) => {
      await h.click('.menu-button');
      await h.click('.menu [role="menuitem"]:nth-of-type(3)');
    },
  }),
};

const UPDATE_STATES = {
  checking: (language) => ({ agent: { settings: { language }, hold: ['cmd_pending_update'] } }),
  'up to date': (language) => ({ agent: { settings: { language } } }),
  offered: (language) => ({ agent: { settings: { language }, pending: offered() } }),
  downloading: (language) => ({
    agent: { settings: { language }, pending: offered(), hold: ['cmd_download_update'] },
    prepare: (h) => h.click(installButton),
  }),
  failed: (language) => ({
    agent: {
      settings: { language },
      pending: offered(),
      fail: { cmd_download_update: 'download.digest' },
    },
    prepare: (h) => h.click(installButton),
  }),
};

async function scan(file, states) {
  const found = [];
  for (const language of LANGUAGES) {
    for (const [name, state] of Object.entries(states)) {
      const s = state(language);
      const h = await openPage(browser(), file, {
        agent: s.agent,
        storage: s.storage,
        viewport: s.viewport,
      });
      if (s.prepare) await s.prepare(h);
      for (const v of await accessibilityViolations(h)) found.push(`${name} (${language}): ${v}`);
      // axe-core lets a dialog stand in for the heading; every view has its own all the same.
      const headings = await h.page.evaluate(() =>
        [...document.querySelectorAll('h1')].map((e) => e.textContent),
      );
      if (headings.length !== 1)
        found.push(`${name} (${language}): level-one headings ${JSON.stringify(headings)}`);
      await h.close();
    }
  }
  return found;
}

test('the main window passes the accessibility rules in every main state and language', async () => {
  assert.deepEqual(await scan('index.html', MAIN_STATES), []);
});

test('the update window passes the accessibility rules in every state and language', async () => {
  assert.deepEqual(await scan('update.html', UPDATE_STATES), []);
});
