// The main page's start-up and tear-down: the three start-up reads, then the
// loads, timers and listeners, all ended again on dispose.
import { normaliseLanguage } from '../../lib/i18n.js';
import { createCleanups } from '../../lib/page_state.js';
import { errorText } from '../../lib/text.js';
import { createKeyHandler } from './keyboard.js';

/**
 * `page` holds the page's own signals (settings, has token, language, boot
 * error, ready); `doc`, `view` and `listen` are the document, the window and
 * the bridge's event listener; the rest are the store's modules.
 */
export function createLifecycle(deps) {
  const { commands, log, doc, view, listen, page, polling, assignment, panel, menu, updateOffer } =
    deps;
  const cleanups = createCleanups();
  const { on } = cleanups;

  /** The three start-up reads; false (after showing why) when one failed. */
  async function readStartup() {
    try {
      const s = await commands.getSettings();
      page.settings.value = s;
      page.language.value = normaliseLanguage(s?.language);
      page.hasToken.value = (await commands.hasToken()) === true;
      polling.setStatus(await commands.status());
      return true;
    } catch (e) {
      const why = errorText(e);
      page.bootError.value = why;
      log('error', `app.onMount: ${why}`);
      return false;
    }
  }

  function listenForStatusChanges() {
    listen('tracker-status-changed', async () => {
      await polling.readStatus();
      polling.restartTimers();
    }).then(
      (stop) => cleanups.add(() => stop().catch(() => {})),
      // Without the event the timers still bring every change, a little later.
      () => {},
    );
  }

  /** Boots the page: the three reads, then the loads, timers and listeners. */
  async function boot() {
    on(doc, 'keydown', createKeyHandler({ menu }));
    if (!(await readStartup()) || cleanups.ended()) return;
    assignment.selectDefaults(page.settings.value);
    page.ready.value = true;
    panel.restoreOpenState();
    polling.refreshToday();
    polling.restartTimers();
    on(doc, 'visibilitychange', polling.visibilityChanged);
    on(view, 'focus', () => updateOffer.offer());
    listenForStatusChanges();
    updateOffer.checkForUpdate();
  }

  /** Tears the page down: timers, listeners and the event registration end. */
  function dispose(stopModules) {
    stopModules();
    cleanups.end();
  }

  return { boot, dispose };
}
