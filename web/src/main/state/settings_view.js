// The settings view: its fields (made afresh each time its tab opens), the
// language, the connection-code import, the token and the autostart box.
import { signal } from '@preact/signals';
import { isBlank, messageText, trimWhiteSpace } from '../../lib/text.js';
import { DEFAULT_API_BASE_URL, autostartState, settingsToSave } from '../rules.js';
import { text } from './assignment.js';

/** The view's fields, from the settings `s` (null when none were read). */
function createForm(s) {
  const number = (key, fallback) => String(s && typeof s[key] === 'number' ? s[key] : fallback);
  return {
    apiBaseUrl: signal(s ? text(s.api_base_url) : DEFAULT_API_BASE_URL),
    workspaceId: signal(text(s?.workspace_id)),
    defaultProjectId: signal(text(s?.default_project_id)),
    idleThreshold: signal(number('idle_threshold_seconds', 300)),
    captureInterval: signal(number('capture_interval_seconds', 10)),
    syncInterval: signal(number('sync_interval_seconds', 60)),
    token: signal(''),
    code: signal(''),
    busy: signal(false),
    autostart: signal(null),
    autostartBusy: signal(false),
  };
}

/** Reads the autostart state into the fields `f`: an unreadable one is "unknown". */
async function readAutostart(commands, f) {
  try {
    f.autostart.value = autostartState(await commands.getAutostart());
  } catch {
    f.autostart.value = 'unknown';
  }
}

/**
 * `settings`, `hasToken` and `language` are the page's signals;
 * `followAssignment(settings)` moves the selection to saved settings.
 */
export function createSettingsView({
  commands,
  showToast,
  settings,
  hasToken,
  language,
  followAssignment,
}) {
  const form = signal(null); // the view's fields while its tab is shown

  /** The view is shown: fresh fields, and the autostart state read. */
  function open() {
    const fresh = createForm(settings.value);
    form.value = fresh;
    readAutostart(commands, fresh);
  }

  /** The view is left: unsaved edits, a typed token or code included, are dropped. */
  function close() {
    form.value = null;
  }

  async function chooseLanguage(code) {
    if (code === language.value) return;
    language.value = code;
    try {
      await commands.setLanguage(code);
      if (settings.value) settings.value = { ...settings.value, language: code };
    } catch (e) {
      showToast('err', { text: messageText(e) });
    }
  }

  /**
   * Runs one of the view's import, save or token clearing: one at a time, a
   * failure shown as a toast with its message.
   */
  async function whileFormBusy(work) {
    const f = form.value;
    if (!f || f.busy.value) return;
    f.busy.value = true;
    try {
      await work(f);
    } catch (e) {
      showToast('err', { text: messageText(e) });
    } finally {
      f.busy.value = false;
    }
  }

  function importCode() {
    if (isBlank(form.value?.code.value)) return;
    return whileFormBusy(async (f) => {
      await commands.importConnectionCode(f.code.value);
      f.code.value = '';
      const s = await commands.getSettings();
      settings.value = s;
      f.apiBaseUrl.value = text(s?.api_base_url);
      f.workspaceId.value = text(s?.workspace_id);
      hasToken.value = (await commands.hasToken()) === true;
      showToast('ok', { key: 'connectionImported' });
    });
  }

  function clearToken() {
    return whileFormBusy(async () => {
      await commands.clearToken();
      hasToken.value = false;
      showToast('ok', { key: 'settingsSaved' });
    });
  }

  function saveSettings() {
    return whileFormBusy(async (f) => {
      await commands.saveSettings(
        settingsToSave({
          apiBaseUrl: f.apiBaseUrl.value,
          workspaceId: f.workspaceId.value,
          defaultProjectId: f.defaultProjectId.value,
          idleThreshold: f.idleThreshold.value,
          captureInterval: f.captureInterval.value,
          syncInterval: f.syncInterval.value,
        }),
      );
      const s = await commands.getSettings();
      settings.value = s;
      followAssignment(s);
      if (!isBlank(f.token.value)) {
        await commands.setToken(trimWhiteSpace(f.token.value));
        hasToken.value = true;
        f.token.value = '';
      }
      showToast('ok', { key: 'settingsSaved' });
    });
  }

  async function setAutostart(enabled) {
    const f = form.value;
    if (!f || f.autostartBusy.value) return;
    f.autostartBusy.value = true;
    try {
      const state = autostartState(await commands.setAutostart(enabled));
      f.autostart.value = state;
      if (settings.value) settings.value = { ...settings.value, autostart: state === 'on' };
      showToast('ok', { key: state === 'on' ? 'autostartEnabled' : 'autostartDisabled' });
    } catch (e) {
      const unsupported = messageText(e).includes('autostart.unsupported');
      showToast('err', { key: unsupported ? 'autostartUnsupported' : 'autostartError' });
      await readAutostart(commands, f);
    } finally {
      f.autostartBusy.value = false;
    }
  }

  return { form, open, close, chooseLanguage, importCode, clearToken, saveSettings, setAutostart };
}
