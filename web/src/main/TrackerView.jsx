// The tracker tab: start-up failure, database notice, setup card, today's
// total and the status card with the assignment form.
import { Chevron, Play, Stop, Warning } from '../icons.jsx';
import { elapsedText, hoursMinutes, idleText, localTime, todayText } from '../lib/format.js';
import { isBlank } from '../lib/text.js';
import {
  listFailureLine,
  refusedCount,
  salvagedCount,
  showsSyncRow,
  spoolTotal,
  syncBadge,
  syncNotice,
} from './rules.js';

// Until the settings are read the page counts as unpaired, but the setup
// card waits for them: a paired agent does not flash it at every start.
export function TrackerView({ store }) {
  // The tab's name heads the view for assistive technology; on screen the
  // active tab already says where the user is.
  const heading = <h1 class="visually-hidden">{store.t('tabTracker')}</h1>;
  const bootError = store.bootError.value;
  return (
    <>
      {heading}
      {bootError ? (
        <BootErrorCard store={store} error={bootError} />
      ) : (
        <div class="stack">
          <DatabaseNotice store={store} />
          {store.unpaired.value && store.settings.value !== null && <SetupCard store={store} />}
          <TodayLine store={store} />
          <StatusCard store={store} />
        </div>
      )}
    </>
  );
}

function BootErrorCard({ store, error }) {
  return (
    <section class="card boot-error" role="alert">
      <h2 class="card-title">
        <span class="dot dot-error" aria-hidden="true" />
        Agent unreachable
      </h2>
      <pre class="error-text">{error}</pre>
      <p class="muted">{store.t('bootFailedHint')}</p>
    </section>
  );
}

function DatabaseNotice({ store }) {
  const { t } = store;
  const status = store.status.value;
  const state = status?.local_db_state;
  if (state === 'recovered') {
    const salvaged = salvagedCount(status);
    return (
      <div class="notice warning" role="status">
        <Warning size={18} />
        <div>
          <p>{t('localDbRecovered')}</p>
          {salvaged > 0 && <p class="small">{`${salvaged} ${t('localDbSalvaged')}`}</p>}
        </div>
      </div>
    );
  }
  if (state === 'unavailable') {
    return (
      <div class="notice error" role="alert">
        <Warning size={18} />
        <p>{t('localDbUnavailable')}</p>
      </div>
    );
  }
  return null;
}

function SetupCard({ store }) {
  const { t } = store;
  const settings = store.settings.value;
  const hasWorkspace = !isBlank(settings?.workspace_id);
  const hasToken = store.hasToken.value;
  const row = (done, labelKey, value) => (
    <li class={done ? 'done' : 'todo'}>
      <span class="check-mark" aria-hidden="true">
        {done ? '✓' : '•'}
      </span>
      <span class="check-text">
        <span class="check-label">{t(labelKey)}</span> <span class="check-value">{value}</span>
      </span>
    </li>
  );
  return (
    <section class="card setup-card" aria-labelledby="setup-title">
      <h2 class="card-title" id="setup-title">
        {t('setupTitle')}
      </h2>
      <p>{t('setupIntro')}</p>
      <ul class="checklist">
        {row(true, 'apiBaseUrl', settings?.api_base_url || '—')}
        {row(hasWorkspace, 'workspaceId', t(hasWorkspace ? 'valueSet' : 'valueNotSet'))}
        {row(hasToken, 'bearerToken', t(hasToken ? 'tokenStored' : 'valueNotSet'))}
      </ul>
      <p class="small">{t('pairIntro')}</p>
      <p class="small muted">{t('captureOffByDefault')}</p>
      <button type="button" class="button primary" onClick={() => store.openTab('settings')}>
        {t('openSettings')}
      </button>
    </section>
  );
}

function TodayLine({ store }) {
  const { t } = store;
  return (
    <div class="today" role="group" aria-label={t('todayAriaLabel')}>
      <span class="today-label">{t('today')}</span>
      <span class="today-value">{todayText(store.today.value)}</span>
    </div>
  );
}

function StatusCard({ store }) {
  const { t } = store;
  const status = store.status.value;
  const running = store.running.value;
  const busy = store.busy.value;
  const sel = store.selection.value;
  const total = spoolTotal(status);
  const badge = syncBadge(status?.sync_state);
  const notice = syncNotice(status);
  const refused = refusedCount(status);
  return (
    <section class={running ? 'card status-card running' : 'card status-card'}>
      <div class="status-head">
        <span class={running ? 'dot dot-running' : 'dot dot-stopped'} aria-hidden="true" />
        <span class="status-word">{t(running ? 'tracking' : 'stopped')}</span>
        {running && (
          <span class="elapsed" role="timer">
            {elapsedText(status?.started_at, Date.now())}
          </span>
        )}
      </div>
      {running && <RunningDetails store={store} status={status} />}
      {showsSyncRow(status) && (
        <div class="sync-row">
          <span class={`badge sync-${badge.label ? status.sync_state : 'other'}`}>
            {badge.label ? t(badge.label) : String(status.sync_state)}
          </span>
          <span class="muted small">
            {status.last_sync_at
              ? `${t('lastSync')} ${localTime(status.last_sync_at, { seconds: true })}`
              : t('noSyncYet')}
          </span>
        </div>
      )}
      {status?.recovered_segments > 0 && (
        <p class="small">{`${hoursMinutes(status.recovered_seconds)} ${t('recoveredAfterInterruption')}`}</p>
      )}
      {!running && total > 0 && <p class="small">{`${total} ${t('waitingToSync')}`}</p>}
      {notice && <p class="notice-text small">{t(notice)}</p>}
      {refused > 0 && <p class="small error-line">{`${refused} ${t('refusedKept')}`}</p>}
      {status?.last_error && <p class="small error-line">{status.last_error}</p>}
      {running ? (
        <button
          type="button"
          class="button danger wide"
          disabled={busy}
          onClick={() => store.stopTracking()}
        >
          <Stop size={16} />
          {t('stopTracking')}
        </button>
      ) : (
        <>
          <AssignmentForm store={store} />
          <button
            type="button"
            class="button primary wide"
            disabled={busy || isBlank(sel.projectId)}
            onClick={() => store.startTracking()}
          >
            <Play size={16} />
            {t(busy ? 'starting' : 'startTracking')}
          </button>
        </>
      )}
      <PanelToggle store={store} />
      {store.actionError.value && (
        <pre class="error-text action-error" role="alert">
          {store.actionError.value}
        </pre>
      )}
    </section>
  );
}

function RunningDetails({ store, status }) {
  const { t } = store;
  const sel = store.selection.value;
  const projects = store.projects.value;
  const tasks = store.tasks.value;
  const project = projects.list.find((p) => p.id === sel.projectId);
  const projectName = project
    ? project.name
    : t(sel.projectId ? 'savedProjectOffline' : 'noProject');
  const task = tasks.list.find((x) => x.id === sel.taskId);
  const taskName = task ? task.name : sel.taskId && !tasks.loaded ? t('savedTaskNotLoaded') : null;
  const idle = status?.is_idle === true;
  return (
    <>
      <p class="since muted small">{`${t('since')} ${localTime(status?.started_at)}`}</p>
      <p class="assignment">
        <span class="assignment-text">
          {taskName ? `${projectName} · ${taskName}` : projectName}
        </span>
        {sel.billable && <span class="pill">{t('billable')}</span>}
      </p>
      {sel.description && <p class="description">{sel.description}</p>}
      <dl class="fields">
        <div>
          <dt>{t('currentApp')}</dt>
          <dd>{status?.current_app || '—'}</dd>
        </div>
        <div>
          <dt>{t('window')}</dt>
          <dd class="window-title">{status?.current_window || '—'}</dd>
        </div>
        <div>
          <dt>{t('idle')}</dt>
          <dd class={idle ? 'warning-text' : undefined}>
            {idle ? `${idleText(status.idle_seconds)} ${t('afk')}` : idleText(status?.idle_seconds)}
          </dd>
        </div>
        <div>
          <dt>{t('pending')}</dt>
          <dd>{String(status?.pending_count ?? 0)}</dd>
        </div>
      </dl>
    </>
  );
}

function AssignmentForm({ store }) {
  const { t } = store;
  const sel = store.selection.value;
  const projects = store.projects.value;
  const tasks = store.tasks.value;
  const label = store.label.value;
  const busy = store.busy.value;
  const org = label.organization || label.workspace;
  const projectSelected = sel.projectId !== '';
  const taskInList = tasks.list.some((task) => task.id === sel.taskId);
  const showTask =
    projectSelected && (tasks.list.length > 0 || (sel.taskId !== '' && !tasks.loaded));
  let line = null;
  if (projects.error)
    line = (
      <p class="field-line error-line">
        {listFailureLine(t, 'projectsUnavailable', projects.error)}
      </p>
    );
  else if (projects.loading) line = <p class="field-line muted">{t('loadingProjects')}</p>;
  else if (projects.loaded && projects.list.length === 0)
    line = <p class="field-line muted">{t('noProjectsYet')}</p>;
  else if (!projectSelected) line = <p class="field-line muted">{t('filedWithoutProject')}</p>;
  return (
    <div class="assignment-form">
      <div class="field">
        <span class="field-label">{t('organization')}</span>
        <span class="readonly">{org || t('workspaceNotLoaded')}</span>
        {label.organization && label.workspace && label.organization !== label.workspace && (
          <span class="muted small">{label.workspace}</span>
        )}
      </div>
      <label class="field">
        <span class="field-label">{t('project')}</span>
        <select
          value={sel.projectId}
          disabled={busy}
          onChange={(e) => store.chooseProject(e.currentTarget.value)}
        >
          <option value="">{t('noProject')}</option>
          {!projects.loaded && projectSelected && (
            <option value={sel.projectId}>{t('savedProjectOffline')}</option>
          )}
          {projects.list.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </label>
      {showTask && (
        <label class="field">
          <span class="field-label">{t('task')}</span>
          <select
            value={sel.taskId}
            disabled={busy}
            onChange={(e) => store.chooseTask(e.currentTarget.value)}
          >
            <option value="">{t('noTask')}</option>
            {sel.taskId !== '' && !taskInList && (
              <option value={sel.taskId}>{t('savedTaskNotLoaded')}</option>
            )}
            {tasks.list.map((task) => (
              <option key={task.id} value={task.id}>
                {task.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {line}
      <label class="field">
        <span class="field-label">{t('workingOn')}</span>
        <input
          type="text"
          value={sel.description}
          placeholder={t('descriptionPlaceholder')}
          onInput={(e) => store.typeDescription(e.currentTarget.value)}
          onChange={() => store.saveAssignment()}
        />
      </label>
      <label class="switch">
        <input
          type="checkbox"
          role="switch"
          checked={sel.billable}
          onChange={(e) => store.setBillable(e.currentTarget.checked)}
        />
        <span class="switch-track" aria-hidden="true" />
        <span>{t('billable')}</span>
      </label>
    </div>
  );
}

function PanelToggle({ store }) {
  const { t } = store;
  const open = store.panelOpen.value;
  const count = store.tasks.value.list.length;
  return (
    <button
      type="button"
      class="panel-toggle"
      title={t(open ? 'hideTasks' : 'showTasks')}
      aria-expanded={open ? 'true' : 'false'}
      onClick={() => store.togglePanel()}
    >
      <span>{t('tasksPanel')}</span>
      {count > 0 && <span class="count">{String(count)}</span>}
      <Chevron open={open} size={16} />
    </button>
  );
}
