// The workspace's projects, the selected project's tasks and the workspace
// label, with their loads and retries, and the selection's moves from one
// project to another.
import { batch, effect, signal, untracked } from '@preact/signals';
import { errorText, isBlank, trimWhiteSpace } from '../../lib/text.js';
import { taskProject, withCreatedTask } from '../rules.js';
import { text } from './assignment.js';
import { createListRetry } from './list_retry.js';

/**
 * An empty task list: loaded when there is no project, else (a project just
 * selected) none offered until the project's own list arrives.
 */
const emptyTasks = (loaded = true) => ({ list: [], loaded, loading: false, refreshError: null });

/**
 * The selection without what the workspace lacks: the project when it is not
 * in the list (`inList`), else a task the loaded tasks do not have.
 */
function keptInWorkspace(sel, inList, tasks) {
  const dropped = [];
  let next = sel;
  if (!inList) {
    if (sel.projectId !== '') dropped.push('project');
    if (sel.taskId !== '') dropped.push('task');
    next = { ...sel, projectId: '', taskId: '' };
  } else if (
    tasks.loaded &&
    sel.taskId !== '' &&
    !tasks.list.some((task) => task.id === sel.taskId)
  ) {
    dropped.push('task');
    next = { ...sel, taskId: '' };
  }
  return { next, dropped };
}

/**
 * `assignment` holds the selection; `settings`, `ready` and `unpaired` are
 * the page's signals; `syncState()` and `hidden()` gate the retry;
 * `onProjectChange(all)` resets what the task panel keeps per project (all:
 * its search and filter too).
 */
export function createWorkspace(deps) {
  const {
    commands,
    log,
    assignment,
    settings,
    ready,
    unpaired,
    syncState,
    hidden,
    onProjectChange,
  } = deps;
  const { selection, saveAssignment } = assignment;
  const projects = signal({ list: [], loaded: false, loading: false, error: null, failed: false });
  const tasks = signal(emptyTasks(false));
  const label = signal({ organization: null, workspace: null, failed: false });
  let loadedWorkspace = null;

  const retry = createListRetry({
    needed: () =>
      ready.value &&
      !unpaired.value &&
      (projects.value.failed ||
        label.value.failed ||
        (!isBlank(selection.value.projectId) && !tasks.value.loaded)),
    mayRetry: () => !hidden() && syncState() !== 'offline',
    reload: retryLoads,
  });

  async function loadProjects() {
    projects.value = { ...projects.value, loading: true, error: null };
    try {
      const reply = await commands.listProjects();
      const list = Array.isArray(reply) ? reply : [];
      projects.value = { list, loaded: true, loading: false, error: null, failed: false };
      log('info', `projects.load ok: ${list.length} project(s)`);
      await reconcile();
    } catch (e) {
      const why = errorText(e);
      projects.value = { list: [], loaded: false, loading: false, error: why, failed: true };
      log('error', `projects.load failed: ${why}`);
    }
    retry.evaluate();
  }

  async function loadLabel() {
    try {
      const reply = await commands.workspaceLabel();
      const organization = typeof reply?.organization === 'string' ? reply.organization : null;
      const workspace = typeof reply?.workspace === 'string' ? reply.workspace : null;
      label.value = { organization, workspace, failed: false };
      const set = (v) => (v ? 'set' : 'none');
      log('info', `workspace.label ok: org=${set(organization)} ws=${set(workspace)}`);
    } catch (e) {
      label.value = { organization: null, workspace: null, failed: true };
      log('info', `workspace.label unavailable: ${errorText(e)}`);
    }
    retry.evaluate();
  }

  /**
   * Loads the tasks of a project (an empty id clears them): "load" for the
   * workspace loads and "refresh" for the task panel's refresh, which keeps
   * the tasks shown when it fails.
   */
  async function fetchTasks(projectId, kind) {
    if (isBlank(projectId)) {
      tasks.value = emptyTasks();
      if (kind === 'load') retry.evaluate();
      return;
    }
    const refresh = kind === 'refresh';
    tasks.value = refresh
      ? { ...tasks.value, loading: true, refreshError: null }
      : { ...tasks.value, loading: true };
    try {
      const reply = await commands.listTasks(projectId);
      // The answer for a project the user has left meanwhile is not shown.
      if (selection.value.projectId !== projectId) return;
      const list = Array.isArray(reply) ? reply : [];
      tasks.value = {
        ...tasks.value,
        list,
        loaded: true,
        loading: false,
        ...(refresh && { refreshError: null }),
      };
      log('info', `tasks.${kind} ok: ${list.length} task(s)`);
    } catch (e) {
      if (selection.value.projectId !== projectId) return;
      const why = errorText(e);
      const shown = tasks.value;
      tasks.value = refresh
        ? {
            ...shown,
            loading: false,
            refreshError: why,
            loaded: shown.list.length === 0 ? false : shown.loaded,
          }
        : { ...shown, list: [], loaded: false, loading: false };
      log('error', `tasks.${kind} failed: ${why}`);
    }
    retry.evaluate();
  }

  const loadTasks = (projectId) => fetchTasks(projectId, 'load');
  const refreshTasks = () => fetchTasks(selection.value.projectId, 'refresh');

  /** Keeps the selection to what the workspace has, and saves it when it changed. */
  async function reconcile() {
    const projectId = selection.value.projectId;
    const inList = projects.value.list.some((p) => p.id === projectId);
    if (inList) await loadTasks(projectId);
    else tasks.value = emptyTasks();
    const sel = selection.value;
    if (sel.projectId !== projectId) return; // the user chose another project meanwhile
    const { next, dropped } = keptInWorkspace(sel, inList, tasks.value);
    if (dropped.length) {
      selection.value = next;
      log('info', `selection.reset: dropped ${dropped.join('+')} — not in this workspace`);
    }
    if (assignment.differsFromSettings(next)) await saveAssignment();
  }

  async function retryLoads() {
    const loads = [];
    if (projects.value.failed) loads.push(loadProjects());
    else if (!isBlank(selection.value.projectId) && !tasks.value.loaded) loads.push(reconcile());
    if (label.value.failed) loads.push(loadLabel());
    await Promise.all(loads);
  }

  /**
   * Makes `next` the selection. When its project differs, the previous
   * project's tasks go at once (whatever loads are under way) and the task
   * panel's per-project state is reset; true when the project changed.
   */
  function select(next, resetAll) {
    const changed = next.projectId !== selection.value.projectId;
    batch(() => {
      selection.value = next;
      if (!changed) return;
      tasks.value = emptyTasks(isBlank(next.projectId));
      onProjectChange(resetAll);
    });
    return changed;
  }

  function chooseProject(projectId) {
    select({ ...selection.value, projectId, taskId: '' }, true);
    loadTasks(projectId);
    saveAssignment();
  }

  /** Makes a task the selection: its project, its id and its description. */
  async function adoptTask(task) {
    const before = selection.value;
    const projectId = taskProject(task, before.projectId);
    const description = trimWhiteSpace(task.description ?? '');
    if (select({ ...before, projectId, taskId: task.id, description }, false)) {
      log('info', 'task.adopt: project follows the task');
      await loadTasks(projectId);
    }
    await saveAssignment();
  }

  /** After the settings changed on disk, the selection follows a changed project or task. */
  function followAssignment(s) {
    const sel = selection.value;
    const projectId = text(s?.default_project_id);
    const taskId = text(s?.default_task_id);
    if (projectId === sel.projectId && taskId === sel.taskId) return;
    const changed = select({ ...sel, projectId, taskId }, true);
    if (projects.value.loaded) reconcile();
    else if (changed) loadTasks(projectId);
  }

  /**
   * Lists a task just created in `projectId` and, with `choose`, selects it.
   * A project left while the creation ran keeps the task to itself: it is
   * neither listed nor selected under another; false then.
   */
  function addCreatedTask(projectId, created, choose) {
    if (selection.value.projectId !== projectId) return false;
    tasks.value = { ...tasks.value, list: withCreatedTask(tasks.value.list, created) };
    if (choose) {
      selection.value = { ...selection.value, taskId: created.id };
      saveAssignment();
    }
    return true;
  }

  // Whenever the page is ready, paired and its workspace changed, the lists are loaded.
  const stopWatching = effect(() => {
    const workspace = settings.value?.workspace_id;
    if (!ready.value || unpaired.value) {
      loadedWorkspace = null;
      return;
    }
    if (workspace === loadedWorkspace) return;
    loadedWorkspace = workspace;
    untracked(() => {
      loadProjects();
      loadLabel();
    });
  });

  function stop() {
    stopWatching();
    retry.stop();
  }

  return {
    projects,
    tasks,
    label,
    loadProjects,
    loadLabel,
    refreshTasks,
    chooseProject,
    adoptTask,
    followAssignment,
    addCreatedTask,
    syncRestored: () => retry.retryNow(),
    stop,
  };
}
