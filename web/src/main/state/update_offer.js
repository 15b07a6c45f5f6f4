// The offer of an update: asked once at start-up, shown in the update window
// until the agent says it was shown (a refusal is asked again on focus).
import { errorText } from '../../lib/text.js';
import { isOfferable } from '../../lib/offer.js';

export function createUpdateOffer({ commands, log }) {
  let check = null;
  let pending = false;
  let offering = false;

  /** Asks the agent to show the pending offer, one call at a time. */
  async function offer() {
    if (!pending || offering) return;
    offering = true;
    try {
      if ((await commands.showUpdateWindow(check)) === true) pending = false;
    } catch (e) {
      log('info', `update.offer failed: ${errorText(e)}`);
    } finally {
      offering = false;
    }
  }

  /** Asks for an update and offers it when there is one. */
  function checkForUpdate() {
    return commands.checkUpdate().then(
      (reply) => {
        check = reply;
        pending = isOfferable(reply);
        return offer();
      },
      (e) => log('info', `update.check failed: ${errorText(e)}`),
    );
  }

  return { offer, checkForUpdate };
}
