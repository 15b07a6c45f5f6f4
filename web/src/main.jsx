// The main window's page. For now a skeleton that shows the bridge at work:
// the agent's name and version from cmd_app_info, and how many status-change
// events arrived.
import { render } from 'preact';
import { signal } from '@preact/signals';
import { invoke, listen } from './bridge.js';
import './pages.css';

const appInfo = signal('…');
const statusEvents = signal(0);

function MainPage() {
  return (
    <main class="page">
      <h1>Fennowick</h1>
      <p id="app-info">{appInfo}</p>
      <p id="status-events">{statusEvents}</p>
    </main>
  );
}

render(<MainPage />, document.getElementById('app'));

invoke('cmd_app_info').then(
  (info) => (appInfo.value = `${info.name} ${info.version} (${info.platform})`),
  (e) => (appInfo.value = String(e)),
);
listen('tracker-status-changed', () => statusEvents.value++).catch(
  (e) => (appInfo.value = String(e)),
);
