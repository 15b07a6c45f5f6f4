// The tracker's status and today's total, each read on its own timer.
import { computed, signal } from '@preact/signals';
import { errorText } from '../../lib/text.js';
import { repeatingTimer } from '../../lib/timers.js';
import { hasSyncNotice, statusDelay, todayDelay } from '../rules.js';

/**
 * `hidden()` tells whether the window is hidden (the timers slow down or
 * stop); `onSyncRestored()` runs when the sync state comes back from one with
 * a notice to "synced" or "pending".
 */
export function createStatusPolling({ commands, log, hidden, onSyncRestored }) {
  const status = signal(null);
  const today = signal(null);
  const running = computed(() => status.value?.running === true);

  let todayFailures = 0;
  let todayLogged = false;

  function setStatus(next) {
    const before = status.value?.sync_state;
    // While stopped, an unchanged status redraws nothing (the poll runs every
    // 5 s for hours); while tracking each one moves the elapsed time on.
    if (next?.running !== true && JSON.stringify(next) === JSON.stringify(status.value)) return;
    status.value = next;
    const after = next?.sync_state;
    if (hasSyncNotice(before) && (after === 'synced' || after === 'pending')) onSyncRestored();
  }

  async function readStatus() {
    try {
      setStatus(await commands.status());
    } catch {
      // a failed poll leaves the status as it was
    }
  }

  async function refreshToday() {
    try {
      today.value = await commands.todayTrackedSeconds();
      todayFailures = 0;
      todayLogged = false;
    } catch (e) {
      if (!todayLogged) log('info', `today.refresh skipped: ${errorText(e)}`);
      todayLogged = true;
      todayFailures++;
    }
  }

  const statusTimer = repeatingTimer(
    () => statusDelay({ hidden: hidden(), running: running.value }),
    readStatus,
  );
  const todayTimer = repeatingTimer(
    () =>
      todayDelay({
        hidden: hidden(),
        running: running.value,
        syncState: status.value?.sync_state,
        failures: todayFailures,
      }),
    refreshToday,
  );

  function restartTimers() {
    statusTimer.arm();
    todayTimer.arm();
  }

  /** The window was hidden or shown: a shown one reads both at once. */
  function visibilityChanged() {
    if (!hidden()) {
      readStatus();
      refreshToday();
    }
    restartTimers();
  }

  function stop() {
    statusTimer.cancel();
    todayTimer.cancel();
  }

  return {
    status,
    today,
    running,
    setStatus,
    readStatus,
    refreshToday,
    restartTimers,
    visibilityChanged,
    stop,
  };
}
