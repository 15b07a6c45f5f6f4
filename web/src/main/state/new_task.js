// The task panel's form for a new task of the selected project.
import { signal } from '@preact/signals';
import { errorText, isBlank, trimWhiteSpace } from '../../lib/text.js';
import { TASK_STATUSES, taskNameProblem } from '../rules.js';

const emptyNewTask = () => ({
  open: false,
  name: '',
  description: '',
  status: 'todo',
  error: null,
});

/** `running` tells whether tracking runs (a task created then is not selected). */
export function createNewTaskForm({ commands, log, showToast, assignment, workspace, running }) {
  const newTask = signal(emptyNewTask());
  const creating = signal(false);

  function openNewTask() {
    newTask.value = { ...emptyNewTask(), open: true };
  }

  function cancelNewTask() {
    newTask.value = { ...newTask.value, open: false, error: null };
  }

  function editNewTask(fields) {
    newTask.value = { ...newTask.value, ...fields };
  }

  /** Closes and empties the form (the project it was for was left). */
  function reset() {
    newTask.value = emptyNewTask();
  }

  /** The checks of a submitted form; the draft to create, or null after showing why not. */
  function checkedDraft(projectId) {
    const draft = { ...newTask.value, error: null };
    newTask.value = draft;
    if (isBlank(projectId)) {
      newTask.value = { ...draft, error: { key: 'needProject' } };
      return null;
    }
    const problem = taskNameProblem(draft.name);
    if (problem) {
      newTask.value = { ...draft, error: { key: problem } };
      return null;
    }
    return TASK_STATUSES.includes(draft.status) ? draft : null;
  }

  async function submitNewTask() {
    if (creating.value) return;
    const projectId = assignment.selection.value.projectId;
    const draft = checkedDraft(projectId);
    if (!draft) return;
    const description = trimWhiteSpace(draft.description);
    creating.value = true;
    try {
      const created = await commands.createTask({
        projectId,
        name: trimWhiteSpace(draft.name),
        description: description === '' ? null : description,
        status: draft.status,
      });
      // Under a project chosen meanwhile the form is another one's: it stays.
      if (workspace.addCreatedTask(projectId, created, !running.value)) reset();
      showToast('ok', { key: 'taskCreated' });
      log('info', 'tasks.create ok');
    } catch (e) {
      const why = errorText(e);
      if (assignment.selection.value.projectId === projectId) {
        newTask.value = { ...newTask.value, error: { text: why } };
      } else {
        showToast('err', { text: why });
      }
      log('error', `tasks.create failed: ${why}`);
    } finally {
      creating.value = false;
    }
  }

  return { newTask, creating, openNewTask, cancelNewTask, editNewTask, reset, submitNewTask };
}
