// The main window's size as the task panel opens and closes: wider for the
// panel, back to the size it had before when it closes.
import { errorText } from '../../lib/text.js';
import { PANEL_MIN, PLAIN_MIN, closePanelSize, openPanelSize } from '../rules.js';

/** `win` is the main window's bridge (scale factor, inner size, size, minimum size). */
export function createWindowSizing({ win, log }) {
  let rememberedSize = null;
  let resizing = Promise.resolve();

  async function resize(open) {
    try {
      const scale = await win.scaleFactor();
      const inner = await win.innerSize();
      const current = { width: inner.width / scale, height: inner.height / scale };
      if (open) {
        const { target, remember } = openPanelSize(current);
        if (target) {
          rememberedSize = remember;
          await win.setSize(target);
        }
        await win.setMinSize(PANEL_MIN);
      } else {
        await win.setMinSize(PLAIN_MIN);
        const target = closePanelSize(current, rememberedSize);
        rememberedSize = null;
        if (target) await win.setSize(target);
      }
    } catch (e) {
      log('info', `window.resize skipped: ${errorText(e)}`);
    }
  }

  /** Sizes the window for the panel open or closed; resolves when done. */
  function fitPanel(open) {
    // One resize at a time, so that quick toggles end in the last one's size.
    resizing = resizing.then(() => resize(open));
    return resizing;
  }

  return { fitPanel };
}
