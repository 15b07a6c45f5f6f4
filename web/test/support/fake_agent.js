// A stand-in for the agent behind the command bridge, installed in the page
// before its scripts run (page.addInitScript). It answers the 28 commands
// and the framework calls the pages use from a small state, records every
// call, and can fail, script or hold replies:
//   fail[cmd] = text        every call rejects with text
//   once[cmd] = [{ok}|{error}]   the next calls take these replies first
//   hold = [cmd, ...]       replies wait until __agent.release(cmd)
// Everything runs in the page, so it must not refer to anything outside.
export function installFakeAgent(config) {
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const base = {
    settings: {
      api_base_url: 'https://api.fennowick.test/api',
      workspace_id: null,
      default_project_id: null,
      default_task_id: null,
      default_description: null,
      default_billable: false,
      idle_threshold_seconds: 300,
      capture_interval_seconds: 10,
      sync_interval_seconds: 15,
      autostart: false,
      skipped_update_version: null,
      screenshot_enabled: false,
      screenshot_interval_seconds: 300,
      screenshot_jpeg_quality: 70,
      screenshot_all_monitors: true,
      screenshot_only_when_timer_running: true,
      language: 'fr',
    },
    hasToken: false,
    status: {
      running: false,
      started_at: null,
      current_app: null,
      current_window: null,
      idle_seconds: 0,
      is_idle: false,
      pending_count: 0,
      last_sync_at: null,
      last_sync_uploaded: 0,
      last_sync_failed: 0,
      blocked_count: 0,
      blocked_reason: null,
      last_error: null,
      sync_state: 'idle',
      spool: { segments: 0, blocked: 0, screenshots: 0, app_usage: 0 },
      recovered_segments: 0,
      recovered_seconds: 0,
      local_db_state: 'healthy',
      local_db_salvaged: 0,
    },
    projects: [],
    tasks: {},
    label: { organization: null, workspace: null },
    account: { email: null, name: null, organization: null, workspace: null },
    appInfo: { name: 'Fennowick', version: '0.1.12', platform: 'linux x86_64' },
    today: 0,
    updateCheck: {
      status: 'current',
      currentVersion: '0.1.12',
      newVersion: null,
      downloadUrl: null,
      sha256: null,
      size: null,
      releaseNotes: null,
      releaseNotesByLanguage: {},
      reason: null,
    },
    pending: null,
    showUpdate: true,
    autostart: 'off',
    downloadPath: '/home/user/.local/share/Fennowick/desktop-agent/data/updates/fennowick-setup-0123456789abcdef.exe',
    // Each window as the agent creates it: its size and minimum size.
    window: location.pathname.endsWith('/update.html')
      ? { scale: 1, width: 520, height: 500, min: { width: 360, height: 420 } }
      : { scale: 1, width: 380, height: 640, min: null },
    fail: {},
    once: {},
    hold: [],
  };
  const given = copy(config) ?? {};
  const agent = { ...base, ...given };
  agent.settings = { ...base.settings, ...(given.settings ?? {}) };
  agent.status = { ...base.status, ...(given.status ?? {}) };
  agent.status.spool = { ...base.status.spool, ...(given.status?.spool ?? {}) };
  agent.window = { ...base.window, ...(given.window ?? {}) };
  agent.calls = [];
  agent.logs = [];
  agent.opened = [];
  agent.listeners = [];
  agent.held = [];
  agent.nextTask = 1;

  const blank = (v) => v == null || String(v).trim() === '';
  const lang = (v) => {
    const code = String(v ?? '').trim().toLowerCase().replace(/_/g, '-').split('-')[0];
    return ['fr', 'en', 'ko', 'ja'].includes(code) ? code : 'fr';
  };

  const commands = {
    cmd_get_settings: () => copy(agent.settings),
    cmd_save_settings: ({ settings }) => {
      const s = agent.settings;
      if (settings.default_project_id !== s.default_project_id) s.default_task_id = null;
      for (const key of [
        'api_base_url',
        'workspace_id',
        'default_project_id',
        'idle_threshold_seconds',
        'capture_interval_seconds',
        'sync_interval_seconds',
      ]) {
        s[key] = settings[key];
      }
      return null;
    },
    cmd_set_token: () => {
      agent.hasToken = true;
      return null;
    },
    cmd_import_connection_code: ({ code }) => {
      if (blank(code)) throw 'Paste the connection code first.';
      let parsed;
      try {
        parsed = JSON.parse(code.trim());
      } catch {
        throw 'That is not valid JSON (line 1, column 2). Copy the whole code, braces included.';
      }
      const s = agent.settings;
      if (s.workspace_id !== parsed.workspaceId) {
        s.default_project_id = null;
        s.default_task_id = null;
        s.default_description = null;
      }
      s.api_base_url = String(parsed.apiBaseUrl).replace(/\/+$/, '');
      s.workspace_id = parsed.workspaceId;
      agent.hasToken = true;
      return null;
    },
    cmd_clear_token: () => {
      agent.hasToken = false;
      return null;
    },
    cmd_has_token: () => agent.hasToken,
    cmd_workspace_label: () => copy(agent.label),
    cmd_account_info: () => copy(agent.account),
    cmd_app_info: () => copy(agent.appInfo),
    cmd_list_projects: () => copy(agent.projects),
    cmd_list_tasks: ({ projectId }) => copy(agent.tasks[projectId] ?? []),
    cmd_create_task: ({ projectId, name, description, status }) => {
      const task = {
        id: `t-new-${agent.nextTask++}`,
        project_id: projectId,
        name,
        description,
        status,
        updated_at: new Date(Date.now()).toISOString(),
      };
      (agent.tasks[projectId] ??= []).push(task);
      return copy(task);
    },
    cmd_set_assignment: ({ projectId, taskId, description, billable }) => {
      const s = agent.settings;
      s.default_project_id = blank(projectId) ? null : projectId;
      s.default_task_id = s.default_project_id === null || blank(taskId) ? null : taskId;
      s.default_description = blank(description) ? null : description;
      if (typeof billable === 'boolean') s.default_billable = billable;
      return null;
    },
    cmd_today_tracked_seconds: () => agent.today,
    cmd_check_update: () => copy(agent.updateCheck),
    cmd_download_update: () => agent.downloadPath,
    cmd_install_update: () => null,
    cmd_show_update_window: () => agent.showUpdate,
    cmd_pending_update: () => copy(agent.pending),
    cmd_dismiss_update: () => null,
    cmd_skip_update: () => null,
    cmd_set_language: ({ language }) => {
      agent.settings.language = lang(language);
      return null;
    },
    cmd_get_autostart: () => agent.autostart,
    cmd_set_autostart: ({ enabled }) => {
      agent.autostart = enabled ? 'on' : 'off';
      return agent.autostart;
    },
    cmd_status: () => copy(agent.status),
    cmd_start: () => {
      if (blank(agent.settings.default_project_id)) throw 'no project selected';
      agent.status.running = true;
      agent.status.started_at = new Date(Date.now()).toISOString();
      return null;
    },
    cmd_stop: () => {
      agent.status.running = false;
      agent.status.started_at = null;
      return null;
    },
    cmd_log_frontend: ({ level, message }) => {
      agent.logs.push({ level, message });
      return null;
    },
    'fw:event.listen': ({ event, id }) => {
      agent.listeners.push({ event, id });
      return id;
    },
    'fw:event.unlisten': ({ event, id }) => {
      agent.listeners = agent.listeners.filter((l) => !(l.event === event && l.id === id));
      return null;
    },
    'fw:window.scale_factor': () => agent.window.scale,
    'fw:window.inner_size': () => ({
      width: Math.round(agent.window.width * agent.window.scale),
      height: Math.round(agent.window.height * agent.window.scale),
    }),
    // As the windowing system does, the window keeps at least its minimum size.
    'fw:window.set_size': ({ width, height }) => {
      agent.window.width = Math.max(width, agent.window.min?.width ?? 0);
      agent.window.height = Math.max(height, agent.window.min?.height ?? 0);
      return null;
    },
    'fw:window.set_min_size': (size) => {
      agent.window.min = size.width === undefined ? null : size;
      return null;
    },
    'fw:opener.open_url': ({ url }) => {
      agent.opened.push(url);
      return null;
    },
  };

  function answer(cmd, args) {
    const scripted = agent.once[cmd];
    if (scripted && scripted.length) {
      const next = scripted.shift();
      if ('error' in next) return Promise.reject(next.error);
      return Promise.resolve(JSON.stringify(next.ok));
    }
    if (Object.hasOwn(agent.fail, cmd)) return Promise.reject(agent.fail[cmd]);
    const body = commands[cmd];
    if (!body) return Promise.reject(`Command ${cmd} not found`);
    try {
      const value = body(args);
      return Promise.resolve(JSON.stringify(value === undefined ? null : value));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  agent.release = (cmd) => {
    const index = agent.held.findIndex((h) => h.cmd === cmd);
    if (index < 0) return false;
    const [held] = agent.held.splice(index, 1);
    held.run();
    return true;
  };

  agent.emit = (event, payload) => {
    if (!agent.listeners.some((l) => l.event === event)) return false;
    window.__fennowickEvent(JSON.stringify({ event, payload }));
    return true;
  };

  window.__agent = agent;
  window.__fennowickTestTransport = {
    post(text) {
      const { cmd, args } = JSON.parse(text);
      agent.calls.push({ cmd, args, at: Date.now() });
      if (!agent.hold.includes(cmd)) return answer(cmd, args);
      return new Promise((resolve, reject) => {
        agent.held.push({ cmd, run: () => answer(cmd, args).then(resolve, reject) });
      });
    },
  };
}
