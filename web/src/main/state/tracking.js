// Starting and stopping the tracker, under the page's busy flag.
import { signal } from '@preact/signals';
import { errorText, isBlank } from '../../lib/text.js';

/**
 * `polling` is the status and today module, `workspace` and `assignment` the
 * lists and the selection; `openTab(name)` switches the page's tab.
 */
export function createTracking({
  commands,
  log,
  showToast,
  settings,
  hasToken,
  polling,
  workspace,
  assignment,
  openTab,
}) {
  const busy = signal(false);
  const actionError = signal(null);
  const { selection, saveAssignment } = assignment;

  /** The checks before a start; true when tracking may start. */
  function startAllowed() {
    if (isBlank(settings.value?.workspace_id)) {
      showToast('err', { key: 'needWorkspace' });
      openTab('settings');
      return false;
    }
    if (!hasToken.value) {
      showToast('err', { key: 'needToken' });
      openTab('settings');
      return false;
    }
    const sel = selection.value;
    if (isBlank(sel.projectId)) {
      showToast('err', { key: 'needProject' });
      return false;
    }
    const projects = workspace.projects.value;
    if (projects.loaded && !projects.list.some((p) => p.id === sel.projectId)) {
      showToast('err', { key: 'projectNotHere' });
      selection.value = { ...sel, projectId: '', taskId: '' };
      saveAssignment();
      return false;
    }
    const tasks = workspace.tasks.value;
    if (tasks.loaded && sel.taskId !== '' && !tasks.list.some((task) => task.id === sel.taskId)) {
      showToast('err', { key: 'taskNotHere' });
      selection.value = { ...sel, taskId: '' };
      saveAssignment();
      return false;
    }
    return true;
  }

  /**
   * Runs a start, stop or task switch under the busy flag. A failure becomes
   * the action error, a log line "{what} failed: {}" and a toast.
   */
  async function busyAction(what, work, afterFailure) {
    busy.value = true;
    actionError.value = null;
    try {
      await work();
    } catch (e) {
      const why = errorText(e);
      actionError.value = why;
      log('error', `${what} failed: ${why}`);
      showToast('err', { text: why });
      if (afterFailure) await afterFailure();
    } finally {
      busy.value = false;
    }
  }

  async function startTracking() {
    if (busy.value || !startAllowed()) return;
    await busyAction('tracker.start', async () => {
      await commands.start();
      polling.setStatus(await commands.status());
      showToast('ok', { key: 'trackingStarted' });
      polling.restartTimers();
    });
  }

  async function stopTracking() {
    if (busy.value) return;
    await busyAction('tracker.stop', async () => {
      await commands.stop();
      polling.setStatus(await commands.status());
      polling.refreshToday();
      showToast('ok', { key: 'trackingStopped' });
      polling.restartTimers();
    });
  }

  return { busy, actionError, busyAction, startTracking, stopTracking };
}
