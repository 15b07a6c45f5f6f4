// The main window's page: installs the failure handlers, mounts the
// interface and watches that it rendered.
import { render } from 'preact';
import { log } from './lib/commands.js';
import { fatalShown, installErrorHandlers, mountPoint, showFatal } from './lib/boot.js';
import { errorText } from './lib/text.js';
import { App } from './main/App.jsx';
import { createMainStore } from './main/store.js';
import './pages.css';

const WATCHDOG_MS = 4000;

installErrorHandlers();
const root = mountPoint('app', 'index.html');
try {
  render(<App store={createMainStore()} />, root);
  log('info', 'boot: ui mounted');
  setTimeout(() => {
    if (root.hasChildNodes() || fatalShown()) return;
    const what = `root #app still empty after ${WATCHDOG_MS}ms`;
    log('error', `boot.watchdog: ${what}`);
    showFatal(
      'The interface mounted without rendering anything.',
      `${what}\n\nThis usually means the frontend bundle was built for the wrong target (server instead of browser). Rebuild the agent frontend and reinstall.`,
    );
  }, WATCHDOG_MS);
} catch (e) {
  const why = errorText(e);
  log('error', `boot: mount failed: ${why}`);
  showFatal('The interface could not be mounted.', why);
}
