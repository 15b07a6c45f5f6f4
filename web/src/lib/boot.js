// Start-up failure handling shared by both pages: the two window handlers
// and the fatal overlay. The overlay is English only and built from text
// nodes, so no error text can add markup to it.
import { log } from './commands.js';
import { errorText } from './text.js';

const OVERLAY_ID = 'boot-fatal';
let overlayShown = false;

/** True once the fatal overlay has been shown. */
export function fatalShown() {
  return overlayShown;
}

/** Covers the window with the start-up failure report; only the first call shows it. */
export function showFatal(summary, detail) {
  if (overlayShown) return;
  overlayShown = true;
  const box = document.createElement('div');
  box.id = OVERLAY_ID;
  box.setAttribute('role', 'alert');
  const add = (tag, text, className) => {
    const el = document.createElement(tag);
    el.textContent = text;
    if (className) el.className = className;
    box.appendChild(el);
  };
  add('h1', 'Fennowick Desktop — interface failed to start');
  add('p', summary, 'boot-fatal-summary');
  add('pre', detail, 'boot-fatal-detail');
  add(
    'p',
    'The tracker itself keeps running in the system tray. This report was also written to logs\\frontend.log next to startup.log in the Fennowick data folder.',
    'boot-fatal-footer',
  );
  document.body.appendChild(box);
}

/** Reports uncaught errors and unhandled rejections in the log and the overlay. */
export function installErrorHandlers() {
  window.addEventListener('error', (event) => {
    const text = event.error != null ? errorText(event.error) : String(event.message);
    log('error', `window.onerror: ${text}`);
    showFatal('An unhandled error stopped the interface.', text);
  });
  window.addEventListener('unhandledrejection', (event) => {
    const text = errorText(event.reason);
    log('error', `unhandledrejection: ${text}`);
    showFatal('A background request failed and was never handled.', text);
  });
}

/**
 * The mount element of a page, or, when the page shipped without it, the
 * log line and the overlay, and an error that stops the page's script.
 */
export function mountPoint(id, page) {
  const root = document.getElementById(id);
  if (root) return root;
  log('error', `boot: missing #${id} root in ${page}`);
  showFatal('The page shipped without its mount point.', `${page} has no element with id="${id}".`);
  throw new Error(`missing #${id} root`);
}
