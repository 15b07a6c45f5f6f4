// The main window's rules, apart from its state and components.
import { isBlank, trimWhiteSpace } from '../lib/text.js';

// ---- Pairing and the status -------------------------------------------------

/** Unpaired until the settings name a workspace and a token is stored. */
export function isUnpaired(settings, hasToken) {
  return !settings || isBlank(settings.workspace_id) || !hasToken;
}

const count = (v) => {
  const n = Math.floor(Number(v));
  return Number.isFinite(n) && n > 0 ? n : 0;
};

/** Queued rows still to send: segments, screenshots and app usage (refused rows left out). */
export function spoolTotal(status) {
  const spool = status?.spool ?? {};
  return count(spool.segments) + count(spool.screenshots) + count(spool.app_usage);
}

/** Refused rows: the larger of the status's count and the spool's. */
export function refusedCount(status) {
  return Math.max(count(status?.blocked_count), count(status?.spool?.blocked));
}

/** Whole salvaged rows of a recovered database. */
export function salvagedCount(status) {
  return count(status?.local_db_salvaged);
}

const SYNC = {
  idle: { label: 'syncIdle', notice: null },
  synced: { label: 'syncSynced', notice: null },
  pending: { label: 'syncPending', notice: null },
  offline: { label: 'syncOffline', notice: 'savedOffline' },
  retrying: { label: 'syncRetrying', notice: 'savedWhileRetrying' },
  serverUnavailable: { label: 'syncServerUnavailable', notice: 'savedServerUnavailable' },
  authIssue: { label: 'syncAuthIssue', notice: 'savedAuthIssue' },
};

/**
 * The badge of a sync state: the key of its label (null for a state the page
 * does not know, which is shown as it is) and of its notice, if any.
 */
export function syncBadge(syncState) {
  return Object.hasOwn(SYNC, syncState) ? SYNC[syncState] : { label: null, notice: null };
}

/**
 * The notice under the sync badge, or null. Every notice says that what is
 * not yet sent is saved on this computer; while the local database is
 * unavailable (the agent runs on memory, or keeps there what the database
 * refused) that is not so, and the database's own notice says what is.
 */
export function syncNotice(status) {
  if (status?.local_db_state === 'unavailable') return null;
  return syncBadge(status?.sync_state).notice;
}

/** True when the sync state has a notice (the page then waits for a resume). */
export function hasSyncNotice(syncState) {
  return syncBadge(syncState).notice !== null;
}

/** The sync row shows once something has been or is to be sent. */
export function showsSyncRow(status) {
  return !!status && (status.running === true || !!status.last_sync_at || spoolTotal(status) > 0);
}

// ---- Delays ----------------------------------------------------------------

const power = (n) => 2 ** Math.min(10, Math.max(0, Math.floor(Number(n)) || 0));

/** The status poll's delay: every second while tracking, every 5 s else, none while hidden. */
export function statusDelay({ hidden, running }) {
  if (hidden) return null;
  return running ? 1000 : 5000;
}

/** Today's refresh: backs off on failures, 15 minutes while offline, none while hidden. */
export function todayDelay({ hidden, running, syncState, failures }) {
  if (hidden) return null;
  if (syncState === 'offline') return 900000;
  const base = running ? 60000 : 300000;
  return Math.min(base * power(failures), Math.max(base, 900000));
}

/** The list retry's delay: 30 s doubling up to 5 minutes. */
export function listRetryDelay(retries) {
  return Math.min(30000 * power(retries), 300000);
}

// ---- Failures of the lists ------------------------------------------------

/**
 * The reason of a failed list load, from the HTTP status in its error text:
 * { key, status } where status is set only for a plain refusal.
 */
export function listFailureReason(text) {
  const match = /(?:^|[^A-Za-z0-9_])HTTP (\d{3})(?![0-9])/.exec(String(text));
  if (!match) return { key: 'listWillRetry', status: null };
  const status = Number(match[1]);
  if (status === 401) return { key: 'listAuthIssue', status: null };
  if (status >= 500) return { key: 'listServerError', status: null };
  if (status === 408 || status === 429) return { key: 'listWillRetry', status: null };
  return { key: 'listRefused', status };
}

/** "Projects unavailable — reason (HTTP 403)" for a failed list. */
export function listFailureLine(t, headKey, errorText) {
  const reason = listFailureReason(errorText);
  const tail = reason.status !== null ? ` (HTTP ${reason.status})` : '';
  return `${t(headKey)} — ${t(reason.key)}${tail}`;
}

// ---- Tasks -----------------------------------------------------------------

export const TASK_STATUSES = ['todo', 'in_progress', 'done'];
export const FILTERS = ['all', ...TASK_STATUSES];
const STATUS_KEYS = { todo: 'statusTodo', in_progress: 'statusInProgress', done: 'statusDone' };

/** The label of a task's status; an unknown status reads as "to do". */
export function statusKey(status) {
  return Object.hasOwn(STATUS_KEYS, status) ? STATUS_KEYS[status] : 'statusTodo';
}

// Unknown statuses are labelled "to do" and sort with them.
const rank = (status) => Math.max(0, TASK_STATUSES.indexOf(status));

/** A text for searching: accents removed, lower case, trimmed. */
export function searchForm(text) {
  return trimWhiteSpace(
    String(text ?? '')
      .normalize('NFD')
      .replace(/[\u0300-\u036f]/g, '')
      .toLowerCase(),
  );
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The tasks that pass the search and the filter, by status and then by name. */
export function visibleTasks(tasks, search, filter) {
  const needle = searchForm(search);
  return tasks
    .filter((task) => filter === 'all' || task.status === filter)
    .filter(
      (task) =>
        needle === '' ||
        searchForm(task.name).includes(needle) ||
        searchForm(task.description).includes(needle),
    )
    .sort(
      (a, b) => rank(a.status) - rank(b.status) || collator.compare(a.name ?? '', b.name ?? ''),
    );
}

/** The project a task belongs to: its own, else the selected one (trimmed, may be empty). */
export function taskProject(task, selectedProject) {
  const own = trimWhiteSpace(task.project_id ?? '');
  return own !== '' ? own : trimWhiteSpace(selectedProject ?? '');
}

/** Why a new task's name is refused, or null: blank, or over 500 UTF-16 units. */
export function taskNameProblem(name) {
  const trimmed = trimWhiteSpace(name ?? '');
  if (trimmed === '') return 'taskNameRequired';
  if (trimmed.length > 500) return 'taskNameTooLong';
  return null;
}

/** A created task replaces a listed one of the same id and goes to the end. */
export function withCreatedTask(tasks, created) {
  return [...tasks.filter((task) => task.id !== created.id), created];
}

// ---- The panel's window sizes -----------------------------------------------

export const PANEL_SIZE = { width: 880, height: 700 };
export const PANEL_MIN = { width: 880, height: 480 };
export const PLAIN_SIZE = { width: 380, height: 640 };
export const PLAIN_MIN = { width: 320, height: 480 };

/** Opening the panel: the size to set (null to keep it) and the size to remember. */
export function openPanelSize(current) {
  const target = {
    width: Math.max(current.width, PANEL_SIZE.width),
    height: Math.max(current.height, PANEL_SIZE.height),
  };
  if (target.width === current.width && target.height === current.height) {
    return { target: null, remember: null };
  }
  return { target, remember: { ...current } };
}

/** Closing the panel: the size to set, or null when the window has it already. */
export function closePanelSize(current, remembered) {
  const width =
    !remembered || remembered.width >= PANEL_SIZE.width
      ? PLAIN_SIZE.width
      : Math.max(remembered.width, PLAIN_SIZE.width);
  const height =
    !remembered || remembered.height >= PANEL_SIZE.height
      ? PLAIN_SIZE.height
      : Math.max(remembered.height, PLAIN_SIZE.height);
  if (width === current.width && height === current.height) return null;
  return { width, height };
}

// ---- Settings --------------------------------------------------------------

/** The settings view's API base URL when no settings could be read. */
export const DEFAULT_API_BASE_URL = 'http://127.0.0.1:8080/api';

/** A number field as a whole 32-bit number (fraction dropped, empty is 0), at least `min`. */
export function wholeAtLeast(text, min) {
  const n = Math.trunc(Number(String(text ?? '').trim() || 0));
  const whole = Number.isFinite(n) ? Math.min(2147483647, Math.max(-2147483648, n)) : 0;
  return Math.max(min, whole);
}

const orNull = (text) => {
  const trimmed = trimWhiteSpace(text ?? '');
  return trimmed === '' ? null : trimmed;
};

/** The six settings the settings view saves, from its fields. */
export function settingsToSave(fields) {
  return {
    api_base_url: trimWhiteSpace(fields.apiBaseUrl ?? ''),
    workspace_id: orNull(fields.workspaceId),
    default_project_id: orNull(fields.defaultProjectId),
    idle_threshold_seconds: wholeAtLeast(fields.idleThreshold, 60),
    capture_interval_seconds: wholeAtLeast(fields.captureInterval, 2),
    sync_interval_seconds: wholeAtLeast(fields.syncInterval, 10),
  };
}

const AUTOSTART_STATES = ['on', 'off', 'disabled_in_windows', 'unsupported'];

/** The autostart state of an answer; anything unexpected is "unknown". */
export function autostartState(answer) {
  return AUTOSTART_STATES.includes(answer) ? answer : 'unknown';
}

/** The hint under the autostart box. */
export function autostartHintKey(state) {
  if (state === 'disabled_in_windows') return 'autostartDisabledInWindows';
  if (state === 'unsupported') return 'autostartUnsupported';
  if (state === 'unknown') return 'autostartReadError';
  return 'autostartHint';
}

// ---- The header menu ---------------------------------------------------------

/**
 * The service's web application for an API base URL: http or https only, the
 * path's last segment dropped when it is "api" (any case); null when there is
 * no such address.
 */
export function dashboardAddress(apiBaseUrl) {
  if (typeof apiBaseUrl !== 'string') return null;
  const text = trimWhiteSpace(apiBaseUrl);
  if (text === '') return null;
  let url;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
  const segments = url.pathname.split('/').filter((s) => s !== '');
  if (segments.length && segments[segments.length - 1].toLowerCase() === 'api') segments.pop();
  return segments.length ? `${url.origin}/${segments.join('/')}` : url.origin;
}

/** The account's line in the menu: name, e-mail, organisation, workspace, each once. */
export function accountParts(account) {
  const parts = [];
  for (const value of [account?.name, account?.email, account?.organization, account?.workspace]) {
    if (typeof value === 'string' && value !== '' && !parts.includes(value)) parts.push(value);
  }
  return parts;
}

/** True when the account has something to show. */
export function hasAccount(account) {
  return !!account && (!isBlank(account.email) || !isBlank(account.name));
}
