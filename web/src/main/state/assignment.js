// The assignment the agent files the next session under: project, task,
// description and billable, as the page selects them and saves them.
import { signal } from '@preact/signals';
import { errorText, isBlank } from '../../lib/text.js';

export const text = (v) => (typeof v === 'string' ? v : '');

/** `settings` is the page's copy of the agent's settings, which follows each save. */
export function createAssignment({ commands, log, settings }) {
  const selection = signal({ projectId: '', taskId: '', description: '', billable: false });

  async function saveAssignment() {
    const sel = selection.value;
    const args = {
      projectId: sel.projectId === '' ? null : sel.projectId,
      taskId: sel.taskId === '' ? null : sel.taskId,
      description: sel.description === '' ? null : sel.description,
      billable: sel.billable,
    };
    try {
      await commands.setAssignment(args);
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

  /** The selection the settings hold (at start-up). */
  function selectDefaults(s) {
    selection.value = {
      projectId: text(s?.default_project_id),
      taskId: text(s?.default_task_id),
      description: text(s?.default_description),
      billable: s?.default_billable === true,
    };
  }

  /** True when the selection differs from the assignment the settings hold. */
  function differsFromSettings(sel) {
    const s = settings.value;
    return sel.projectId !== text(s?.default_project_id) || sel.taskId !== text(s?.default_task_id);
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

  return {
    selection,
    saveAssignment,
    selectDefaults,
    differsFromSettings,
    chooseTask,
    typeDescription,
    setBillable,
  };
}
