// The update window's page: installs the failure handlers and mounts the
// offer view.
import { render } from 'preact';
import { log } from './lib/commands.js';
import { installErrorHandlers, mountPoint, showFatal } from './lib/boot.js';
import { errorText } from './lib/text.js';
import { UpdatePage } from './update/UpdatePage.jsx';
import { createUpdateStore } from './update/store.js';
import './pages.css';

installErrorHandlers();
const root = mountPoint('update', 'update.html');
try {
  render(<UpdatePage store={createUpdateStore()} />, root);
  log('info', 'boot: update window mounted');
} catch (e) {
  const why = errorText(e);
  log('error', `boot: update window mount failed: ${why}`);
  showFatal('The update window could not be mounted.', why);
}
