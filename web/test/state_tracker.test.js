// The store's status polling, tracking, toast, keyboard and start-up modules,
// one at a time, against the fake agent on the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
// First: the bridge must find the fake agent's transport when it loads.
import {
  advance,
  pageSignals,
  recordingToast,
  settle,
  startAgent,
  stopAgent,
} from './support/node_agent.js';
import { signal } from '@preact/signals';
import { createAssignment } from '../src/main/state/assignment.js';
import { createKeyHandler } from '../src/main/state/keyboard.js';
import { createStatusPolling } from '../src/main/state/status.js';
import { createToast } from '../src/main/state/toast.js';
import { createTracking } from '../src/main/state/tracking.js';
import { createMainStore } from '../src/main/store.js';
import { WORKSPACE, paired, runningStatus } from './support/fixtures.js';

const gaps = (calls) => calls.slice(1).map((c, i) => (c.at - calls[i].at) / 1000);

test('the status is read every 5 s while stopped, every second while tracking, never while hidden', async () => {
  const env = startAgent(paired());
  let hidden = false;
  const restored = [];
  const polling = createStatusPolling({
    ...env,
    hidden: () => hidden,
    onSyncRestored: () => restored.push(1),
  });
  polling.restartTimers();
  await advance(15000);
  env.agent.status = { ...env.agent.status, ...runningStatus() };
  await advance(7000); // the next poll sees it running
  assert.deepEqual(gaps(env.calls('cmd_status')), [5, 5, 5, 1, 1]);
  assert.equal(polling.running.value, true);
  hidden = true;
  polling.visibilityChanged();
  const before = env.calls('cmd_status').length;
  await advance(60000, 5000);
  assert.equal(env.calls('cmd_status').length, before);
  hidden = false;
  polling.visibilityChanged(); // shown: both read at once
  await settle();
  assert.equal(env.calls('cmd_status').length, before + 1);
  polling.stop();
  await advance(10000);
  assert.equal(env.calls('cmd_status').length, before + 1);
  assert.deepEqual(restored, []);
});

test('sync coming back from a state with a notice is reported once per return', async () => {
  const cases = [
    ['offline', 'synced', 1],
    ['retrying', 'pending', 1],
    ['authIssue', 'synced', 1],
    ['serverUnavailable', 'offline', 0],
    ['synced', 'synced', 0],
    ['idle', 'pending', 0],
  ];
  for (const [from, to, reports] of cases) {
    const env = startAgent();
    const restored = [];
    const polling = createStatusPolling({
      ...env,
      hidden: () => false,
      onSyncRestored: () => restored.push(to),
    });
    polling.setStatus({ sync_state: from });
    polling.setStatus({ sync_state: to });
    polling.setStatus({ sync_state: to, pending_count: 1 });
    assert.equal(restored.length, reports, `${from} → ${to}`);
    stopAgent();
  }
});

test('today backs off after failures and logs only the first of a run', async () => {
  const env = startAgent(paired({ fail: { cmd_today_tracked_seconds: 'database is locked' } }));
  const polling = createStatusPolling({ ...env, hidden: () => false, onSyncRestored: () => {} });
  polling.restartTimers();
  await advance(300000 + 600000 + 900000 + 900000, 10000);
  assert.deepEqual(gaps(env.calls('cmd_today_tracked_seconds')), [600, 900, 900]);
  assert.deepEqual(
    env.logs().filter((l) => l.startsWith('info today.refresh')),
    ['info today.refresh skipped: database is locked'],
  );
  delete env.agent.fail.cmd_today_tracked_seconds;
  env.agent.today = 1234;
  await advance(900000, 10000);
  assert.equal(polling.today.value, 1234);
  await advance(300000, 10000); // back to the plain cadence
  assert.deepEqual(gaps(env.calls('cmd_today_tracked_seconds')).slice(-2), [900, 300]);
  polling.stop();
});

/** Tracking over the fake agent, with the page's lists as `lists` gives them. */
function trackingOf(config, { settings, hasToken = true, lists = {}, selection } = {}) {
  const env = startAgent(config);
  const page = pageSignals({ settings: settings ?? env.agent.settings, hasToken });
  const toast = recordingToast();
  const tabs = [];
  const polling = createStatusPolling({ ...env, hidden: () => false, onSyncRestored: () => {} });
  const assignment = createAssignment({ ...env, settings: page.settings });
  assignment.selection.value = {
    projectId: '',
    taskId: '',
    description: '',
    billable: false,
    ...selection,
  };
  const workspace = {
    projects: signal({ list: [], loaded: false, ...lists.projects }),
    tasks: signal({ list: [], loaded: false, ...lists.tasks }),
  };
  const tracking = createTracking({
    ...env,
    ...page,
    ...toast,
    polling,
    workspace,
    assignment,
    openTab: (name) => tabs.push(name),
  });
  return { ...env, tracking, polling, assignment, toast, tabs };
}

test('a start is refused, in this order, without workspace, token, project, or one this workspace has', async () => {
  const projects = { list: [{ id: 'p-site' }], loaded: true };
  const tasks = { list: [{ id: 't-hero' }], loaded: true };
  const cases = [
    ['needWorkspace', { settings: { workspace_id: ' ' }, hasToken: false }, ['settings'], null],
    ['needToken', { settings: { workspace_id: WORKSPACE }, hasToken: false }, ['settings'], null],
    ['needProject', { selection: { projectId: '  ' } }, [], null],
    [
      'projectNotHere',
      { selection: { projectId: 'p-gone', taskId: 't-hero' }, lists: { projects } },
      [],
      ['', ''],
    ],
    [
      'taskNotHere',
      { selection: { projectId: 'p-site', taskId: 't-gone' }, lists: { projects, tasks } },
      [],
      ['p-site', ''],
    ],
  ];
  for (const [key, options, tabs, left] of cases) {
    const t = trackingOf(paired(), options);
    await t.tracking.startTracking();
    assert.deepEqual(t.toast.shown, [{ kind: 'err', key }], key);
    assert.deepEqual(t.tabs, tabs, key);
    assert.equal(t.calls('cmd_start').length, 0, key);
    const sel = t.assignment.selection.value;
    assert.deepEqual(left && [sel.projectId, sel.taskId], left, key);
    assert.equal(t.calls('cmd_set_assignment').length, left ? 1 : 0, key);
    stopAgent();
  }

  // Lists not loaded: the saved project and task are trusted.
  const offline = trackingOf(paired(), { selection: { projectId: 'p-site', taskId: 't-gone' } });
  await offline.tracking.startTracking();
  assert.deepEqual(offline.toast.shown, [{ kind: 'ok', key: 'trackingStarted' }]);
  assert.equal(offline.polling.running.value, true);
  offline.polling.stop();
});

test('start and stop run under the busy flag; a failure is the action error, logged and shown', async () => {
  const t = trackingOf(paired({ hold: ['cmd_start'] }), { selection: { projectId: 'p-site' } });
  const first = t.tracking.startTracking();
  await settle();
  assert.equal(t.tracking.busy.value, true);
  await t.tracking.startTracking(); // ignored while busy
  await t.tracking.stopTracking();
  assert.equal(t.calls('cmd_start').length, 1);
  assert.equal(t.calls('cmd_stop').length, 0);
  t.agent.hold = [];
  await t.release('cmd_start');
  await first;
  assert.equal(t.tracking.busy.value, false);
  assert.equal(t.polling.running.value, true);

  t.agent.fail.cmd_stop = 'the spool is not writable';
  await t.tracking.stopTracking();
  assert.equal(t.tracking.actionError.value, 'the spool is not writable');
  assert.ok(t.logs().includes('error tracker.stop failed: the spool is not writable'));
  assert.deepEqual(t.toast.shown.at(-1), { kind: 'err', text: 'the spool is not writable' });
  assert.equal(t.tracking.busy.value, false);
  delete t.agent.fail.cmd_stop;
  await t.tracking.stopTracking();
  assert.equal(t.tracking.actionError.value, null);
  assert.equal(t.polling.running.value, false);
  t.polling.stop();
});

test('each toast clears whatever toast shows when its own 3 s are up', async () => {
  startAgent();
  const { toast, showToast } = createToast();
  showToast('ok', { key: 'taskSelected' });
  await advance(2000);
  showToast('err', { text: 'refused' });
  assert.deepEqual(toast.value, { kind: 'err', text: 'refused' });
  await advance(1000);
  assert.equal(toast.value, null);
});

test('Escape closes the about dialog first, then the menu; other keys nothing', () => {
  const menu = { menuOpen: signal(true), aboutOpen: signal(true) };
  menu.closeAbout = () => (menu.aboutOpen.value = false);
  menu.closeMenu = () => (menu.menuOpen.value = false);
  const onKey = createKeyHandler({ menu });
  onKey({ key: 'Enter' });
  assert.deepEqual([menu.aboutOpen.value, menu.menuOpen.value], [true, true]);
  onKey({ key: 'Escape' });
  assert.deepEqual([menu.aboutOpen.value, menu.menuOpen.value], [false, true]);
  onKey({ key: 'Escape' });
  assert.deepEqual([menu.aboutOpen.value, menu.menuOpen.value], [false, false]);
});

/** A document and window that record their listeners. */
function eventTarget() {
  const listeners = new Map();
  return {
    visibilityState: 'visible',
    listeners,
    addEventListener: (type, fn) => listeners.set(type, fn),
    removeEventListener: (type, fn) => listeners.get(type) === fn && listeners.delete(type),
  };
}

test('the store boots with the three reads, then its loads, timers and listeners, and ends them', async () => {
  const env = startAgent(paired({ settings: { language: 'ko' } }));
  const doc = eventTarget();
  const view = eventTarget();
  const store = createMainStore({
    ...env,
    window: env.win,
    document: doc,
    view,
    storage: () => ({ getItem: () => null }),
  });
  await store.boot();
  await settle();
  const first = env.agent.calls
    .map((c) => c.cmd)
    .filter((c) => c.startsWith('cmd_') && c !== 'cmd_log_frontend');
  assert.deepEqual(first.slice(0, 3), ['cmd_get_settings', 'cmd_has_token', 'cmd_status']);
  assert.equal(store.language.value, 'ko');
  assert.equal(store.ready.value, true);
  assert.deepEqual(store.selection.value, {
    projectId: 'p-site',
    taskId: 't-hero',
    description: '',
    billable: false,
  });
  assert.ok(first.includes('cmd_list_projects') && first.includes('cmd_check_update'));
  assert.deepEqual([...doc.listeners.keys()].sort(), ['keydown', 'visibilitychange']);
  assert.deepEqual([...view.listeners.keys()], ['focus']);
  assert.equal(env.agent.listeners.length, 1);
  // The agent's event brings a status read at once.
  const reads = env.calls('cmd_status').length;
  env.agent.status = { ...env.agent.status, ...runningStatus() };
  assert.equal(env.agent.emit('tracker-status-changed', null), true);
  await settle();
  assert.equal(env.calls('cmd_status').length, reads + 1);
  assert.equal(store.running.value, true);

  store.dispose();
  await settle();
  assert.equal(doc.listeners.size + view.listeners.size + env.agent.listeners.length, 0);
  const after = env.agent.calls.length;
  await advance(600000, 5000);
  assert.equal(env.agent.calls.length, after, 'nothing runs after dispose');
});

test('a failed start-up read is the boot error and starts nothing', async () => {
  const env = startAgent(paired({ fail: { cmd_has_token: 'the keyring is locked' } }));
  const doc = eventTarget();
  const store = createMainStore({ ...env, window: env.win, document: doc, view: eventTarget() });
  await store.boot();
  await advance(120000, 5000);
  assert.equal(store.bootError.value, 'the keyring is locked');
  assert.equal(store.ready.value, false);
  assert.ok(env.logs().includes('error app.onMount: the keyring is locked'));
  assert.deepEqual(
    env.agent.calls.map((c) => c.cmd).filter((c) => c !== 'cmd_log_frontend'),
    ['cmd_get_settings', 'cmd_has_token'],
  );
  store.dispose();
});
