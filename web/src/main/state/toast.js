// The transient message at the bottom of the main window.
import { signal } from '@preact/signals';

const TOAST_MS = 3000;

export function createToast() {
  const toast = signal(null);

  /** Shows a transient message: { key } for a text of the tables, { text } for an error text. */
  function showToast(kind, message) {
    toast.value = { kind, ...message };
    // Each toast's own timer clears whatever toast shows when it fires.
    setTimeout(() => {
      toast.value = null;
    }, TOAST_MS);
  }

  return { toast, showToast };
}
