// The main window's state, its loads and timers. The components only read
// these signals and call these actions.
import { batch, computed, effect, signal, untracked } from '@preact/signals';
import { api as agentApi, log as agentLog } from '../lib/api.js';
import { currentWindow, listen as bridgeListen, openUrl as bridgeOpenUrl } from '../bridge.js';
import { lookup, normaliseLanguage } from '../lib/i18n.js';
import { isOfferable } from '../lib/offer.js';
import { errorText, isBlank, messageText, trimWhiteSpace } from '../lib/text.js';
import { repeatingTimer } from '../lib/timers.js';
import {
  DEFAULT_API_BASE_URL,
  PANEL_MIN,
  PLAIN_MIN,
  TASK_STATUSES,
  autostartState,
  closePanelSize,
  dashboardAddress,
  hasSyncNotice,
  isUnpaired,
  listRetryDelay,
  openPanelSize,
  settingsToSave,
  statusDelay,
  taskNameProblem,
  taskProject,
  todayDelay,
  withCreatedTask,
} from './rules.js';

/** Where the task panel's open state is kept across restarts. */
export const PANEL_KEY = 'fennowick.tasksPanel.open';

const TOAST_MS = 3000;
const emptyTasks = () => ({ list: [], loaded: true, loading: false, refreshError: null });
const emptyNewTask = () => ({ open: false, name: '', description: '', status: 'todo', error: null });
const text = (v) => (typeof v === 'string' ? v : '');

/**
 * Makes the main window's state. `deps` replaces the agent's commands, the
 * log, the window operations, the event listener, the opener, the local
 * storage and the document (tests); each defaults to the real one.
 */
export function createMainStore(deps = {}) {
  const api = deps.api ?? agentApi;
  const log = deps.log ?? agentLog;
  const win = deps.window ?? currentWindow;
  const listen = deps.listen ?? bridgeListen;
  const openUrl = deps.openUrl ?? bridgeOpenUrl;
  const storage = deps.storage ?? (() => globalThis.localStorage);
  const doc = deps.document ?? globalThis.document;
  const view = deps.view ?? globalThis.window;

  // ---- State -------------------------------------------------------------
  const settings = signal(null);
  const hasToken = signal(false);
  const status = signal(null);
  const language = signal('fr');
  const tab = signal('main');
  const bootError = signal(null);
  const ready = signal(false);
  const busy = signal(false);
  const actionError = signal(null);
  const toast = signal(null);
  const selection = signal({ projectId: '', taskId: '', description: '', billable: false });
  const projects = signal({ list: [], loaded: false, loading: false, error: null, failed: false });
  const tasks = signal({ list: [], loaded: false, loading: false, refreshError: null });
  const label = signal({ organization: null, workspace: null, failed: false });
  const today = signal(null);

  const panelOpen = signal(false);
  const search = signal('');
  const filter = signal('all');
  const pendingSwitch = signal(null);
  const newTask = signal(emptyNewTask());
  const creating = signal(false);

  const form = signal(null); // the settings view's fields while its tab is shown
  const menuOpen = signal(false);
  const aboutOpen = signal(false);
  const appInfo = signal(null);
  const account = signal(null);

  const unpaired = computed(() => isUnpaired(settings.value, hasToken.value));
  const panelShown = computed(
    () => panelOpen.value && tab.value === 'main' && !bootError.value && !unpaired.value,
  );
  const running = computed(() => status.value?.running === true);

  /** The text of a key in the page's language (read while rendering, so a change redraws it). */
  const t = (key) => lookup(language.value, key);

  let todayFailures = 0;
  let todayLogged = false;
  let retryCount = 0;
  let retryHandle = null;
  let loadedWorkspace = null;
  let rememberedSize = null;
  let resizing = Promise.resolve();
  let updateCheck = null;
  let offerPending = false;
  let offering = false;
  let disposed = false;
  let unlisten = null;
  const cleanups = [];

  const hidden = () => doc.visibilityState === 'hidden';

  // ---- Toast -----------------------------------------------------------------
  /** Shows a transient message: { key } for a text of the tables, { text } for an error text. */
  function showToast(kind, message) {
    toast.value = { kind, ...message };
    // Each toast's own timer clears whatever toast shows when it fires.
    setTimeout(() => {
      toast.value = null;
    }, TOAST_MS);
  }

  // ---- Status and today ------------------------------------------------------
  function setStatus(next) {
    const before = status.value?.sync_state;
    // While stopped, an unchanged status redraws nothing (the poll runs every
    // 5 s for hours); while tracking each one moves the elapsed time on.
    if (next?.running !== true && JSON.stringify(next) === JSON.stringify(status.value)) return;
    status.value = next;
    const after = next?.sync_state;
    if (hasSyncNotice(before) && (after === 'synced' || after === 'pending') && retryNeeded()) {
      // Sync came back: the lists that failed meanwhile are reloaded at once.
      retryCount = 0;
      cancelRetry();
      retryLoads().then(evaluateRetry);
    }
  }

  async function readStatus() {
    try {
      setStatus(await api.status());
    } catch {
      // a failed poll leaves the status as it was
    }
  }

  async function refreshToday() {
    try {
      today.value = await api.todayTrackedSeconds();
      todayFailures = 0;
      todayLogged = false;
    } catch (e) {
      if (!todayLogged) log('info', `today.refresh skipped: ${errorText(e)}`);
      todayLogged = true;
      todayFailures++;
    }
  }

  const statusTimer = repeatingTimer(
    () => statusDelay({ hidden: hidden(), running: running.value }),
    readStatus,
  );
  const todayTimer = repeatingTimer(
    () =>
      todayDelay({
        hidden: hidden(),
        running: running.value,
        syncState: status.value?.sync_state,
        failures: todayFailures,
      }),
    refreshToday,
  );

  function restartTimers() {
    statusTimer.arm();
    todayTimer.arm();
  }

  // ---- Workspace loads -------------------------------------------------------
  async function loadProjects() {
    projects.value = { ...projects.value, loading: true, error: null };
    try {
      const reply = await api.listProjects();
      const list = Array.isArray(reply) ? reply : [];
      projects.value = { list, loaded: true, loading: false, error: null, failed: false };
      log('info', `projects.load ok: ${list.length} project(s)`);
      await reconcile();
    } catch (e) {
      const why = errorText(e);
      projects.value = { list: [], loaded: false, loading: false, error: why, failed: true };
      log('error', `projects.load failed: ${why}`);
    }
    evaluateRetry();
  }

  async function loadLabel() {
    try {
      const reply = await api.workspaceLabel();
      const organization = typeof reply?.organization === 'string' ? reply.organization : null;
      const workspace = typeof reply?.workspace === 'string' ? reply.workspace : null;
      label.value = { organization, workspace, failed: false };
      log(
        'info',
        `workspace.label ok: org=${organization ? 'set' : 'none'} ws=${workspace ? 'set' : 'none'}`,
      );
    } catch (e) {
      label.value = { organization: null, workspace: null, failed: true };
      log('info', `workspace.label unavailable: ${errorText(e)}`);
    }
    evaluateRetry();
  }

  /** Loads the tasks of a project; an empty id clears them. */
  async function loadTasks(projectId) {
    if (isBlank(projectId)) {
      tasks.value = emptyTasks();
      evaluateRetry();
      return;
    }
    tasks.value = { ...tasks.value, loading: true };
    try {
      const reply = await api.listTasks(projectId);
      // The answer for a project the user has left meanwhile is not shown.
      if (selection.value.projectId !== projectId) return;
      const list = Array.isArray(reply) ? reply : [];
      tasks.value = { ...tasks.value, list, loaded: true, loading: false };
      log('info', `tasks.load ok: ${list.length} task(s)`);
    } catch (e) {
      if (selection.value.projectId !== projectId) return;
      tasks.value = { ...tasks.value, list: [], loaded: false, loading: false };
      log('error', `tasks.load failed: ${errorText(e)}`);
    }
    evaluateRetry();
  }

  /** Keeps the selection to what the workspace has, and saves it when it changed. */
  async function reconcile() {
    const projectId = selection.value.projectId;
    const inList = projects.value.list.some((p) => p.id === projectId);
    if (inList) await loadTasks(projectId);
    else tasks.value = emptyTasks();
    const sel = selection.value;
    if (sel.projectId !== projectId) return; // the user chose another project meanwhile
    const dropped = [];
    let next = sel;
    if (!inList) {
      if (sel.projectId !== '') dropped.push('project');
      if (sel.taskId !== '') dropped.push('task');
      next = { ...sel, projectId: '', taskId: '' };
    } else if (
      tasks.value.loaded &&
      sel.taskId !== '' &&
      !tasks.value.list.some((task) => task.id === sel.taskId)
    ) {
      dropped.push('task');
      next = { ...sel, taskId: '' };
    }
    if (dropped.length) {
      selection.value = next;
      log('info', `selection.reset: dropped ${dropped.join('+')} — not in this workspace`);
    }
    const s = settings.value;
    if (next.projectId !== text(s?.default_project_id) || next.taskId !== text(s?.default_task_id)) {
      await saveAssignment();
    }
  }

  // Whenever the page is ready, paired and its workspace changed, the lists are loaded.
  cleanups.push(
    effect(() => {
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
    }),
  );

  // ---- List retry ------------------------------------------------------------
  function retryNeeded() {
    return (
      ready.value &&
      !unpaired.value &&
      (projects.value.failed ||
        label.value.failed ||
        (!isBlank(selection.value.projectId) && !tasks.value.loaded))
    );
  }

  function cancelRetry() {
    if (retryHandle !== null) clearTimeout(retryHandle);
    retryHandle = null;
  }

  function evaluateRetry() {
    if (disposed) return;
    if (!retryNeeded()) {
      retryCount = 0;
      cancelRetry();
      return;
    }
    if (retryHandle !== null) return;
    retryHandle = setTimeout(fireRetry, listRetryDelay(retryCount));
  }

  async function fireRetry() {
    retryHandle = null;
    if (!hidden() && retryNeeded() && status.value?.sync_state !== 'offline') {
      retryCount++;
      await retryLoads();
    }
    evaluateRetry();
  }

  async function retryLoads() {
    const loads = [];
    if (projects.value.failed) loads.push(loadProjects());
    else if (!isBlank(selection.value.projectId) && !tasks.value.loaded) loads.push(reconcile());
    if (label.value.failed) loads.push(loadLabel());
    await Promise.all(loads);
  }

  // ---- Assignment ------------------------------------------------------------
  async function saveAssignment() {
    const sel = selection.value;
    const args = {
      projectId: sel.projectId === '' ? null : sel.projectId,
      taskId: sel.taskId === '' ? null : sel.taskId,
      description: sel.description === '' ? null : sel.description,
      billable: sel.billable,
    };
    try {
      await api.setAssignment(args);
      // The page's copy of the settings follows, so that the settings view
      // shows (and saves back) the assignment the agent now has.
      const s = settings.value;
      if (s) {
        const project = isBlank(args.projectId) ? null : args.projectId;
        settings.value = {
          ...s,
          default_project_id: project,
          default_task_id: project === null || isBlank(args.taskId) ? null : args.taskId,
          default_description: isBlank(args.description) ? null : args.description,
          default_billable: args.billable,
        };
      }
    } catch (e) {
      log('error', `assignment.save failed: ${errorText(e)}`);
    }
  }

  function resetPanelForProject() {
    search.value = '';
    filter.value = 'all';
    tasks.value = { ...tasks.value, refreshError: null };
    newTask.value = emptyNewTask();
    pendingSwitch.value = null;
  }

  function chooseProject(projectId) {
    batch(() => {
      selection.value = { ...selection.value, projectId, taskId: '' };
      resetPanelForProject();
    });
    loadTasks(projectId);
    saveAssignment();
  }

  function chooseTask(taskId) {
    selection.value = { ...selection.value, taskId };
    saveAssignment();
  }

  /** Typing in the description; committing it saves. */
  function typeDescription(description) {
    selection.value = { ...selection.value, description };
  }

  function setBillable(billable) {
    selection.value = { ...selection.value, billable };
    saveAssignment();
  }

  // ---- Start, stop, switch -----------------------------------------------------
  function openTab(name) {
    if (tab.value === name) return;
    if (name === 'settings') {
      const fresh = createForm();
      form.value = fresh;
      readAutostart(fresh);
    } else {
      form.value = null; // unsaved edits, a typed token or code included, are dropped
    }
    tab.value = name;
  }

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
    if (projects.value.loaded && !projects.value.list.some((p) => p.id === sel.projectId)) {
      showToast('err', { key: 'projectNotHere' });
      selection.value = { ...sel, projectId: '', taskId: '' };
      saveAssignment();
      return false;
    }
    if (
      tasks.value.loaded &&
      sel.taskId !== '' &&
      !tasks.value.list.some((task) => task.id === sel.taskId)
    ) {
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
      await api.start();
      setStatus(await api.status());
      showToast('ok', { key: 'trackingStarted' });
      restartTimers();
    });
  }

  async function stopTracking() {
    if (busy.value) return;
    await busyAction('tracker.stop', async () => {
      await api.stop();
      setStatus(await api.status());
      refreshToday();
      showToast('ok', { key: 'trackingStopped' });
      restartTimers();
    });
  }

  // ---- Task panel ------------------------------------------------------------
  async function adjustWindow(open) {
    // One resize at a time, so that quick toggles end in the last one's size.
    const run = async () => {
      try {
        const scale = await win.scaleFactor();
        const inner = await win.innerSize();
        const current = { width: inner.width / scale, height: inner.height / scale };
        if (open) {
          const { target, remember } = openPanelSize(current);
          if (target) {
            rememberedSize = remember;
            await win.setSize(target);
          }
          await win.setMinSize(PANEL_MIN);
        } else {
          await win.setMinSize(PLAIN_MIN);
          const target = closePanelSize(current, rememberedSize);
          rememberedSize = null;
          if (target) await win.setSize(target);
        }
      } catch (e) {
        log('info', `window.resize skipped: ${errorText(e)}`);
      }
    };
    resizing = resizing.then(run);
    return resizing;
  }

  function togglePanel() {
    const open = !panelOpen.value;
    panelOpen.value = open;
    try {
      storage().setItem(PANEL_KEY, open ? '1' : '0');
    } catch {
      // the panel still opens; it is only not remembered
    }
    const list = tasks.value;
    if (open && !isBlank(selection.value.projectId) && list.list.length === 0 && !list.loading) {
      refreshTasks();
    }
    return adjustWindow(open);
  }

  async function refreshTasks() {
    const projectId = selection.value.projectId;
    if (isBlank(projectId)) {
      tasks.value = emptyTasks();
      return;
    }
    tasks.value = { ...tasks.value, loading: true, refreshError: null };
    try {
      const reply = await api.listTasks(projectId);
      if (selection.value.projectId !== projectId) return;
      const list = Array.isArray(reply) ? reply : [];
      tasks.value = { list, loaded: true, loading: false, refreshError: null };
      log('info', `tasks.refresh ok: ${list.length} task(s)`);
    } catch (e) {
      if (selection.value.projectId !== projectId) return;
      const why = errorText(e);
      const shown = tasks.value;
      tasks.value = {
        ...shown,
        loading: false,
        refreshError: why,
        loaded: shown.list.length === 0 ? false : shown.loaded,
      };
      log('error', `tasks.refresh failed: ${why}`);
    }
    evaluateRetry();
  }

  /** Makes a task the selection: its project, its id and its description. */
  async function adoptTask(task) {
    const before = selection.value;
    const projectId = taskProject(task, before.projectId);
    selection.value = {
      ...before,
      projectId,
      taskId: task.id,
      description: trimWhiteSpace(task.description ?? ''),
    };
    if (projectId !== before.projectId) {
      log('info', 'task.adopt: project follows the task');
      newTask.value = emptyNewTask();
      pendingSwitch.value = null;
      await loadTasks(projectId);
    }
    await saveAssignment();
  }

  function clickTask(task) {
    if (isBlank(selection.value.projectId)) {
      showToast('err', { key: 'needProject' });
      return;
    }
    if (running.value) {
      if (task.id !== selection.value.taskId) pendingSwitch.value = task;
      return;
    }
    showToast('ok', { key: 'taskSelected' });
    return adoptTask(task);
  }

  async function startTask(task) {
    if (busy.value) return;
    if (running.value) {
      clickTask(task);
      return;
    }
    if (isBlank(taskProject(task, selection.value.projectId))) {
      showToast('err', { key: 'needProject' });
      return;
    }
    await adoptTask(task);
    await startTracking();
  }

  function cancelSwitch() {
    pendingSwitch.value = null;
  }

  async function confirmSwitch() {
    const task = pendingSwitch.value;
    if (!task || busy.value) return;
    pendingSwitch.value = null;
    await busyAction(
      'tasks.switch',
      async () => {
        await api.stop();
        setStatus(await api.status());
        refreshToday();
        await adoptTask(task);
        await api.start();
        setStatus(await api.status());
        showToast('ok', { key: 'switchedTask' });
      },
      readStatus,
    );
  }

  function openNewTask() {
    newTask.value = { ...emptyNewTask(), open: true };
  }

  function cancelNewTask() {
    newTask.value = { ...newTask.value, open: false, error: null };
  }

  function editNewTask(fields) {
    newTask.value = { ...newTask.value, ...fields };
  }

  async function submitNewTask() {
    if (creating.value) return;
    const draft = { ...newTask.value, error: null };
    newTask.value = draft;
    const projectId = selection.value.projectId;
    if (isBlank(projectId)) {
      newTask.value = { ...draft, error: { key: 'needProject' } };
      return;
    }
    const problem = taskNameProblem(draft.name);
    if (problem) {
      newTask.value = { ...draft, error: { key: problem } };
      return;
    }
    if (!TASK_STATUSES.includes(draft.status)) return;
    const description = trimWhiteSpace(draft.description);
    creating.value = true;
    try {
      const created = await api.createTask({
        projectId,
        name: trimWhiteSpace(draft.name),
        description: description === '' ? null : description,
        status: draft.status,
      });
      tasks.value = { ...tasks.value, list: withCreatedTask(tasks.value.list, created) };
      newTask.value = emptyNewTask();
      if (!running.value) {
        selection.value = { ...selection.value, taskId: created.id };
        saveAssignment();
      }
      showToast('ok', { key: 'taskCreated' });
      log('info', 'tasks.create ok');
    } catch (e) {
      const why = errorText(e);
      newTask.value = { ...newTask.value, error: { text: why } };
      log('error', `tasks.create failed: ${why}`);
    } finally {
      creating.value = false;
    }
  }

  // ---- Settings view -----------------------------------------------------------
  function createForm() {
    const s = settings.value;
    const number = (key, fallback) => String(s && typeof s[key] === 'number' ? s[key] : fallback);
    return {
      apiBaseUrl: signal(s ? text(s.api_base_url) : DEFAULT_API_BASE_URL),
      workspaceId: signal(text(s?.workspace_id)),
      defaultProjectId: signal(text(s?.default_project_id)),
      idleThreshold: signal(number('idle_threshold_seconds', 300)),
      captureInterval: signal(number('capture_interval_seconds', 10)),
      syncInterval: signal(number('sync_interval_seconds', 60)),
      token: signal(''),
      code: signal(''),
      busy: signal(false),
      autostart: signal(null),
      autostartBusy: signal(false),
    };
  }

  async function readAutostart(f) {
    try {
      f.autostart.value = autostartState(await api.getAutostart());
    } catch {
      f.autostart.value = 'unknown';
    }
  }

  async function chooseLanguage(code) {
    if (code === language.value) return;
    language.value = code;
    try {
      await api.setLanguage(code);
      if (settings.value) settings.value = { ...settings.value, language: code };
    } catch (e) {
      showToast('err', { text: messageText(e) });
    }
  }

  /** After the settings changed on disk, the selection follows a changed project or task. */
  function followAssignment(s) {
    const sel = selection.value;
    const projectId = text(s?.default_project_id);
    const taskId = text(s?.default_task_id);
    if (projectId === sel.projectId && taskId === sel.taskId) return;
    batch(() => {
      selection.value = { ...sel, projectId, taskId };
      if (projectId !== sel.projectId) resetPanelForProject();
    });
    if (projects.value.loaded) reconcile();
  }

  /**
   * Runs one of the settings view's import, save or token clearing: one at a
   * time, a failure shown as a toast with its message.
   */
  async function whileFormBusy(work) {
    const f = form.value;
    if (!f || f.busy.value) return;
    f.busy.value = true;
    try {
      await work(f);
    } catch (e) {
      showToast('err', { text: messageText(e) });
    } finally {
      f.busy.value = false;
    }
  }

  function importCode() {
    if (isBlank(form.value?.code.value)) return;
    return whileFormBusy(async (f) => {
      await api.importConnectionCode(f.code.value);
      f.code.value = '';
      const s = await api.getSettings();
      settings.value = s;
      f.apiBaseUrl.value = text(s?.api_base_url);
      f.workspaceId.value = text(s?.workspace_id);
      hasToken.value = (await api.hasToken()) === true;
      showToast('ok', { key: 'connectionImported' });
    });
  }

  function clearToken() {
    return whileFormBusy(async () => {
      await api.clearToken();
      hasToken.value = false;
      showToast('ok', { key: 'settingsSaved' });
    });
  }

  function saveSettings() {
    return whileFormBusy(async (f) => {
      await api.saveSettings(
        settingsToSave({
          apiBaseUrl: f.apiBaseUrl.value,
          workspaceId: f.workspaceId.value,
          defaultProjectId: f.defaultProjectId.value,
          idleThreshold: f.idleThreshold.value,
          captureInterval: f.captureInterval.value,
          syncInterval: f.syncInterval.value,
        }),
      );
      const s = await api.getSettings();
      settings.value = s;
      followAssignment(s);
      if (!isBlank(f.token.value)) {
        await api.setToken(trimWhiteSpace(f.token.value));
        hasToken.value = true;
        f.token.value = '';
      }
      showToast('ok', { key: 'settingsSaved' });
    });
  }

  async function setAutostart(enabled) {
    const f = form.value;
    if (!f || f.autostartBusy.value) return;
    f.autostartBusy.value = true;
    try {
      const state = autostartState(await api.setAutostart(enabled));
      f.autostart.value = state;
      if (settings.value) settings.value = { ...settings.value, autostart: state === 'on' };
      showToast('ok', { key: state === 'on' ? 'autostartEnabled' : 'autostartDisabled' });
    } catch (e) {
      const unsupported = messageText(e).includes('autostart.unsupported');
      showToast('err', { key: unsupported ? 'autostartUnsupported' : 'autostartError' });
      await readAutostart(f);
    } finally {
      f.autostartBusy.value = false;
    }
  }

  // ---- Header menu and about dialog ------------------------------------------------
  function openMenu() {
    menuOpen.value = true;
    if (!appInfo.value) {
      api.appInfo().then(
        (info) => (appInfo.value = info),
        (e) => log('error', `app.info failed: ${errorText(e)}`),
      );
    }
    if (!account.value && hasToken.value) {
      api.accountInfo().then(
        (info) => (account.value = info),
        (e) => log('info', `account.info skipped: ${errorText(e)}`),
      );
    }
  }

  function closeMenu() {
    menuOpen.value = false;
  }

  const dashboard = computed(() => dashboardAddress(settings.value?.api_base_url));

  /** Opens the service's web application in the default browser (http and https only). */
  async function openDashboard() {
    closeMenu();
    const address = dashboard.value;
    if (!address) {
      showToast('err', { key: 'dashboardUnavailable' });
      return;
    }
    try {
      await openUrl(address);
    } catch (e) {
      log('error', `dashboard.open failed: ${errorText(e)}`);
      showToast('err', { key: 'dashboardOpenFailed' });
    }
  }

  async function refreshData() {
    closeMenu();
    await loadProjects();
    await loadLabel();
    refreshToday();
    if (panelOpen.value) refreshTasks();
    try {
      account.value = await api.accountInfo();
    } catch {
      // the account line keeps what it had
    }
    showToast('ok', { key: 'dataRefreshed' });
  }

  function openAbout() {
    closeMenu();
    aboutOpen.value = true;
  }

  function closeAbout() {
    aboutOpen.value = false;
  }

  // ---- Update offer ------------------------------------------------------------
  async function offerUpdate() {
    if (!offerPending || offering) return;
    offering = true;
    try {
      if ((await api.showUpdateWindow(updateCheck)) === true) offerPending = false;
    } catch (e) {
      log('info', `update.offer failed: ${errorText(e)}`);
    } finally {
      offering = false;
    }
  }

  // ---- Lifecycle ----------------------------------------------------------------
  function on(target, type, handler) {
    target.addEventListener(type, handler);
    cleanups.push(() => target.removeEventListener(type, handler));
  }

  function onVisibility() {
    if (!hidden()) {
      readStatus();
      refreshToday();
    }
    restartTimers();
  }

  function onKey(event) {
    if (event.key !== 'Escape') return;
    if (aboutOpen.value) closeAbout();
    else if (menuOpen.value) closeMenu();
  }

  /** The component's start-up: the three reads, then the loads, timers and listeners. */
  async function start() {
    on(doc, 'keydown', onKey);
    try {
      const s = await api.getSettings();
      settings.value = s;
      language.value = normaliseLanguage(s?.language);
      hasToken.value = (await api.hasToken()) === true;
      setStatus(await api.status());
    } catch (e) {
      const why = errorText(e);
      bootError.value = why;
      log('error', `app.onMount: ${why}`);
      return;
    }
    if (disposed) return;
    const s = settings.value;
    selection.value = {
      projectId: text(s?.default_project_id),
      taskId: text(s?.default_task_id),
      description: text(s?.default_description),
      billable: s?.default_billable === true,
    };
    ready.value = true;

    let open = false;
    try {
      open = storage().getItem(PANEL_KEY) === '1';
    } catch {
      open = false;
    }
    if (open) {
      panelOpen.value = true;
      adjustWindow(true);
    }

    refreshToday();
    restartTimers();
    on(doc, 'visibilitychange', onVisibility);
    on(view, 'focus', () => offerUpdate());
    listen('tracker-status-changed', async () => {
      await readStatus();
      restartTimers();
    }).then(
      (stop) => {
        unlisten = stop;
        if (disposed) stop().catch(() => {});
      },
      // Without the event the timers still bring every change, a little later.
      () => {},
    );

    api.checkUpdate().then(
      (check) => {
        updateCheck = check;
        offerPending = isOfferable(check);
        offerUpdate();
      },
      (e) => log('info', `update.check failed: ${errorText(e)}`),
    );
  }

  /** Tears the page down: timers, listeners and the event registration end. */
  function dispose() {
    disposed = true;
    statusTimer.cancel();
    todayTimer.cancel();
    cancelRetry();
    for (const undo of cleanups.splice(0)) undo();
    if (unlisten) unlisten().catch(() => {});
  }

  return {
    // state
    settings,
    hasToken,
    status,
    language,
    tab,
    bootError,
    ready,
    busy,
    actionError,
    toast,
    selection,
    projects,
    tasks,
    label,
    today,
    panelOpen,
    search,
    filter,
    pendingSwitch,
    newTask,
    creating,
    form,
    menuOpen,
    aboutOpen,
    appInfo,
    account,
    unpaired,
    panelShown,
    running,
    dashboard,
    t,
    // actions
    start,
    dispose,
    openTab,
    chooseProject,
    chooseTask,
    typeDescription,
    saveAssignment,
    setBillable,
    startTracking,
    stopTracking,
    togglePanel,
    refreshTasks,
    clickTask,
    startTask,
    cancelSwitch,
    confirmSwitch,
    openNewTask,
    cancelNewTask,
    editNewTask,
    submitNewTask,
    chooseLanguage,
    importCode,
    clearToken,
    saveSettings,
    setAutostart,
    openMenu,
    closeMenu,
    openDashboard,
    refreshData,
    openAbout,
    closeAbout,
    showToast,
  };
}
