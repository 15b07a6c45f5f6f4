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

// Each state: the page's fake agent (whose settings take the language
// scanned) and what the user does to get there.
const MAIN_STATES = {
  unpaired: { agent: { hasToken: false, settings: { workspace_id: null } } },
  'paired-idle': { agent: paired() },
  tracking: {
    agent: paired({
      status: runningStatus({
        sync_state: 'offline',
        pending_count: 3,
        idle_seconds: 95,
        is_idle: true,
      }),
    }),
  },
  'task panel': {
    agent: paired(),
    storage: PANEL_OPEN,
    viewport: { width: 880, height: 640 },
  },
  'new task form': {
    agent: paired(),
    storage: PANEL_OPEN,
    viewport: { width: 880, height: 640 },
    prepare: (h) => h.click('.new-task'),
  },
  'database and sync troubles': {
    agent: paired({
      status: runningStatus({
        local_db_state: 'recovered',
        local_db_salvaged: 3,
        sync_state: 'serverUnavailable',
        blocked_count: 2,
      }),
      fail: { cmd_list_projects: 'HTTP 403 Forbidden on GET /projects' },
    }),
  },
  'agent unreachable': { agent: { fail: { cmd_status: 'Command cmd_status not found' } } },
  settings: {
    agent: paired({ autostart: 'on' }),
    prepare: (h) => h.click('.tab:nth-child(2)'),
  },
  menu: { agent: paired(), prepare: (h) => h.click('.menu-button') },
  about: {
    agent: paired(),
    prepare: async (h) => {
      await h.click('.menu-button');
      await h.click('.menu [role="menuitem"]:nth-of-type(3)');
    },
  },
};

const UPDATE_STATES = {
  checking: { agent: { hold: ['cmd_pending_update'] } },
  'up to date': { agent: {} },
  offered: { agent: { pending: offered() } },
  downloading: {
    agent: { pending: offered(), hold: ['cmd_download_update'] },
    prepare: (h) => h.click(installButton),
  },
  failed: {
    agent: { pending: offered(), fail: { cmd_download_update: 'download.digest' } },
    prepare: (h) => h.click(installButton),
  },
};

async function scan(file, states) {
  const found = [];
  for (const language of LANGUAGES) {
    for (const [name, s] of Object.entries(states)) {
      const agent = { ...s.agent, settings: { ...s.agent.settings, language } };
      const h = await openPage(browser(), file, {
        agent,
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
