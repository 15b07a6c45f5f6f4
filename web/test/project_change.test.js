// Moving the selection to another project while a task creation or a list
// is still on its way, in headless Chromium: what arrives late for the
// project left stays with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { PANEL_OPEN, TASKS, paired } from './support/fixtures.js';

const browser = useBrowser();

const SITE_TASKS = TASKS['p-site'].map((t) => t.name);

/** Every task the assignment form's task selector offers (its first, empty choice left out). */
const offeredTasks = (h) =>
  h.page.evaluate(() => {
    const task = document.querySelectorAll('.assignment-form select')[1];
    return task ? [...task.options].filter((o) => o.value !== '').map((o) => o.textContent) : [];
  });

/** The assignments sent whose task does not belong to their project in the fake agent. */
const mixedAssignments = (h) =>
  h.page.evaluate(() =>
    window.__agent.calls
      .filter((c) => c.cmd === 'cmd_set_assignment' && c.args.taskId !== null)
      .filter(
        (c) => !(window.__agent.tasks[c.args.projectId] ?? []).some((t) => t.id === c.args.taskId),
      )
      .map((c) => c.args),
  );

/** The ways the user moves to another project: the selector, or a saved default project. */
const moves = {
  async selector(h, projectId) {
    await h.page.locator('.assignment-form select').first().selectOption(projectId);
    await h.settle();
  },
  async settings(h, projectId) {
    await h.click('.tab:nth-child(2)');
    await h.page.getByLabel('Default project ID (optional)', { exact: true }).fill(projectId);
    await h.click('.save-row .button');
    await h.click('.tab:nth-child(1)');
  },
};

async function submitTask(h, name) {
  await h.click('.new-task');
  await h.page.fill('.new-task-form input >> nth=0', name);
  await h.press('Enter');
}

test('a task created after its project was left stays with that project', async () => {
  for (const [how, move] of Object.entries(moves)) {
    const h = await openPage(browser(), 'index.html', {
      agent: paired({ hold: ['cmd_create_task'] }),
      storage: PANEL_OPEN,
    });
    await h.followWindow();
    await submitTask(h, 'Quarterly report');
    assert.equal(await h.count('cmd_create_task'), 1, how);
    await move(h, 'p-app');
    await h.release('cmd_create_task');

    assert.deepEqual(
      await h.texts('.task-name'),
      ['Login screen'],
      `${how}: listed under the other project`,
    );
    assert.equal(await h.exists('.task-row.selected'), false, how);
    assert.equal(
      await h.page.locator('.assignment-form select').first().inputValue(),
      'p-app',
      how,
    );
    assert.equal(await h.page.locator('.assignment-form select').nth(1).inputValue(), '', how);
    assert.deepEqual(await mixedAssignments(h), [], `${how}: an assignment mixed two projects`);
    assert.deepEqual(
      await h.page.evaluate(() => [
        window.__agent.settings.default_project_id,
        window.__agent.settings.default_task_id,
      ]),
      ['p-app', null],
      how,
    );
    assert.equal(await h.text('.toast.ok'), 'Task created', how);
    assert.ok((await h.logs()).includes('info tasks.create ok'), how);

    // Back in its own project the task is there, and the form is a fresh one.
    await moves.selector(h, 'p-site');
    assert.deepEqual(
      (await h.texts('.task-name')).sort(),
      [...SITE_TASKS, 'Quarterly report'].sort(),
      how,
    );
    assert.equal(await h.exists('.new-task-form'), false, how);
    await h.close();
  }
});

test('a task created while away and back in its project is listed and selected', async () => {
  const h = await openPage(browser(), 'index.html', {
    agent: paired({ hold: ['cmd_create_task'] }),
    storage: PANEL_OPEN,
  });
  await h.followWindow();
  await submitTask(h, 'Quarterly report');
  await moves.selector(h, 'p-app');
  await moves.selector(h, 'p-site');
  await h.release('cmd_create_task');
  assert.equal(await h.text('.task-row.selected .task-name'), 'Quarterly report');
  assert.deepEqual((await h.calls('cmd_set_assignment')).at(-1).args, {
    projectId: 'p-site',
    taskId: 't-new-1',
    description: null,
    billable: false,
  });
  await h.close();
});

test('a creation that fails after its project was left leaves the other project alone', async () => {
  const h = await openPage(browser(), 'index.html', {
    agent: paired({
      hold: ['cmd_create_task'],
      fail: { cmd_create_task: 'this project is archived' },
    }),
    storage: PANEL_OPEN,
  });
  await h.followWindow();
  await submitTask(h, 'Quarterly report');
  await moves.selector(h, 'p-app');
  await h.release('cmd_create_task');
  assert.equal(await h.text('.toast.err'), 'this project is archived');
  assert.ok((await h.logs()).includes('error tasks.create failed: this project is archived'));
  await h.click('.new-task');
  assert.equal(await h.exists('.new-task-form .error-line'), false);
  await h.close();
});

test('a default project saved while the project list cannot load never offers the previous tasks', async () => {
  // The tasks of the new project load, or fail too.
  for (const tasksReachable of [true, false]) {
    const h = await openPage(browser(), 'index.html', {
      agent: paired({
        status: { sync_state: 'offline' },
        fail: { cmd_list_projects: 'network error on GET /projects: no route' },
      }),
      storage: PANEL_OPEN,
    });
    await h.followWindow();
    // The panel's refresh loads the saved project's tasks although the project list failed.
    await h.click('.panel-tools .icon-button');
    assert.deepEqual((await h.texts('.task-name')).sort(), [...SITE_TASKS].sort());
    assert.deepEqual((await offeredTasks(h)).sort(), [...SITE_TASKS].sort());
    if (!tasksReachable) {
      await h.agent(
        () => (window.__agent.fail.cmd_list_tasks = 'network error on GET /tasks: no route'),
      );
    }
    await moves.settings(h, 'p-app');

    const case_ = `tasks reachable: ${tasksReachable}`;
    assert.equal(
      await h.page.locator('.assignment-form select').first().inputValue(),
      'p-app',
      case_,
    );
    assert.deepEqual(await offeredTasks(h), tasksReachable ? ['Login screen'] : [], case_);
    assert.deepEqual(await h.texts('.task-name'), tasksReachable ? ['Login screen'] : [], case_);
    if (!tasksReachable) {
      assert.equal(
        await h.text('.panel p.empty'),
        'Task list not loaded — it will reload when the connection returns.',
        case_,
      );
      // Sync comes back: the new project's tasks arrive with the retry.
      await h.agent(() => {
        window.__agent.fail = {};
        window.__agent.status.sync_state = 'synced';
      });
      await h.advance(5000);
      assert.deepEqual(await offeredTasks(h), ['Login screen'], case_);
    }
    assert.deepEqual(await mixedAssignments(h), [], case_);
    await h.close();
  }
});
