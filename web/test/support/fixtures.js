// States of the fake agent that several tests start from.

export const WORKSPACE = '0f8e4a52-3c1d-4b7e-9a60-2d5c8b1e7f34';

export const PROJECTS = [
  { id: 'p-site', name: 'Website redesign' },
  { id: 'p-app', name: 'Mobile app' },
  { id: 'p-ops', name: 'Operations' },
];

export const TASKS = {
  'p-site': [
    {
      id: 't-hero',
      project_id: 'p-site',
      name: 'Hero section',
      description: 'New layout for the landing page hero',
      status: 'in_progress',
      updated_at: '2026-02-26T14:05:00Z',
    },
    {
      id: 't-nav',
      project_id: 'p-site',
      name: 'Navigation menu',
      description: null,
      status: 'todo',
      updated_at: '2026-02-27T09:00:00Z',
    },
    {
      id: 't-copy',
      project_id: 'p-site',
      name: 'Écrire les textes',
      description: 'Relire avec l’équipe',
      status: 'todo',
      updated_at: null,
    },
    {
      id: 't-logo',
      project_id: 'p-site',
      name: 'Logo export',
      description: null,
      status: 'done',
      updated_at: '2026-02-20T11:00:00Z',
    },
  ],
  'p-app': [
    {
      id: 't-login',
      project_id: 'p-app',
      name: 'Login screen',
      description: null,
      status: 'todo',
      updated_at: null,
    },
  ],
  'p-ops': [],
};

/** Where the main page keeps the task panel's open state across restarts. */
export const PANEL_KEY = 'fennowick.tasksPanel.open';
/** A local storage in which the task panel was left open. */
export const PANEL_OPEN = { [PANEL_KEY]: '1' };

/** A paired agent with a project and a task chosen, stopped. */
export function paired(overrides = {}) {
  return {
    hasToken: true,
    projects: PROJECTS,
    tasks: TASKS,
    label: { organization: 'Acme Studio', workspace: 'Design team' },
    account: {
      email: 'ana@acme.test',
      name: 'Ana Martin',
      organization: 'Acme Studio',
      workspace: 'Design team',
    },
    today: 3 * 3600 + 25 * 60,
    ...overrides,
    settings: {
      workspace_id: WORKSPACE,
      default_project_id: 'p-site',
      default_task_id: 't-hero',
      language: 'en',
      ...(overrides.settings ?? {}),
    },
  };
}

/** A status of a running session. */
export function runningStatus(overrides = {}) {
  return {
    running: true,
    started_at: '2026-03-02T07:15:00Z',
    current_app: 'Firefox',
    current_window: 'Hero section mock-ups — Figma',
    idle_seconds: 4,
    is_idle: false,
    pending_count: 2,
    last_sync_at: '2026-03-02T08:29:40Z',
    sync_state: 'synced',
    ...overrides,
  };
}

/** An update check that offers 0.2.0. */
export function offered(overrides = {}) {
  return {
    status: 'available',
    currentVersion: '0.1.12',
    newVersion: '0.2.0',
    downloadUrl: 'https://downloads.fennowick.test/fennowick-setup-0.2.0.exe',
    sha256: 'ab'.repeat(32),
    size: 24 * 1048576 + 314572,
    releaseNotes:
      'Faster start-up.\nThe task panel remembers whether it was open.\nFixes for offline sync.',
    releaseNotesByLanguage: {
      fr: 'Démarrage plus rapide.\nLe panneau des tâches se souvient s’il était ouvert.\nCorrections de la synchronisation hors ligne.',
    },
    reason: null,
    ...overrides,
  };
}
