// The task panel beside the tracker view: its open state (remembered across
// restarts), search and filter, and what clicking, starting and switching a
// task does.
import { signal } from '@preact/signals';
import { isBlank } from '../../lib/text.js';
import { taskProject } from '../rules.js';

/** Where the task panel's open state is kept across restarts. */
export const PANEL_KEY = 'fennowick.tasksPanel.open';

/**
 * `storage()` gives the local storage, `sizing` fits the window to the panel;
 * `polling`, `workspace`, `assignment` and `tracking` are the modules the
 * panel's actions use.
 */
export function createTaskPanel(deps) {
  const { commands, showToast, storage, sizing, polling, workspace, assignment, tracking } = deps;
  const panelOpen = signal(false);
  const search = signal('');
  const filter = signal('all');
  const pendingSwitch = signal(null);
  const { selection } = assignment;

  /** Opens the panel at start-up when it was open at the last run. */
  function restoreOpenState() {
    let open = false;
    try {
      open = storage().getItem(PANEL_KEY) === '1';
    } catch {
      open = false;
    }
    if (!open) return;
    panelOpen.value = true;
    sizing.fitPanel(true);
  }

  function togglePanel() {
    const open = !panelOpen.value;
    panelOpen.value = open;
    try {
      storage().setItem(PANEL_KEY, open ? '1' : '0');
    } catch {
      // the panel still opens; it is only not remembered
    }
    const tasks = workspace.tasks.value;
    if (open && !isBlank(selection.value.projectId) && tasks.list.length === 0 && !tasks.loading) {
      workspace.refreshTasks();
    }
    return sizing.fitPanel(open);
  }

  /** What the panel keeps for one project: the search, the filter, a switch offered. */
  function resetForProject(all) {
    if (all) {
      search.value = '';
      filter.value = 'all';
    }
    pendingSwitch.value = null;
  }

  function clickTask(task) {
    if (isBlank(selection.value.projectId)) {
      showToast('err', { key: 'needProject' });
      return;
    }
    if (polling.running.value) {
      if (task.id !== selection.value.taskId) pendingSwitch.value = task;
      return;
    }
    showToast('ok', { key: 'taskSelected' });
    return workspace.adoptTask(task);
  }

  async function startTask(task) {
    if (tracking.busy.value) return;
    if (polling.running.value) {
      clickTask(task);
      return;
    }
    if (isBlank(taskProject(task, selection.value.projectId))) {
      showToast('err', { key: 'needProject' });
      return;
    }
    await workspace.adoptTask(task);
    await tracking.startTracking();
  }

  function cancelSwitch() {
    pendingSwitch.value = null;
  }

  async function confirmSwitch() {
    const task = pendingSwitch.value;
    if (!task || tracking.busy.value) return;
    pendingSwitch.value = null;
    await tracking.busyAction(
      'tasks.switch',
      async () => {
        await commands.stop();
        polling.setStatus(await commands.status());
        polling.refreshToday();
        await workspace.adoptTask(task);
        await commands.start();
        polling.setStatus(await commands.status());
        showToast('ok', { key: 'switchedTask' });
      },
      polling.readStatus,
    );
  }

  return {
    panelOpen,
    search,
    filter,
    pendingSwitch,
    restoreOpenState,
    togglePanel,
    resetForProject,
    clickTask,
    startTask,
    cancelSwitch,
    confirmSwitch,
  };
}
