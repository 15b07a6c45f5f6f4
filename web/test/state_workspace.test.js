// The store's list retry, assignment and workspace modules, one at a time,
// against the fake agent on the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
// First: the bridge must find the fake agent's transport when it loads.
import { advance, pageSignals, settle, startAgent, stopAgent } from './support/node_agent.js';
import { createAssignment } from '../src/main/state/assignment.js';
import { createListRetry } from '../src/main/state/list_retry.js';
import { createWorkspace } from '../src/main/state/workspace.js';
import { PROJECTS, TASKS, WORKSPACE, paired } from './support/fixtures.js';

test('the list retry waits 30 s doubling to 5 minutes, and only while it may run', async () => {
  startAgent();
  let missing = true;
  let allowed = true;
  const reloads = [];
  const retry = createListRetry({
    needed: () => missing,
    mayRetry: () => allowed,
    reload: async () => reloads.push(Date.now()),
  });
  const t0 = Date.now();
  retry.evaluate();
  retry.evaluate(); // a second evaluation arms no second timer
  await advance(30000 + 60000 + 120000 + 240000 + 300000 + 300000, 10000);
  assert.deepEqual(
    reloads.map((at) => (at - t0) / 1000),
    [30, 90, 210, 450, 750, 1050],
  );

  // Not allowed (hidden or offline): the timer fires and reloads nothing.
  allowed = false;
  await advance(900000, 10000);
  assert.equal(reloads.length, 6);

  // Sync came back: at once, and the delays start again from 30 s.
  allowed = true;
  await retry.retryNow();
  assert.equal(reloads.length, 7);
  const back = Date.now();
  await advance(30000, 10000);
  assert.deepEqual([reloads.length, (reloads[7] - back) / 1000], [8, 30]);

  // Nothing missing: the pending retry goes; stopped: none is armed again.
  missing = false;
  retry.evaluate();
  assert.equal(retry.pending(), false);
  missing = true;
  retry.stop();
  retry.evaluate();
  assert.equal(retry.pending(), false);
  await retry.retryNow();
  assert.equal(retry.pending(), false);
});

test('an assignment is sent with empty fields as null and the settings follow it', async () => {
  const cases = [
    [
      { projectId: 'p-app', taskId: 't-login', description: 'Review', billable: true },
      { projectId: 'p-app', taskId: 't-login', description: 'Review', billable: true },
      ['p-app', 't-login', 'Review', true],
    ],
    [
      { projectId: '', taskId: 't-login', description: '', billable: false },
      { projectId: null, taskId: 't-login', description: null, billable: false },
      [null, null, null, false], // no task without a project
    ],
    [
      { projectId: 'p-app', taskId: '', description: '   ', billable: false },
      { projectId: 'p-app', taskId: null, description: '   ', billable: false },
      ['p-app', null, null, false],
    ],
  ];
  for (const [selected, sent, kept] of cases) {
    const { commands, log, calls } = startAgent(paired());
    const { settings } = pageSignals({ settings: { workspace_id: WORKSPACE, language: 'en' } });
    const assignment = createAssignment({ commands, log, settings });
    assignment.selection.value = selected;
    await assignment.saveAssignment();
    assert.deepEqual(calls('cmd_set_assignment').at(-1).args, sent);
    const s = settings.value;
    assert.deepEqual(
      [s.default_project_id, s.default_task_id, s.default_description, s.default_billable],
      kept,
    );
    assert.equal(s.language, 'en', 'the other settings stay');
    assert.equal(
      assignment.differsFromSettings(assignment.selection.value),
      selected.projectId === '' && selected.taskId !== '',
    );
    stopAgent();
  }

  // A refused save is logged and the settings stay as they were.
  const { commands, log, logs } = startAgent(
    paired({ fail: { cmd_set_assignment: 'settings file is read-only' } }),
  );
  const { settings } = pageSignals({ settings: { default_project_id: 'p-site' } });
  const assignment = createAssignment({ commands, log, settings });
  assignment.chooseTask('t-nav');
  await settle();
  assert.deepEqual(settings.value, { default_project_id: 'p-site' });
  assert.ok(logs().includes('error assignment.save failed: settings file is read-only'));
});

/** A workspace over the fake agent, with the page ready and paired. */
function workspaceOf(config) {
  const env = startAgent(config);
  const page = pageSignals({ settings: env.agent.settings, hasToken: true });
  const assignment = createAssignment({ ...env, settings: page.settings });
  const resets = [];
  let syncState = env.agent.status.sync_state;
  const workspace = createWorkspace({
    ...env,
    ...page,
    assignment,
    hidden: () => false,
    syncState: () => syncState,
    onProjectChange: (all) => resets.push(all),
  });
  assignment.selectDefaults(page.settings.value);
  page.ready.value = true; // starts the workspace loads
  return { ...env, page, assignment, workspace, resets, setSyncState: (s) => (syncState = s) };
}

const names = (tasks) => tasks.value.list.map((t) => t.name);

test('the lists load once per workspace, and the selection keeps to what the workspace has', async () => {
  const w = workspaceOf(paired());
  await settle();
  assert.equal(w.calls('cmd_list_projects').length, 1);
  assert.equal(w.calls('cmd_workspace_label').length, 1);
  assert.deepEqual(w.workspace.projects.value.list, PROJECTS);
  assert.deepEqual(
    names(w.workspace.tasks),
    TASKS['p-site'].map((t) => t.name),
  );
  assert.deepEqual(w.workspace.label.value, {
    organization: 'Acme Studio',
    workspace: 'Design team',
    failed: false,
  });
  // The same workspace again loads nothing; another one loads its lists.
  w.page.settings.value = { ...w.page.settings.value };
  await settle();
  assert.equal(w.calls('cmd_list_projects').length, 1);
  w.page.settings.value = { ...w.page.settings.value, workspace_id: 'ws-2' };
  await settle();
  assert.equal(w.calls('cmd_list_projects').length, 2);
  w.workspace.stop();
  stopAgent();

  // A saved task the project does not have is dropped, and the change saved.
  const gone = workspaceOf(paired({ settings: { default_task_id: 't-gone' } }));
  await settle();
  assert.equal(gone.assignment.selection.value.taskId, '');
  assert.ok(gone.logs().includes('info selection.reset: dropped task — not in this workspace'));
  assert.deepEqual(gone.calls('cmd_set_assignment').at(-1).args.taskId, null);
  gone.workspace.stop();
});

test('a project saved while the project list is offline takes the previous tasks away', async () => {
  for (const tasksFail of [false, true]) {
    const w = workspaceOf(
      paired({
        status: { sync_state: 'offline' },
        fail: { cmd_list_projects: 'network error: no route' },
      }),
    );
    await settle();
    await w.workspace.refreshTasks();
    assert.deepEqual(
      names(w.workspace.tasks),
      TASKS['p-site'].map((t) => t.name),
    );
    if (tasksFail) w.agent.fail.cmd_list_tasks = 'network error: no route';
    w.agent.hold = ['cmd_list_tasks'];
    w.workspace.followAssignment({
      ...w.page.settings.value,
      default_project_id: 'p-app',
      default_task_id: null,
    });
    // Before the new project's tasks arrive, none of the previous ones is left.
    assert.deepEqual(w.workspace.tasks.value.list, []);
    assert.equal(w.workspace.tasks.value.loaded, false);
    assert.deepEqual(w.resets, [true]);
    w.agent.hold = [];
    await w.release('cmd_list_tasks');
    assert.deepEqual(names(w.workspace.tasks), tasksFail ? [] : ['Login screen']);
    assert.equal(w.workspace.tasks.value.loaded, !tasksFail);
    w.workspace.stop();
    stopAgent();
  }
});

test('a late task list or created task for a project left is kept from the new one', async () => {
  const w = workspaceOf(paired());
  await settle();
  w.agent.hold = ['cmd_list_tasks'];
  w.workspace.chooseProject('p-app');
  w.workspace.chooseProject('p-ops');
  w.agent.hold = [];
  await w.release('cmd_list_tasks'); // p-app's list, late
  assert.deepEqual(w.workspace.tasks.value.list, []);
  assert.equal(w.workspace.tasks.value.loading, true);
  await w.release('cmd_list_tasks'); // p-ops's own
  assert.deepEqual(w.workspace.tasks.value, {
    list: [],
    loaded: true,
    loading: false,
    refreshError: null,
  });

  const created = {
    id: 't-late',
    project_id: 'p-app',
    name: 'Late',
    description: null,
    status: 'todo',
  };
  assert.equal(w.workspace.addCreatedTask('p-app', created, true), false);
  assert.deepEqual(w.workspace.tasks.value.list, []);
  assert.equal(w.assignment.selection.value.taskId, '');
  const saves = w.calls('cmd_set_assignment').length;
  assert.equal(
    w.workspace.addCreatedTask('p-ops', { ...created, project_id: 'p-ops' }, true),
    true,
  );
  assert.deepEqual(names(w.workspace.tasks), ['Late']);
  assert.deepEqual(w.calls('cmd_set_assignment').at(-1).args, {
    projectId: 'p-ops',
    taskId: 't-late',
    description: null,
    billable: false,
  });
  // While tracking it is listed, not selected.
  assert.equal(
    w.workspace.addCreatedTask('p-ops', { ...created, id: 't-2', name: 'Second' }, false),
    true,
  );
  assert.deepEqual(names(w.workspace.tasks), ['Late', 'Second']);
  assert.equal(w.calls('cmd_set_assignment').length, saves + 1);
  w.workspace.stop();
});

test('adopting a task of another project follows it, keeping the search and filter', async () => {
  const w = workspaceOf(paired());
  await settle();
  await w.workspace.adoptTask({
    id: 't-login',
    project_id: ' p-app ',
    name: 'Login screen',
    description: '  Two steps ',
  });
  assert.deepEqual(w.assignment.selection.value, {
    projectId: 'p-app',
    taskId: 't-login',
    description: 'Two steps',
    billable: false,
  });
  assert.deepEqual(w.resets, [false]);
  assert.ok(w.logs().includes('info task.adopt: project follows the task'));
  assert.deepEqual(names(w.workspace.tasks), ['Login screen']);
  // A task of the same project changes no list.
  const loads = w.calls('cmd_list_tasks').length;
  await w.workspace.adoptTask({ id: 't-login', project_id: null, name: 'Login screen' });
  assert.equal(w.calls('cmd_list_tasks').length, loads);
  assert.deepEqual(w.resets, [false]);
  w.workspace.stop();
});

test('failed lists are retried until they load, not while offline, and at once when sync returns', async () => {
  const w = workspaceOf(
    paired({
      fail: { cmd_list_projects: 'HTTP 503 on GET /projects', cmd_workspace_label: 'HTTP 503' },
    }),
  );
  await settle();
  assert.equal(w.workspace.projects.value.failed, true);
  await advance(30000, 10000);
  assert.equal(w.calls('cmd_list_projects').length, 2);
  w.setSyncState('offline');
  await advance(600000, 10000);
  assert.equal(w.calls('cmd_list_projects').length, 2);
  w.agent.fail = {};
  w.setSyncState('synced');
  await w.workspace.syncRestored();
  assert.equal(w.calls('cmd_list_projects').length, 3);
  assert.equal(w.workspace.label.value.organization, 'Acme Studio');
  assert.deepEqual(
    names(w.workspace.tasks),
    TASKS['p-site'].map((t) => t.name),
  );
  await advance(900000, 10000);
  assert.equal(w.calls('cmd_list_projects').length, 3);
  w.workspace.stop();
});
