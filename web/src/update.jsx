// The update window's page. For now a skeleton that shows the bridge at
// work: the pending offer from cmd_pending_update, replaced by each
// "update-offer" event.
import { render } from 'preact';
import { signal } from '@preact/signals';
import { invoke, listen } from './bridge.js';
import './pages.css';

const offer = signal('…');

function describe(check) {
  return check ? `${check.status} ${check.newVersion ?? ''}`.trim() : 'none';
}

function UpdatePage() {
  return (
    <main class="page">
      <h1>Fennowick</h1>
      <p id="offer">{offer}</p>
    </main>
  );
}

render(<UpdatePage />, document.getElementById('update'));

listen('update-offer', (e) => (offer.value = describe(e.payload))).catch(
  (e) => (offer.value = String(e)),
);
invoke('cmd_pending_update').then(
  (check) => (offer.value = describe(check)),
  (e) => (offer.value = String(e)),
);
