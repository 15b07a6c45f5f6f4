// Every action of both pages without a mouse: Tab reaches each control in
// order, with a visible focus ring, and Enter, Space and Escape do what a
// user expects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { WORKSPACE, offered, paired } from './support/fixtures.js';

const browser = useBrowser();

/** What has the focus: its name as a user hears it, and whether a focus ring shows. */
function focused() {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const ring = (e) =>
    !!e &&
    getComputedStyle(e).outlineStyle !== 'none' &&
    parseFloat(getComputedStyle(e).outlineWidth) >= 2;
  const label = el.labels?.[0];
  const labelText =
    label &&
    (label.querySelector('.field-label, .switch > span:last-child, .checkbox > span') ?? label)
      .textContent;
  const name = (el.getAttribute('aria-label') || labelText || el.innerText || el.placeholder || '')
    .trim()
    .replace(/\s+/g, ' ');
  return { name, ring: ring(el) || ring(el.nextElementSibling) };
}

/** The names of the next `count` controls Tab visits, each with its focus ring. */
async function tabOrder(h, count) {
  const names = [];
  for (let i = 0; i < count; i++) {
    await h.page.keyboard.press('Tab');
    const now = await h.page.evaluate(focused);
    assert.ok(now?.ring, `no focus ring on ${JSON.stringify(now)}`);
    names.push(now.name);
  }
  return names;
}

/** Presses Tab until the control named `name` has the focus. */
async function tabTo(h, name, limit = 40) {
  for (let i = 0; i < limit; i++) {
    await h.page.keyboard.press('Tab');
    const now = await h.page.evaluate(focused);
    if (now?.name === name) {
      assert.ok(now.ring, `no focus ring on "${name}"`);
      return;
    }
  }
  assert.fail(`Tab never reached "${name}"`);
}

const focusName = async (h) => (await h.page.evaluate(focused))?.name;

test('the tracker view in tab order; assignment, start and stop by keyboard', async () => {
  const h = await openPage(browser(), 'index.html', {
    agent: paired({ settings: { default_task_id: null } }),
  });
  assert.deepEqual(await tabOrder(h, 9), [
    'Tracker',
    'Settings',
    'Menu',
    'Project',
    'Task',
    'What are you working on?',
    'Billable',
    'Start tracking',
    'Tasks 4',
  ]);
  // Choose a task, type a description, switch billable on, start.
  await h.page.keyboard.press('Shift+Tab');
  await h.page.keyboard.press('Shift+Tab');
  await h.page.keyboard.press('Shift+Tab');
  await h.page.keyboard.press('Shift+Tab');
  assert.equal(await focusName(h), 'Task');
  await h.page.keyboard.press('ArrowDown');
  await h.settle();
  await h.page.keyboard.press('Tab');
  await h.page.keyboard.type('Pairing session');
  await h.press('Enter');
  await h.page.keyboard.press('Tab');
  await h.press('Space');
  await h.page.keyboard.press('Tab');
  await h.press('Enter');
  assert.deepEqual((await h.calls('cmd_set_assignment')).at(-1).args, {
    projectId: 'p-site',
    taskId: 't-hero',
    description: 'Pairing session',
    billable: true,
  });
  assert.equal(await h.count('cmd_start'), 1);
  assert.equal(await h.text('.status-word'), 'Tracking');
  await h.page.focus('.tab.active');
  await tabTo(h, 'Stop tracking');
  await h.press('Enter');
  assert.equal(await h.count('cmd_stop'), 1);
  await h.close();
});

test('the task panel by keyboard: open, search, filter, select, switch, create', async () => {
  const h = await openPage(browser(), 'index.html', { agent: paired() });
  await tabTo(h, 'Tasks 4');
  await h.press('Enter');
  await h.followWindow();
  assert.equal(await h.exists('.panel-column'), true);
  assert.deepEqual(await tabOrder(h, 12), [
    'Search a task',
    'Refresh',
    'All',
    'To do',
    'In progress',
    'Done',
    'Écrire les textes To do Relire avec l’équipe',
    'Start this task — Écrire les textes',
    'Navigation menu To do Updated 27 Feb',
    'Start this task — Navigation menu',
    'Hero section In progress Selected Updated 26 Feb New layout for the landing page hero',
    'Start this task — Hero section',
  ]);
  // Select a task with Space on its row.
  await h.page.keyboard.press('Shift+Tab');
  await h.page.keyboard.press('Shift+Tab');
  await h.page.keyboard.press('Shift+Tab');
  await h.press('Space');
  assert.equal(await h.text('.task-row.selected .task-name'), 'Navigation menu');
  // Search and filter.
  await h.page.focus('.search input');
  await h.page.keyboard.type('logo');
  await h.settle();
  assert.deepEqual(await h.texts('.task-name'), ['Logo export']);
  await h.page.keyboard.press('Tab');
  await h.page.keyboard.press('Tab');
  await h.page.keyboard.press('Tab');
  await h.press('Enter');
  assert.equal(await h.page.getAttribute('.chip:nth-child(2)', 'aria-pressed'), 'true');
  assert.equal(await h.text('.panel p.empty'), 'No task matches this search.');
  await h.page.keyboard.press('Shift+Tab');
  await h.press('Enter');
  await h.page.fill('.search input', '');
  await h.settle();
  // Create a task: Enter opens the form with the focus in the name, Enter submits.
  await tabTo(h, 'New task');
  await h.press('Enter');
  assert.equal(await focusName(h), 'Task name');
  await h.page.keyboard.type('Keyboard made');
  await h.press('Enter');
  assert.deepEqual(
    (await h.calls('cmd_create_task')).map((c) => c.args.name),
    ['Keyboard made'],
  );
  // Tracking: Enter on another row asks first; the focus is on Cancel, Escape closes.
  await h.page.focus('.tab.active');
  await tabTo(h, 'Start tracking');
  await h.press('Enter');
  await tabTo(h, 'Logo export Done Updated 20 Feb');
  await h.press('Enter');
  assert.equal(await focusName(h), 'Cancel');
  await h.press('Escape');
  assert.equal(await h.exists('.confirm'), false);
  await h.page.focus('.tab.active');
  await tabTo(h, 'Logo export Done Updated 20 Feb');
  await h.press('Enter');
  await h.page.keyboard.press('Tab');
  assert.equal(await focusName(h), 'Stop and switch');
  await h.press('Enter');
  assert.equal(await h.text('.toast.ok'), 'Switched to this task');
  await h.close();
});

test('the menu and the about dialog by keyboard', async () => {
  const h = await openPage(browser(), 'index.html', { agent: paired() });
  await tabTo(h, 'Menu');
  await h.press('Enter');
  assert.equal(await focusName(h), 'Open the dashboard');
  await h.press('ArrowDown');
  assert.equal(await focusName(h), 'Refresh the data');
  await h.press('ArrowUp');
  await h.press('ArrowUp');
  assert.equal(await focusName(h), 'About');
  await h.press('Enter');
  assert.equal(await focusName(h), 'Close');
  // Tab stays in the dialog.
  await h.page.keyboard.press('Tab');
  assert.equal(await focusName(h), 'https://api.fennowick.test');
  await h.page.keyboard.press('Tab');
  assert.equal(await focusName(h), 'Close');
  await h.press('Escape');
  assert.equal(await h.exists('.dialog'), false);
  assert.equal(await focusName(h), 'Menu');
  await h.press('Enter');
  await h.press('Escape');
  assert.equal(await h.exists('.menu'), false);
  assert.equal(await focusName(h), 'Menu');
  await h.press('Enter');
  await h.press('Enter');
  assert.deepEqual(await h.page.evaluate(() => window.__agent.opened), [
    'https://api.fennowick.test',
  ]);
  await h.close();
});

test('the settings view by keyboard: language, code, fields, token, autostart, save', async () => {
  const h = await openPage(browser(), 'index.html', {
    agent: { hasToken: false, settings: { language: 'en' } },
  });
  await tabTo(h, 'Settings');
  await h.press('Enter');
  assert.deepEqual(await tabOrder(h, 14), [
    'Menu',
    'Français',
    'English',
    '한국어',
    '日本語',
    'Connection code',
    'API base URL',
    'Workspace ID',
    'Default project ID (optional)',
    'Bearer token',
    'Idle threshold (seconds)',
    'Capture interval (seconds)',
    'Sync interval (seconds)',
    'Launch Fennowick when Windows starts',
  ]);
  await h.press('Space');
  assert.deepEqual(
    (await h.calls('cmd_set_autostart')).map((c) => c.args),
    [{ enabled: true }],
  );
  await tabTo(h, 'Save settings');
  // The code: typed, then imported with Enter on its button (reached by Tab).
  await h.page.focus('textarea');
  await h.page.keyboard.type(
    `{"apiBaseUrl":"https://api.fennowick.test/api","workspaceId":"${WORKSPACE}","token":"fnwagent:abc"}`,
  );
  await h.page.keyboard.press('Tab');
  assert.equal(await focusName(h), 'Import connection code');
  await h.press('Enter');
  assert.equal(await h.count('cmd_import_connection_code'), 1);
  // Enter in a field saves.
  await h.page.focus('#f-capture');
  await h.page.keyboard.press('Control+A');
  await h.page.keyboard.type('30');
  await h.press('Enter');
  assert.equal(
    (await h.calls('cmd_save_settings')).at(-1).args.settings.capture_interval_seconds,
    30,
  );
  // Language by keyboard.
  await h.page.focus('.language[lang="ko"]');
  await h.press('Enter');
  assert.equal(await h.text('.view-title'), '설정');
  await h.close();
});

test('the update window by keyboard: install, later, skip and Escape', async () => {
  const h = await openPage(browser(), 'update.html', {
    agent: { settings: { language: 'en' }, pending: offered() },
  });
  assert.deepEqual(await tabOrder(h, 3), ['Install now', 'Remind me later', 'Skip this version']);
  await h.press('Enter');
  assert.deepEqual(
    (await h.calls('cmd_skip_update')).map((c) => c.args),
    [{ version: '0.2.0' }],
  );
  await h.page.keyboard.press('Shift+Tab');
  await h.press('Enter');
  await h.press('Escape');
  assert.equal(await h.count('cmd_dismiss_update'), 2);
  await h.page.keyboard.press('Shift+Tab');
  await h.press('Space');
  assert.equal(await h.count('cmd_download_update'), 1);
  assert.equal(await h.count('cmd_install_update'), 1);
  await h.close();
});
