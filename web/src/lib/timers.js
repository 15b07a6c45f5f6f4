// A timer with at most one pending timeout that re-arms itself after its
// work has finished.

/**
 * delay() gives the next delay in milliseconds, or null for none; work() is
 * the async job of one firing. arm() replaces any pending timeout; a firing
 * whose timer was re-armed or cancelled meanwhile does not re-arm when its
 * work ends, so there is never more than one pending timeout.
 */
export function repeatingTimer(delay, work) {
  let handle = null;
  let generation = 0;

  function cancel() {
    if (handle !== null) clearTimeout(handle);
    handle = null;
    generation++;
  }

  function arm() {
    cancel();
    const ms = delay();
    if (ms == null) return;
    const mine = generation;
    handle = setTimeout(async () => {
      handle = null;
      try {
        await work();
      } finally {
        if (mine === generation) arm();
      }
    }, ms);
  }

  return { arm, cancel, pending: () => handle !== null };
}
