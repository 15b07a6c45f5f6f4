// The task panel in headless Chromium: window sizes, the list and its
// failures, selecting, switching, starting and creating tasks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { PANEL_KEY, PANEL_OPEN, PROJECTS, paired, runningStatus } from './support/fixtures.js';

const browser = useBrowser();

async function main(agent, options = {}) {
  return openPage(browser(), 'index.html', { agent, ...options });
}

const windowCalls = async (h) =>
  (await h.calls())
    .filter((c) => c.cmd.startsWith('fw:window.set'))
    .map((c) => [c.cmd.slice(10), c.args]);

test('opening the panel widens the window and closing gives the size back', async () => {
  const h = await main(paired());
  assert.equal(await h.exists('.panel-column'), false);
  await h.click('.panel-toggle');
  assert.deepEqual(await windowCalls(h), [
    ['set_size', { width: 880, height: 700 }],
    ['set_min_size', { width: 880, height: 480 }],
  ]);
  assert.equal(await h.page.evaluate((k) => localStorage.getItem(k), PANEL_KEY), '1');
  assert.equal(await h.exists('.panel-column'), true);
  assert.equal(await h.page.getAttribute('.panel-toggle', 'title'), 'Hide tasks');
  await h.clearCalls();
  await h.click('.panel-toggle');
  assert.deepEqual(await windowCalls(h), [
    ['set_min_size', { width: 320, height: 480 }],
    ['set_size', { width: 380, height: 640 }],
  ]);
  assert.equal(await h.page.evaluate((k) => localStorage.getItem(k), PANEL_KEY), '0');
  assert.equal(await h.exists('.panel-column'), false);
  await h.close();

  // A large window at twice the scale is left alone, and closing sets the plain size.
  const big = await main(paired({ window: { scale: 2, width: 1000, height: 800 } }));
  await big.click('.panel-toggle');
  assert.deepEqual(await windowCalls(big), [['set_min_size', { width: 880, height: 480 }]]);
  await big.clearCalls();
  await big.click('.panel-toggle');
  assert.deepEqual(await windowCalls(big), [
    ['set_min_size', { width: 320, height: 480 }],
    ['set_size', { width: 380, height: 640 }],
  ]);
  await big.close();
});

test('a panel left open is opened again at start; a failed resize only logs', async () => {
  const h = await main(paired(), { storage: PANEL_OPEN });
  assert.equal(await h.exists('.panel-column'), true);
  assert.deepEqual((await windowCalls(h))[0], ['set_size', { width: 880, height: 700 }]);
  await h.close();

  const f = await main(paired({ fail: { 'fw:window.inner_size': 'window main is gone' } }));
  await f.click('.panel-toggle');
  assert.equal(await f.exists('.panel-column'), true);
  assert.deepEqual(await windowCalls(f), []);
  assert.ok((await f.logs()).includes('info window.resize skipped: window main is gone'));
  await f.close();

  // Unpaired, the panel column is not shown even when open.
  const u = await main(paired({ hasToken: false }), { storage: PANEL_OPEN });
  assert.equal(await u.exists('.panel-column'), false);
  await u.close();
});

test("the list is searched, filtered and sorted, with dates in the page's language", async () => {
  const h = await main(paired(), { storage: PANEL_OPEN });
  await h.followWindow();
  assert.deepEqual(await h.texts('.task-name'), [
    'Écrire les textes',
    'Navigation menu',
    'Hero section',
    'Logo export',
  ]);
  assert.equal(await h.text('.panel-toggle .count'), '4');
  assert.deepEqual(await h.texts('.task-row.selected .tag'), ['Selected']);
  assert.equal(await h.text('.task-row.selected .task-meta .muted'), 'Updated 26 Feb');
  await h.page.fill('.search input', '  ECRIRE ');
  await h.settle();
  assert.deepEqual(await h.texts('.task-name'), ['Écrire les textes']);
  await h.page.fill('.search input', 'équipe');
  await h.settle();
  assert.deepEqual(await h.texts('.task-name'), ['Écrire les textes']);
  await h.page.fill('.search input', '');
  await h.click('.chip:nth-child(4)');
  assert.deepEqual(await h.texts('.task-name'), ['Logo export']);
  await h.page.fill('.search input', 'hero');
  await h.settle();
  assert.equal(await h.text('.task-list + .button, p.empty'), 'No task matches this search.');
  await h.click('.chip:nth-child(1)');
  assert.deepEqual(await h.texts('.task-name'), ['Hero section']);
  // In French the date is French.
  await h.click('.tab:nth-child(2)');
  await h.click('.language[lang="fr"]');
  await h.click('.tab:nth-child(1)');
  assert.equal(await h.text('.task-row.selected .task-meta .muted'), 'Modifiée le 26 févr.');
  await h.close();
});

test('refresh failures keep the shown tasks; an empty list waits for the retry', async () => {
  const h = await main(paired(), { storage: PANEL_OPEN });
  await h.agent(
    () => (window.__agent.fail.cmd_list_tasks = 'HTTP 404 Not Found on GET /projects/p-site/tasks'),
  );
  await h.click('.panel-tools .icon-button');
  assert.equal(
    await h.text('.panel .error-line'),
    'Tasks unavailable — refused by the server (HTTP 404)',
  );
  assert.equal((await h.texts('.task-name')).length, 4);
  assert.ok(
    (await h.logs()).includes(
      'error tasks.refresh failed: HTTP 404 Not Found on GET /projects/p-site/tasks',
    ),
  );
  await h.close();

  const e = await main(
    paired({ fail: { cmd_list_tasks: 'network error on GET /projects/p-site/tasks: timeout' } }),
    {
      storage: PANEL_OPEN,
    },
  );
  assert.equal(await e.text('.panel p.empty'), 'Task list not loaded — retrying automatically.');
  await e.agent(() => (window.__agent.status.sync_state = 'offline'));
  await e.advance(5000);
  assert.equal(
    await e.text('.panel p.empty'),
    'Task list not loaded — it will reload when the connection returns.',
  );
  await e.agent(() => {
    window.__agent.status.sync_state = 'synced';
    delete window.__agent.fail.cmd_list_tasks;
  });
  await e.advance(5000); // back from offline: retried at once
  assert.equal((await e.texts('.task-name')).length, 4);
  await e.close();

  // Loading with no task yet shows three placeholder rows.
  const l = await main(paired({ hold: ['cmd_list_tasks'] }), { storage: PANEL_OPEN });
  assert.equal((await l.texts('.task-row.placeholder')).length, 3);
  assert.equal(await l.page.locator('.panel-tools .icon-button').isDisabled(), true);
  await l.release('cmd_list_tasks');
  assert.equal((await l.texts('.task-name')).length, 4);
  await l.close();
});

test('a click selects a task while stopped; while tracking it asks before switching', async () => {
  const h = await main(paired(), { storage: PANEL_OPEN });
  await h.followWindow();
  await h.clearCalls();
  await h.page.locator('.task-main', { hasText: 'Navigation menu' }).click();
  await h.settle();
  assert.equal(await h.text('.toast.ok'), 'Task selected');
  assert.deepEqual(
    (await h.calls('cmd_set_assignment')).map((c) => c.args),
    [{ projectId: 'p-site', taskId: 't-nav', description: null, billable: false }],
  );
  assert.equal(await h.text('.task-row.selected .task-name'), 'Navigation menu');

  // Tracking: the selected task does nothing, another one asks first.
  await h.click('.status-card .button.primary');
  assert.equal(await h.exists('.task-row.selected .running-mark'), true);
  await h.page.locator('.task-main', { hasText: 'Navigation menu' }).click();
  await h.settle();
  assert.equal(await h.exists('.confirm'), false);
  await h.page.locator('.task-main', { hasText: 'Hero section' }).click();
  await h.settle();
  assert.equal(await h.text('.confirm .confirm-title'), 'Switch to this task?');
  await h.click('.confirm .confirm-cancel');
  assert.equal(await h.exists('.confirm'), false);
  await h.page.locator('.task-main', { hasText: 'Hero section' }).click();
  await h.settle();
  await h.clearCalls();
  await h.click('.confirm .confirm-go');
  const order = (await h.calls())
    .map((c) => c.cmd)
    .filter((c) => !['cmd_log_frontend'].includes(c));
  assert.deepEqual(order, [
    'cmd_stop',
    'cmd_status',
    'cmd_today_tracked_seconds',
    'cmd_set_assignment',
    'cmd_start',
    'cmd_status',
  ]);
  assert.equal(await h.text('.toast.ok'), 'Switched to this task');
  assert.equal(await h.text('.assignment-text'), 'Website redesign · Hero section');
  assert.equal(await h.text('.description'), 'New layout for the landing page hero');
  await h.close();
});

test('a switch to a task of another project follows it before tracking again', async () => {
  const foreign = {
    id: 't-x',
    project_id: 'p-app',
    name: 'Shared review',
    description: '  Both teams  ',
    status: 'todo',
  };
  const agent = paired({ status: runningStatus() });
  agent.tasks = { ...agent.tasks, 'p-site': [...agent.tasks['p-site'], foreign] };
  const h = await main(agent, { storage: PANEL_OPEN });
  await h.followWindow();
  await h.page.locator('.task-main', { hasText: 'Shared review' }).click();
  await h.settle();
  await h.clearCalls();
  await h.click('.confirm .confirm-go');
  const order = (await h.calls())
    .filter((c) => c.cmd !== 'cmd_log_frontend')
    .map((c) => [c.cmd, c.args]);
  const tasksAt = order.findIndex(
    ([cmd, args]) => cmd === 'cmd_list_tasks' && args.projectId === 'p-app',
  );
  const startAt = order.findIndex(([cmd]) => cmd === 'cmd_start');
  assert.ok(tasksAt >= 0 && tasksAt < startAt, JSON.stringify(order));
  assert.deepEqual(order.find(([cmd]) => cmd === 'cmd_set_assignment')[1], {
    projectId: 'p-app',
    taskId: 't-x',
    description: 'Both teams',
    billable: false,
  });
  assert.ok((await h.logs()).includes('info task.adopt: project follows the task'));
  await h.close();
});

test("a task's start button adopts it and starts with every check", async () => {
  const h = await main(paired(), { storage: PANEL_OPEN });
  await h.followWindow();
  const play = h.page.locator('.task-row', { hasText: 'Navigation menu' }).locator('.play');
  assert.equal(await play.getAttribute('aria-label'), 'Start this task — Navigation menu');
  await h.clearCalls();
  await play.click();
  await h.settle();
  const order = (await h.calls()).map((c) => c.cmd).filter((c) => c !== 'cmd_log_frontend');
  assert.deepEqual(order, ['cmd_set_assignment', 'cmd_start', 'cmd_status']);
  assert.equal(await h.text('.assignment-text'), 'Website redesign · Navigation menu');
  await h.close();

  // A task whose project is not in this workspace is refused by the start checks.
  const agent = paired();
  agent.tasks = {
    ...agent.tasks,
    'p-site': [{ id: 't-y', project_id: 'p-elsewhere', name: 'Stray', status: 'todo' }],
  };
  const s = await main(agent, { storage: PANEL_OPEN });
  await s.followWindow();
  await s.click('.task-row .play');
  assert.equal(await s.text('.toast.err'), 'That project is not in this workspace — pick another.');
  assert.equal(await s.count('cmd_start'), 0);
  await s.close();
});

test('without a project the panel asks for one', async () => {
  const h = await main(paired({ settings: { default_project_id: null, default_task_id: null } }), {
    storage: PANEL_OPEN,
  });
  assert.equal(await h.text('.panel p.empty'), 'Choose a project to see its tasks.');
  await h.page.locator('.assignment-form select').first().selectOption('p-ops');
  await h.settle();
  assert.equal(await h.text('.panel p.empty'), 'No task in this project yet.');
  await h.close();
});

test('a new task is checked, created, listed and selected', async () => {
  const h = await main(
    paired({ settings: { default_project_id: 'p-ops', default_task_id: null } }),
    {
      storage: PANEL_OPEN,
    },
  );
  await h.followWindow();
  await h.click('.new-task');
  assert.equal(
    await h.page.evaluate(() => document.activeElement.placeholder),
    'What is to be done',
  );
  await h.page.fill('.new-task-form input >> nth=0', '   ');
  await h.press('Enter');
  assert.equal(await h.text('.new-task-form .error-line'), 'Give the task a name.');
  await h.page.fill('.new-task-form input >> nth=0', '😀'.repeat(251));
  await h.press('Enter');
  assert.equal(await h.text('.new-task-form .error-line'), 'That name is too long.');
  assert.equal(await h.count('cmd_create_task'), 0);

  await h.agent(
    () =>
      (window.__agent.fail.cmd_create_task =
        'this project is archived — restore it or pick another'),
  );
  await h.page.fill('.new-task-form input >> nth=0', '  Quarterly report  ');
  await h.page.locator('.new-task-form select').selectOption('in_progress');
  await h.press('Enter');
  assert.equal(
    await h.text('.new-task-form .error-line'),
    'this project is archived — restore it or pick another',
  );
  assert.equal(await h.exists('.task-name'), false);

  await h.agent(() => delete window.__agent.fail.cmd_create_task);
  await h.clearCalls();
  await h.click('.new-task-form .button.primary');
  assert.deepEqual(
    (await h.calls('cmd_create_task')).map((c) => c.args),
    [{ projectId: 'p-ops', name: 'Quarterly report', description: null, status: 'in_progress' }],
  );
  assert.equal(await h.exists('.new-task-form'), false);
  assert.deepEqual(await h.texts('.task-name'), ['Quarterly report']);
  assert.equal(await h.text('.task-row.selected .task-name'), 'Quarterly report');
  assert.equal((await h.calls('cmd_set_assignment')).at(-1).args.taskId, 't-new-1');
  assert.equal(await h.text('.toast.ok'), 'Task created');
  assert.ok((await h.logs()).includes('info tasks.create ok'));

  // Escape closes the form; changing the project resets it.
  await h.click('.new-task');
  await h.press('Escape');
  assert.equal(await h.exists('.new-task-form'), false);
  await h.click('.new-task');
  await h.page.locator('.assignment-form select').first().selectOption(PROJECTS[0].id);
  await h.settle();
  assert.equal(await h.exists('.new-task-form'), false);
  await h.close();
});
