// The update page's start-up and tear-down: the offer event, the language
// and the pending offer read, then the listeners and the content's watch,
// all ended again on dispose.
import { normaliseLanguage } from '../../lib/i18n.js';
import { createCleanups } from '../../lib/page_state.js';
import { errorText } from '../../lib/text.js';
import { createKeyHandler } from './keyboard.js';

/**
 * `page` holds the page's own signals (loading, language); `doc`, `listen`
 * and `Observer` are the document, the bridge's event listener and the
 * ResizeObserver (none where the page has none); the rest are the store's
 * modules.
 */
export function createLifecycle(deps) {
  const { commands, log, doc, listen, Observer, page, installation, dismissal, height } = deps;
  const cleanups = createCleanups();

  function watchContent() {
    if (!Observer) return;
    const observer = new Observer(height.contentResized);
    observer.observe(doc.body);
    cleanups.add(() => observer.disconnect());
  }

  /** The offer event, then the language and the pending offer; the view loads meanwhile. */
  async function start() {
    try {
      const stop = await listen('update-offer', (event) => {
        installation.takeCheck(event.payload);
        page.loading.value = false;
        height.fitHeight();
      });
      cleanups.add(() => stop().catch(() => {}));
    } catch {
      // The offer still arrives through the pending read below.
    }
    try {
      const settings = await commands.getSettings();
      page.language.value = normaliseLanguage(settings?.language);
    } catch (e) {
      log('info', `update.window language: ${errorText(e)}`);
    }
    try {
      const pending = await commands.pendingUpdate();
      if (pending !== null) installation.takeCheck(pending);
    } catch (e) {
      // An offer the event brought while the read was out stays: the read
      // failing says nothing about it.
      log('info', `update.window pending: ${errorText(e)}`);
    }
    page.loading.value = false;
    await height.fitHeight();
  }

  /** Mounts the page: the keys, the visibility and the content watched, then the start-up. */
  function mount() {
    cleanups.on(doc, 'keydown', createKeyHandler({ installation, dismissal }));
    cleanups.on(doc, 'visibilitychange', height.visibilityChanged);
    watchContent();
    start();
  }

  /** Tears the page down: the listeners, the content's watch and the event registration end. */
  function dispose() {
    cleanups.end();
  }

  return { mount, dispose };
}
