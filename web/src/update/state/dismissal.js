// The answers that close the offer without installing it: later (the agent
// hides the window and offers the release again) and skip (the agent offers
// this version no more).
import { errorText } from '../../lib/text.js';

/** `offer` is the offered release, whose version a skip names. */
export function createDismissal({ commands, log, offer }) {
  async function later() {
    try {
      await commands.dismissUpdate();
    } catch (e) {
      log('info', `update.dismiss: ${errorText(e)}`);
    }
  }

  /** Skips the offered version; when the agent cannot keep that, the window still closes. */
  async function skip() {
    const version = offer.value.newVersion;
    if (!version) return;
    try {
      await commands.skipUpdate(version);
    } catch (e) {
      log('info', `update.skip: ${errorText(e)}`);
      await later();
    }
  }

  return { later, skip };
}
