// The task panel beside the tracker: search, filter, switch, start and
// create the tasks of the selected project.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Check, Play, Plus, Refresh, Search } from '../icons.jsx';
import { shorten, taskDate } from '../lib/format.js';
import { isBlank } from '../lib/text.js';
import {
  FILTERS,
  TASK_STATUSES,
  listFailureLine,
  statusKey,
  taskProject,
  visibleTasks,
} from './rules.js';

const FILTER_KEYS = {
  all: 'filterAll',
  todo: 'statusTodo',
  in_progress: 'statusInProgress',
  done: 'statusDone',
};

export function TaskPanel({ store }) {
  const { t } = store;
  const sel = store.selection.value;
  const tasks = store.tasks.value;
  const hasProject = !isBlank(sel.projectId);
  return (
    <aside class="panel-column" aria-labelledby="tasks-title">
      <div class="panel">
        <h2 class="panel-title" id="tasks-title">
          {t('tasksPanel')}
        </h2>
        {!hasProject ? (
          <p class="empty">{t('pickProjectFirst')}</p>
        ) : (
          <>
            <div class="panel-tools">
              <label class="search">
                <Search size={16} />
                <input
                  type="search"
                  value={store.search.value}
                  placeholder={t('searchTasks')}
                  aria-label={t('searchTasks')}
                  onInput={(e) => (store.search.value = e.currentTarget.value)}
                />
              </label>
              <button
                type="button"
                class="icon-button"
                title={t('refreshTasks')}
                aria-label={t('refreshTasks')}
                disabled={tasks.loading}
                onClick={() => store.refreshTasks()}
              >
                <Refresh size={16} />
              </button>
            </div>
            <div class="chips" role="group" aria-label={t('tasksPanel')}>
              {FILTERS.map((f) => (
                <button
                  type="button"
                  key={f}
                  class="chip"
                  aria-pressed={store.filter.value === f ? 'true' : 'false'}
                  onClick={() => (store.filter.value = f)}
                >
                  {t(FILTER_KEYS[f])}
                </button>
              ))}
            </div>
            {tasks.refreshError && tasks.list.length > 0 && (
              <p class="small error-line">
                {listFailureLine(t, 'tasksUnavailable', tasks.refreshError)}
              </p>
            )}
            <TaskList store={store} />
            {store.newTask.value.open ? (
              <NewTaskForm store={store} />
            ) : (
              <button type="button" class="button new-task" onClick={() => store.openNewTask()}>
                <Plus size={16} />
                {t('newTask')}
              </button>
            )}
          </>
        )}
      </div>
    </aside>
  );
}

function TaskList({ store }) {
  const { t } = store;
  const tasks = store.tasks.value;
  if (tasks.loading && tasks.list.length === 0) {
    return (
      <ul class="task-list" aria-busy="true">
        {[0, 1, 2].map((i) => (
          <li key={i} class="task-row placeholder" aria-hidden="true">
            <span class="bar" />
            <span class="bar short" />
          </li>
        ))}
      </ul>
    );
  }
  if (!tasks.loaded && tasks.list.length === 0) {
    const offline = store.status.value?.sync_state === 'offline';
    return <p class="empty">{t(offline ? 'tasksNotLoadedOffline' : 'tasksNotLoaded')}</p>;
  }
  const shown = visibleTasks(tasks.list, store.search.value, store.filter.value);
  if (shown.length === 0) {
    return <p class="empty">{t(tasks.list.length === 0 ? 'noTasksYet' : 'noTasksMatch')}</p>;
  }
  return (
    <ul class="task-list">
      {shown.map((task) => (
        <TaskRow key={task.id} store={store} task={task} />
      ))}
    </ul>
  );
}

function TaskRow({ store, task }) {
  const { t } = store;
  const sel = store.selection.value;
  const running = store.running.value;
  const busy = store.busy.value;
  const selected = task.id === sel.taskId;
  const date = taskDate(task.updated_at, store.language.value);
  const description =
    typeof task.description === 'string' && task.description !== '' ? task.description : null;
  const confirming = store.pendingSwitch.value?.id === task.id;
  return (
    <li class={selected ? 'task-row selected' : 'task-row'}>
      <div class="task-line">
        <button
          type="button"
          class="task-main"
          title={description ?? task.name}
          aria-current={selected ? 'true' : undefined}
          onClick={() => store.clickTask(task)}
        >
          <span class="task-name">{task.name}</span>
          <span class="task-meta">
            <span
              class={`pill status-${TASK_STATUSES.includes(task.status) ? task.status : 'todo'}`}
            >
              {t(statusKey(task.status))}
            </span>
            {selected && <span class="tag">{t('activeTask')}</span>}
            {date && <span class="muted">{`${t('updatedOn')} ${date}`}</span>}
          </span>
          {description && <span class="task-desc">{shorten(description)}</span>}
        </button>
        {running && selected ? (
          <span
            class="running-mark"
            title={t('taskRunning')}
            role="img"
            aria-label={t('taskRunning')}
          >
            <span class="dot dot-running" />
          </span>
        ) : (
          <button
            type="button"
            class="icon-button play"
            title={t('startThisTask')}
            aria-label={`${t('startThisTask')} — ${task.name}`}
            disabled={busy || isBlank(taskProject(task, sel.projectId))}
            onClick={() => store.startTask(task)}
          >
            <Play size={16} />
          </button>
        )}
      </div>
      {confirming && <SwitchConfirm store={store} />}
    </li>
  );
}

function SwitchConfirm({ store }) {
  const { t } = store;
  const busy = store.busy.value;
  const box = useRef(null);
  useLayoutEffect(() => {
    box.current?.querySelector('.confirm-cancel')?.focus();
  }, []);
  return (
    <div
      class="confirm"
      role="alertdialog"
      aria-labelledby="switch-title"
      aria-describedby="switch-body"
      ref={box}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          store.cancelSwitch();
        }
      }}
    >
      <p class="confirm-title" id="switch-title">
        {t('switchTaskTitle')}
      </p>
      <p class="small" id="switch-body">
        {t('switchTaskBody')}
      </p>
      <div class="row-actions">
        <button type="button" class="button confirm-cancel" onClick={() => store.cancelSwitch()}>
          {t('cancel')}
        </button>
        <button
          type="button"
          class="button primary confirm-go"
          disabled={busy}
          onClick={() => store.confirmSwitch()}
        >
          <Check size={16} />
          {t(busy ? 'switching' : 'switchTaskConfirm')}
        </button>
      </div>
    </div>
  );
}

function NewTaskForm({ store }) {
  const { t } = store;
  const draft = store.newTask.value;
  const creating = store.creating.value;
  const box = useRef(null);
  useLayoutEffect(() => {
    box.current?.querySelector('input')?.focus();
  }, []);
  const error = draft.error ? (draft.error.key ? t(draft.error.key) : draft.error.text) : null;
  return (
    <form
      class="new-task-form"
      ref={box}
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        store.submitNewTask();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          store.cancelNewTask();
        }
      }}
    >
      <label class="field">
        <span class="field-label">{t('newTaskName')}</span>
        <input
          type="text"
          required
          value={draft.name}
          placeholder={t('newTaskNamePlaceholder')}
          onInput={(e) => store.editNewTask({ name: e.currentTarget.value })}
        />
      </label>
      <label class="field">
        <span class="field-label">{t('newTaskDescription')}</span>
        <input
          type="text"
          value={draft.description}
          onInput={(e) => store.editNewTask({ description: e.currentTarget.value })}
        />
      </label>
      <label class="field">
        <span class="field-label">{t('newTaskStatus')}</span>
        <select
          value={draft.status}
          onChange={(e) => store.editNewTask({ status: e.currentTarget.value })}
        >
          {TASK_STATUSES.map((s) => (
            <option key={s} value={s}>
              {t(statusKey(s))}
            </option>
          ))}
        </select>
      </label>
      {error && (
        <p class="small error-line" role="alert">
          {error}
        </p>
      )}
      <div class="row-actions">
        <button type="button" class="button" onClick={() => store.cancelNewTask()}>
          {t('cancel')}
        </button>
        <button type="submit" class="button primary" disabled={creating}>
          {t(creating ? 'creatingTask' : 'createTask')}
        </button>
      </div>
    </form>
  );
}
