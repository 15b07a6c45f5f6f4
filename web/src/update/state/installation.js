// The offered release and its phases: available, downloading, starting the
// installer, or failed; installing moves it through them.
import { computed, signal } from '@preact/signals';
import { idleOffer, installErrorKey, offerFromCheck } from '../../lib/offer.js';
import { errorText } from '../../lib/text.js';

/** `fitHeight()` fits the window to a phase that shows more or less. */
export function createInstallation({ commands, log, fitHeight }) {
  const offer = signal(idleOffer());
  const busy = computed(
    () => offer.value.phase === 'downloading' || offer.value.phase === 'starting',
  );
  const installable = computed(() => offer.value.phase === 'available');

  /** Offers what an update check found (nothing, unless it can be installed). */
  function takeCheck(check) {
    offer.value = offerFromCheck(check);
  }

  async function install() {
    const current = offer.value;
    if (current.phase !== 'available' || !current.downloadUrl || !current.sha256) return;
    offer.value = { ...current, phase: 'downloading', errorKey: null };
    fitHeight();
    try {
      const path = await commands.downloadUpdate({
        url: current.downloadUrl,
        sha256: current.sha256,
        size: current.size ?? null,
      });
      offer.value = { ...offer.value, phase: 'starting' };
      await commands.installUpdate(path);
      // The agent ends itself shortly after starting the installer.
    } catch (e) {
      const why = errorText(e);
      offer.value = { ...offer.value, phase: 'failed', errorKey: installErrorKey(why) };
      log('error', `update.install: ${why}`);
      fitHeight();
    }
  }

  return { offer, busy, installable, takeCheck, install };
}
