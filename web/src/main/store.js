// The main window's state, its loads and timers, composed of one module per
// concern (state/*.js). The components only read these signals and call
// these actions.
import { computed, signal } from '@preact/signals';
import { openUrl as bridgeOpenUrl } from '../bridge.js';
import { lookup } from '../lib/i18n.js';
import { bridgeDeps, pick } from '../lib/page_state.js';
import { isUnpaired } from './rules.js';
import { createAssignment } from './state/assignment.js';
import { createLifecycle } from './state/lifecycle.js';
import { createMenu } from './state/menu.js';
import { createNewTaskForm } from './state/new_task.js';
import { createSettingsView } from './state/settings_view.js';
import { createStatusPolling } from './state/status.js';
import { createTaskPanel } from './state/task_panel.js';
import { createToast } from './state/toast.js';
import { createTracking } from './state/tracking.js';
import { createUpdateOffer } from './state/update_offer.js';
import { createWindowSizing } from './state/window_size.js';
import { createWorkspace } from './state/workspace.js';

export { PANEL_KEY } from './state/task_panel.js';

/** The real agent, log, window, event listener, opener, storage, document and window. */
function realDeps(deps) {
  return {
    ...bridgeDeps(deps),
    openUrl: deps.openUrl ?? bridgeOpenUrl,
    storage: deps.storage ?? (() => globalThis.localStorage),
    view: deps.view ?? globalThis.window,
  };
}

/** The page's own state: the settings and token it read, its language, tab and boot state. */
function createPage() {
  const settings = signal(null);
  const hasToken = signal(false);
  const language = signal('fr');
  return {
    settings,
    hasToken,
    language,
    tab: signal('main'),
    bootError: signal(null),
    ready: signal(false),
    unpaired: computed(() => isUnpaired(settings.value, hasToken.value)),
    /** The text of a key in the page's language (read while rendering, so a change redraws it). */
    t: (key) => lookup(language.value, key),
  };
}

/** Makes the main window's state; each of `deps` (tests) replaces the real one. */
export function createMainStore(deps = {}) {
  const { commands, log, win, listen, openUrl, storage, doc, view } = realDeps(deps);
  const page = createPage();
  const { settings, hasToken, language, ready, unpaired } = page;
  const hidden = () => doc.visibilityState === 'hidden';
  const { toast, showToast } = createToast();

  const polling = createStatusPolling({
    commands,
    log,
    hidden,
    onSyncRestored: () => workspace.syncRestored(),
  });
  const assignment = createAssignment({ commands, log, settings });
  const workspace = createWorkspace({
    ...{ commands, log, assignment, settings, ready, unpaired, hidden },
    syncState: () => polling.status.value?.sync_state,
    onProjectChange: (all) => {
      panel.resetForProject(all);
      newTaskForm.reset();
    },
  });
  const settingsView = createSettingsView({
    ...{ commands, showToast, settings, hasToken, language },
    followAssignment: workspace.followAssignment,
  });
  const openTab = (name) => {
    if (page.tab.value === name) return;
    if (name === 'settings') settingsView.open();
    else settingsView.close();
    page.tab.value = name;
  };
  const tracking = createTracking({
    ...{ commands, log, showToast, settings, hasToken, polling, workspace, assignment, openTab },
  });
  const sizing = createWindowSizing({ win, log });
  const panel = createTaskPanel({
    commands,
    showToast,
    storage,
    sizing,
    polling,
    workspace,
    assignment,
    tracking,
  });
  const newTaskForm = createNewTaskForm({
    commands,
    log,
    showToast,
    assignment,
    workspace,
    running: polling.running,
  });
  const refresh = async () => {
    await workspace.loadProjects();
    await workspace.loadLabel();
    polling.refreshToday();
    if (panel.panelOpen.value) workspace.refreshTasks();
  };
  const menu = createMenu({ commands, log, showToast, openUrl, settings, hasToken, refresh });
  const updateOffer = createUpdateOffer({ commands, log });
  const lifecycle = createLifecycle({
    ...{ commands, log, doc, view, listen, page, polling, assignment, panel, menu, updateOffer },
  });
  const stopModules = () => {
    polling.stop();
    workspace.stop();
  };

  return {
    ...page,
    toast,
    showToast,
    openTab,
    boot: lifecycle.boot,
    dispose: () => lifecycle.dispose(stopModules),
    panelShown: computed(
      () =>
        panel.panelOpen.value &&
        page.tab.value === 'main' &&
        !page.bootError.value &&
        !unpaired.value,
    ),
    ...pick(polling, 'status', 'today', 'running'),
    ...pick(
      assignment,
      'selection',
      'chooseTask',
      'typeDescription',
      'saveAssignment',
      'setBillable',
    ),
    ...pick(workspace, 'projects', 'tasks', 'label', 'chooseProject', 'refreshTasks'),
    ...pick(tracking, 'busy', 'actionError', 'startTracking', 'stopTracking'),
    ...pick(panel, 'panelOpen', 'search', 'filter', 'pendingSwitch', 'togglePanel', 'clickTask'),
    ...pick(panel, 'startTask', 'cancelSwitch', 'confirmSwitch'),
    ...pick(newTaskForm, 'newTask', 'creating', 'openNewTask', 'cancelNewTask', 'editNewTask'),
    ...pick(newTaskForm, 'submitNewTask'),
    ...pick(settingsView, 'form', 'chooseLanguage', 'importCode', 'clearToken', 'saveSettings'),
    ...pick(settingsView, 'setAutostart'),
    ...pick(menu, 'menuOpen', 'aboutOpen', 'appInfo', 'account', 'dashboard', 'openMenu'),
    ...pick(menu, 'closeMenu', 'openDashboard', 'refreshData', 'openAbout', 'closeAbout'),
  };
}
