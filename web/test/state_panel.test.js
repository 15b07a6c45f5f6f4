// The store's task panel, window sizing, new-task form, settings view, menu
// and update offer modules, one at a time, against the fake agent on the
// fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
// First: the bridge must find the fake agent's transport when it loads.
import {
  pageSignals,
  recordingToast,
  settle,
  startAgent,
  stopAgent,
} from './support/node_agent.js';
import { signal } from '@preact/signals';
import { createAssignment } from '../src/main/state/assignment.js';
import { createMenu } from '../src/main/state/menu.js';
import { createNewTaskForm } from '../src/main/state/new_task.js';
import { createSettingsView } from '../src/main/state/settings_view.js';
import { PANEL_KEY, createTaskPanel } from '../src/main/state/task_panel.js';
import { createUpdateOffer } from '../src/main/state/update_offer.js';
import { createWindowSizing } from '../src/main/state/window_size.js';
import { offered, paired } from './support/fixtures.js';

const sizeCalls = (env) =>
  env.agent.calls
    .filter((c) => c.cmd.startsWith('fw:window.set'))
    .map((c) => [c.cmd.slice(10), c.args]);

test("quick panel toggles resize one at a time and end in the last one's size", async () => {
  const env = startAgent(paired({ hold: ['fw:window.scale_factor'] }));
  const sizing = createWindowSizing(env);
  const done = [sizing.fitPanel(true), sizing.fitPanel(false), sizing.fitPanel(true)];
  await settle();
  assert.equal(env.calls('fw:window.scale_factor').length, 1, 'the second waits for the first');
  env.agent.hold = [];
  await env.release('fw:window.scale_factor');
  await Promise.all(done);
  assert.deepEqual(sizeCalls(env), [
    ['set_size', { width: 880, height: 700 }],
    ['set_min_size', { width: 880, height: 480 }],
    ['set_min_size', { width: 320, height: 480 }],
    ['set_size', { width: 380, height: 640 }],
    ['set_size', { width: 880, height: 700 }],
    ['set_min_size', { width: 880, height: 480 }],
  ]);
  assert.deepEqual(env.agent.window, {
    scale: 1,
    width: 880,
    height: 700,
    min: { width: 880, height: 480 },
  });

  // A failing call leaves the window as it is and the next resize still runs.
  env.agent.fail['fw:window.set_min_size'] = 'window main is gone';
  await sizing.fitPanel(false);
  env.agent.fail = {};
  await sizing.fitPanel(false);
  assert.ok(env.logs().includes('info window.resize skipped: window main is gone'));
  assert.deepEqual([env.agent.window.width, env.agent.window.height], [380, 640]);
});

/** A task panel over the fake agent: the selection, lists and tracking as given. */
function panelOf(config, { storage, running = false, projectId = 'p-site', taskId = '' } = {}) {
  const env = startAgent(config);
  const toast = recordingToast();
  const fitted = [];
  const adopted = [];
  const refreshed = [];
  const assignment = createAssignment({ ...env, settings: signal(null) });
  assignment.selection.value = { projectId, taskId, description: '', billable: false };
  const panel = createTaskPanel({
    ...env,
    ...toast,
    storage: () => storage,
    sizing: { fitPanel: (open) => fitted.push(open) },
    polling: { running: signal(running) },
    workspace: {
      tasks: signal({ list: [], loaded: false, loading: false }),
      refreshTasks: () => refreshed.push(1),
      adoptTask: async (task) => adopted.push(task.id),
    },
    assignment,
    tracking: { busy: signal(false) },
  });
  return { env, panel, toast, fitted, adopted, refreshed };
}

test("the panel's open state is remembered, and a storage that fails only forgets it", async () => {
  const kept = new Map([[PANEL_KEY, '1']]);
  const storage = { getItem: (k) => kept.get(k) ?? null, setItem: (k, v) => kept.set(k, v) };
  const p = panelOf(paired(), { storage });
  p.panel.restoreOpenState();
  assert.deepEqual([p.panel.panelOpen.value, p.fitted], [true, [true]]);
  p.panel.togglePanel();
  p.panel.togglePanel(); // open again with an empty list: refreshed
  assert.deepEqual(
    [kept.get(PANEL_KEY), p.fitted, p.refreshed.length],
    ['1', [true, false, true], 1],
  );
  stopAgent();

  const broken = {
    getItem: () => {
      throw new Error('storage disabled');
    },
    setItem: () => {
      throw new Error('quota');
    },
  };
  const b = panelOf(paired(), { storage: broken });
  b.panel.restoreOpenState();
  assert.deepEqual([b.panel.panelOpen.value, b.fitted], [false, []]);
  b.panel.togglePanel();
  assert.deepEqual([b.panel.panelOpen.value, b.fitted], [true, [true]]);
});

test('a task click selects while stopped and offers a switch while tracking', async () => {
  const task = (id) => ({ id, project_id: 'p-site', name: id });
  const cases = [
    [
      'no project',
      { projectId: ' ' },
      't-nav',
      { toast: 'needProject', adopted: [], pending: null },
    ],
    ['stopped', {}, 't-nav', { toast: 'taskSelected', adopted: ['t-nav'], pending: null }],
    [
      'tracking, other task',
      { running: true, taskId: 't-hero' },
      't-nav',
      { toast: null, adopted: [], pending: 't-nav' },
    ],
    [
      'tracking, same task',
      { running: true, taskId: 't-hero' },
      't-hero',
      { toast: null, adopted: [], pending: null },
    ],
  ];
  for (const [name, options, id, expected] of cases) {
    const p = panelOf(paired(), options);
    await p.panel.clickTask(task(id));
    assert.deepEqual(
      {
        toast: p.toast.shown[0]?.key ?? null,
        adopted: p.adopted,
        pending: p.panel.pendingSwitch.value?.id ?? null,
      },
      expected,
      name,
    );
    stopAgent();
  }
});

/** A new-task form whose project is `projectId`, over the fake agent. */
function formOf(config, added) {
  const env = startAgent(config);
  const toast = recordingToast();
  const assignment = createAssignment({ ...env, settings: signal(null) });
  assignment.selection.value = { projectId: 'p-ops', taskId: '', description: '', billable: false };
  const workspace = {
    addCreatedTask: (...args) => (
      added.push(args),
      assignment.selection.value.projectId === args[0]
    ),
  };
  const form = createNewTaskForm({
    ...env,
    ...toast,
    assignment,
    workspace,
    running: signal(false),
  });
  return { env, form, toast, assignment };
}

test('a new task is checked before it is sent, and sent once at a time', async () => {
  const cases = [
    ['   ', 'taskNameRequired'],
    ['x'.repeat(501), 'taskNameTooLong'],
    ['😀'.repeat(251), 'taskNameTooLong'],
  ];
  for (const [name, key] of cases) {
    const added = [];
    const f = formOf(paired(), added);
    f.form.openNewTask();
    f.form.editNewTask({ name });
    await f.form.submitNewTask();
    assert.deepEqual(f.form.newTask.value.error, { key });
    assert.equal(f.env.calls('cmd_create_task').length, 0);
    stopAgent();
  }

  const added = [];
  const f = formOf(paired({ hold: ['cmd_create_task'] }), added);
  f.form.openNewTask();
  f.form.editNewTask({ name: '  Audit  ', description: '  ', status: 'done' });
  const first = f.form.submitNewTask();
  await f.form.submitNewTask();
  assert.equal(f.form.creating.value, true);
  assert.deepEqual(
    f.env.calls('cmd_create_task').map((c) => c.args),
    [{ projectId: 'p-ops', name: 'Audit', description: null, status: 'done' }],
  );
  f.env.agent.hold = [];
  await f.env.release('cmd_create_task');
  await first;
  assert.equal(f.form.creating.value, false);
  assert.deepEqual(
    added.map(([projectId, task, choose]) => [projectId, task.id, choose]),
    [['p-ops', 't-new-1', true]],
  );
  assert.deepEqual(f.form.newTask.value, {
    open: false,
    name: '',
    description: '',
    status: 'todo',
    error: null,
  });
  assert.deepEqual(f.toast.shown, [{ kind: 'ok', key: 'taskCreated' }]);
});

test('a creation answered after its project was left leaves the form of the new one', async () => {
  const added = [];
  const f = formOf(paired({ hold: ['cmd_create_task'] }), added);
  f.form.openNewTask();
  f.form.editNewTask({ name: 'Audit' });
  const done = f.form.submitNewTask();
  await settle();
  f.assignment.selection.value = { ...f.assignment.selection.value, projectId: 'p-app' };
  f.form.openNewTask();
  f.form.editNewTask({ name: 'Typed for p-app' });
  f.env.agent.hold = [];
  await f.env.release('cmd_create_task');
  await done;
  assert.equal(added[0][0], 'p-ops');
  assert.equal(f.form.newTask.value.name, 'Typed for p-app');
  assert.equal(f.form.newTask.value.open, true);
});

/** The settings view over the fake agent, with the page's signals. */
function viewOf(config) {
  const env = startAgent(config);
  const page = pageSignals({ settings: env.agent.settings, hasToken: env.agent.hasToken });
  const toast = recordingToast();
  const followed = [];
  const view = createSettingsView({
    ...env,
    ...page,
    ...toast,
    followAssignment: (s) => followed.push(s),
  });
  return { env, page, toast, followed, view };
}

test("the settings view's import, save and token clearing run one at a time", async () => {
  const v = viewOf(paired({ hold: ['cmd_save_settings'] }));
  v.view.open();
  const f = v.view.form.value;
  f.defaultProjectId.value = 'p-app';
  f.token.value = '  fnwagent:typed  ';
  const save = v.view.saveSettings();
  await v.view.clearToken();
  await v.view.saveSettings();
  assert.equal(v.env.calls('cmd_clear_token').length, 0);
  assert.equal(v.env.calls('cmd_save_settings').length, 1);
  v.env.agent.hold = [];
  await v.env.release('cmd_save_settings');
  await save;
  assert.equal(v.followed.at(-1).default_project_id, 'p-app');
  assert.deepEqual(
    v.env.calls('cmd_set_token').map((c) => c.args),
    [{ token: 'fnwagent:typed' }],
  );
  assert.equal(f.token.value, '');
  assert.equal(f.busy.value, false);
  assert.deepEqual(v.toast.shown, [{ kind: 'ok', key: 'settingsSaved' }]);

  // Leaving drops the fields; a save then does nothing.
  v.view.close();
  await v.view.saveSettings();
  assert.equal(v.env.calls('cmd_save_settings').length, 1);
});

test('the autostart box follows the answer, and a refused change reads the state again', async () => {
  const cases = [
    [{}, true, 'on', { kind: 'ok', key: 'autostartEnabled' }],
    [
      { fail: { cmd_set_autostart: 'autostart.unsupported: no session' } },
      true,
      'off',
      { kind: 'err', key: 'autostartUnsupported' },
    ],
    [
      { fail: { cmd_set_autostart: 'permission denied' }, autostart: 'weird' },
      false,
      'unknown',
      { kind: 'err', key: 'autostartError' },
    ],
  ];
  for (const [config, enabled, state, toast] of cases) {
    const v = viewOf(paired(config));
    v.view.open();
    await settle();
    await v.view.setAutostart(enabled);
    assert.equal(v.view.form.value.autostart.value, state);
    assert.deepEqual(v.toast.shown, [toast]);
    assert.equal(v.view.form.value.autostartBusy.value, false);
    stopAgent();
  }
});

test('the menu reads the app info once, the account only with a token', async () => {
  for (const hasToken of [true, false]) {
    const env = startAgent(paired({ hasToken }));
    const toast = recordingToast();
    const page = pageSignals({ settings: env.agent.settings, hasToken });
    const menu = createMenu({ ...env, ...page, ...toast, refresh: async () => {} });
    menu.openMenu();
    await settle();
    menu.closeMenu();
    menu.openMenu();
    await settle();
    assert.equal(env.calls('cmd_app_info').length, 1);
    assert.equal(env.calls('cmd_account_info').length, hasToken ? 1 : 0);
    assert.equal(menu.appInfo.value.version, '0.1.12');
    stopAgent();
  }

  // The dashboard of an address that is not http(s) is unavailable.
  const env = startAgent(paired({ settings: { api_base_url: 'ftp://files.fennowick.test/api' } }));
  const toast = recordingToast();
  const page = pageSignals({ settings: env.agent.settings });
  const menu = createMenu({ ...env, ...page, ...toast, refresh: async () => {} });
  await menu.openDashboard();
  assert.deepEqual(toast.shown, [{ kind: 'err', key: 'dashboardUnavailable' }]);
  page.settings.value = {
    ...page.settings.value,
    api_base_url: 'https://eu.fennowick.test/v2/API/',
  };
  await menu.openDashboard();
  assert.deepEqual(env.agent.opened, ['https://eu.fennowick.test/v2']);
});

test('an update is offered until the agent shows it, one request at a time', async () => {
  const env = startAgent(paired({ updateCheck: offered(), showUpdate: false }));
  const updateOffer = createUpdateOffer(env);
  await updateOffer.checkForUpdate();
  assert.equal(env.calls('cmd_show_update_window').length, 1);
  env.agent.showUpdate = true;
  env.agent.hold = ['cmd_show_update_window'];
  const first = updateOffer.offer();
  await updateOffer.offer();
  env.agent.hold = [];
  await env.release('cmd_show_update_window');
  await first;
  await updateOffer.offer(); // shown: not asked again
  assert.equal(env.calls('cmd_show_update_window').length, 2);
  assert.deepEqual(env.calls('cmd_show_update_window')[0].args.check.newVersion, '0.2.0');
  stopAgent();

  // No update: nothing is offered.
  const current = startAgent(paired());
  await createUpdateOffer(current).checkForUpdate();
  assert.equal(current.calls('cmd_show_update_window').length, 0);
});
