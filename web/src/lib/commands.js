// The agent's commands, one method per command, and the pages' log.
import { invoke } from '../bridge.js';

export const commands = {
  getSettings: () => invoke('cmd_get_settings'),
  saveSettings: (settings) => invoke('cmd_save_settings', { settings }),
  setToken: (token) => invoke('cmd_set_token', { token }),
  importConnectionCode: (code) => invoke('cmd_import_connection_code', { code }),
  clearToken: () => invoke('cmd_clear_token'),
  hasToken: () => invoke('cmd_has_token'),
  workspaceLabel: () => invoke('cmd_workspace_label'),
  accountInfo: () => invoke('cmd_account_info'),
  appInfo: () => invoke('cmd_app_info'),
  listProjects: () => invoke('cmd_list_projects'),
  listTasks: (projectId) => invoke('cmd_list_tasks', { projectId }),
  createTask: ({ projectId, name, description, status }) =>
    invoke('cmd_create_task', { projectId, name, description, status }),
  setAssignment: ({ projectId, taskId, description, billable }) =>
    invoke('cmd_set_assignment', { projectId, taskId, description, billable }),
  todayTrackedSeconds: () => invoke('cmd_today_tracked_seconds'),
  checkUpdate: () => invoke('cmd_check_update'),
  downloadUpdate: ({ url, sha256, size }) => invoke('cmd_download_update', { url, sha256, size }),
  installUpdate: (path) => invoke('cmd_install_update', { path }),
  showUpdateWindow: (check) => invoke('cmd_show_update_window', { check }),
  pendingUpdate: () => invoke('cmd_pending_update'),
  dismissUpdate: () => invoke('cmd_dismiss_update'),
  skipUpdate: (version) => invoke('cmd_skip_update', { version }),
  setLanguage: (language) => invoke('cmd_set_language', { language }),
  getAutostart: () => invoke('cmd_get_autostart'),
  setAutostart: (enabled) => invoke('cmd_set_autostart', { enabled }),
  status: () => invoke('cmd_status'),
  start: () => invoke('cmd_start'),
  stop: () => invoke('cmd_stop'),
};

/**
 * Writes one line to the agent's front-end log. Never fails and never
 * throws: logging must not disturb the page. Callers pass only texts that may
 * be kept on disk (never a token or a connection code).
 */
export function log(level, message) {
  try {
    invoke('cmd_log_frontend', { level, message: String(message) }).catch(() => {});
  } catch {
    // nothing to do: the log is best effort
  }
}
