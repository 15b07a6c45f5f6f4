// The automatic retry of the workspace lists that failed to load.
import { listRetryDelay } from '../rules.js';

/**
 * `needed()` tells whether a list is missing, `mayRetry()` whether a retry
 * may run now (window shown, not offline), and `reload()` reloads what is
 * missing. The delay grows with each retry that ran.
 */
export function createListRetry({ needed, mayRetry, reload }) {
  let count = 0;
  let handle = null;
  let stopped = false;

  function cancel() {
    if (handle !== null) clearTimeout(handle);
    handle = null;
  }

  /** Arms the retry when a list is missing, or forgets it when none is. */
  function evaluate() {
    if (stopped) return;
    if (!needed()) {
      count = 0;
      cancel();
      return;
    }
    if (handle !== null) return;
    handle = setTimeout(fire, listRetryDelay(count));
  }

  async function fire() {
    handle = null;
    if (mayRetry() && needed()) {
      count++;
      await reload();
    }
    evaluate();
  }

  /** Retries at once, from the first delay again (sync came back). */
  async function retryNow() {
    if (!needed()) return;
    count = 0;
    cancel();
    await reload();
    evaluate();
  }

  function stop() {
    stopped = true;
    cancel();
  }

  return { evaluate, retryNow, stop, pending: () => handle !== null };
}
