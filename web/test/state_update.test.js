// The update window's store modules (the offer's phases, later and skip, the
// window's height, start-up and tear-down) one at a time, and the clean-up
// both pages' stores share, against the fake agent on the fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
// First: the bridge must find the fake agent's transport when it loads.
import { settle, startAgent } from './support/node_agent.js';
import { signal } from '@preact/signals';
import { createCleanups } from '../src/lib/page_state.js';
import { createDismissal } from '../src/update/state/dismissal.js';
import { createLifecycle } from '../src/update/state/lifecycle.js';
import { createInstallation } from '../src/update/state/installation.js';
import { createWindowHeight } from '../src/update/state/window_height.js';
import { offered } from './support/fixtures.js';

/** An installation module whose fits are counted. */
function countedInstallation(env) {
  const fits = { count: 0 };
  const installation = createInstallation({ ...env, fitHeight: () => fits.count++ });
  return { installation, fits };
}

test('install runs once through downloading and starting, and only from an offer', async () => {
  const env = startAgent({ hold: ['cmd_download_update'] });
  const { installation, fits } = countedInstallation(env);
  await installation.install(); // nothing offered yet
  installation.takeCheck({ ...offered(), downloadUrl: '' }); // nothing to download: no offer
  assert.equal(installation.offer.value.phase, 'hidden');
  await installation.install();
  assert.equal(env.calls('cmd_download_update').length, 0);

  installation.takeCheck(offered());
  assert.deepEqual([installation.installable.value, installation.busy.value], [true, false]);
  const installing = installation.install();
  const again = installation.install(); // a second press while the download runs
  await settle();
  assert.equal(env.calls('cmd_download_update').length, 1);
  await again;
  assert.deepEqual(
    [
      installation.offer.value.phase,
      installation.busy.value,
      installation.installable.value,
      fits.count,
    ],
    ['downloading', true, false, 1],
  );
  await env.release('cmd_download_update');
  await installing;
  assert.equal(installation.offer.value.phase, 'starting');
  assert.equal(installation.busy.value, true);
  assert.deepEqual(env.calls('cmd_install_update')[0].args, { path: env.agent.downloadPath });
  assert.equal(fits.count, 1, 'starting shows what downloading showed');
});

test('a failed download or install names its alert, fits the window and may be tried again', async () => {
  const cases = [
    [{ cmd_download_update: 'download.digest: sha-256 differs' }, 'updateErrorDigest'],
    [{ cmd_download_update: 'download.size' }, 'updateError'],
    [{ cmd_install_update: 'install.launch' }, 'updateError'],
  ];
  for (const [fail, errorKey] of cases) {
    const env = startAgent({ fail });
    const { installation, fits } = countedInstallation(env);
    installation.takeCheck(offered());
    await installation.install();
    const why = Object.values(fail)[0];
    assert.deepEqual(
      [installation.offer.value.phase, installation.offer.value.errorKey],
      ['failed', errorKey],
    );
    assert.equal(fits.count, 2, why);
    assert.ok(env.logs().includes(`error update.install: ${why}`), why);
    // A failed offer is not installed again; a fresh one is, without the alert.
    await installation.install();
    assert.equal(env.calls('cmd_download_update').length, 1, why);
    installation.takeCheck(offered({ newVersion: '0.2.1' }));
    assert.deepEqual(
      [installation.offer.value.phase, installation.offer.value.errorKey],
      ['available', null],
    );
  }
});

test('skip names the offered version, dismisses when it fails, and needs a version', async () => {
  const env = startAgent({ fail: { cmd_skip_update: 'renaming to settings.json' } });
  const offer = signal(offered({ newVersion: null }));
  const dismissal = createDismissal({ ...env, offer });
  await dismissal.skip();
  assert.equal(env.calls('cmd_skip_update').length + env.calls('cmd_dismiss_update').length, 0);

  offer.value = offered();
  await dismissal.skip();
  assert.deepEqual(env.calls('cmd_skip_update')[0].args, { version: '0.2.0' });
  assert.equal(env.calls('cmd_dismiss_update').length, 1);
  env.agent.fail = { cmd_dismiss_update: 'window update is gone' };
  await dismissal.later();
  assert.deepEqual(env.logs(), [
    'info update.skip: renaming to settings.json',
    'info update.dismiss: window update is gone',
  ]);
});

/** A document and window as the height module reads them: shown or hidden, the content's height. */
function fakePage({ hidden = false, content = 300 } = {}) {
  const page = {
    doc: { body: { scrollHeight: content }, documentElement: { clientWidth: 0 } },
    view: { innerWidth: 520, innerHeight: 260 },
    show(shown) {
      page.doc.visibilityState = shown ? 'visible' : 'hidden';
      page.doc.documentElement.clientWidth = shown ? 520 : 0;
    },
  };
  page.show(!hidden);
  return page;
}

const sizes = (env) => env.calls('fw:window.set_size').map((c) => c.args);

test('a fit settles once its redraw is reported, and a hidden page measures when shown', async () => {
  const env = startAgent();
  const page = fakePage();
  const height = createWindowHeight({ ...env, ...page });
  const settled = [];
  height.fitHeight().then(() => settled.push(1));
  height.fitHeight().then(() => settled.push(2));
  assert.equal(height.fitRequest.value, 2);
  await settle();
  assert.deepEqual([sizes(env), settled], [[], []]);
  height.rendered(1); // the redraw of the first fit only
  await settle();
  assert.deepEqual([sizes(env), settled], [[{ width: 520, height: 300 }], [1]]);
  page.doc.body.scrollHeight = 900;
  height.rendered(2);
  await settle();
  assert.deepEqual(sizes(env).at(-1), { width: 520, height: 640 });
  assert.deepEqual(settled, [1, 2]);

  // Hidden, the redrawn fit waits, whatever else happens, until the page is shown.
  page.show(false);
  page.doc.body.scrollHeight = 100;
  height.fitHeight().then(() => settled.push(3));
  height.rendered(3);
  height.contentResized();
  height.visibilityChanged();
  await settle();
  assert.deepEqual([sizes(env).length, settled], [2, [1, 2]]);
  page.show(true);
  height.visibilityChanged();
  await settle();
  assert.deepEqual([sizes(env).at(-1), settled], [{ width: 520, height: 260 }, [1, 2, 3]]);
});

test('the window follows its content until the user resizes it', async () => {
  const env = startAgent();
  const page = fakePage();
  const height = createWindowHeight({ ...env, ...page });
  height.contentResized(); // nothing asked yet: the page leaves the window alone
  height.fitHeight();
  height.rendered(1);
  await settle();
  page.doc.body.scrollHeight = 500; // a larger font, in the viewport last seen
  height.contentResized();
  await settle();
  assert.deepEqual(sizes(env), [
    { width: 520, height: 300 },
    { width: 520, height: 500 },
  ]);
  page.view.innerHeight = 500; // the window took the size asked for
  page.doc.body.scrollHeight = 520;
  height.contentResized();
  await settle();
  assert.deepEqual(sizes(env).at(-1), { width: 520, height: 520 });
  page.view.innerWidth = 400; // the user made it narrower
  page.doc.body.scrollHeight = 600;
  height.contentResized();
  await settle();
  assert.equal(sizes(env).length, 3);
});

test('cleanups undo in order, and undo at once what comes back after the end', () => {
  const cleanups = createCleanups();
  const target = new EventTarget();
  const seen = [];
  cleanups.on(target, 'ping', () => seen.push('ping'));
  cleanups.add(() => seen.push('first undo'));
  target.dispatchEvent(new Event('ping'));
  assert.equal(cleanups.ended(), false);
  cleanups.end();
  target.dispatchEvent(new Event('ping'));
  assert.deepEqual(seen, ['ping', 'first undo']);
  assert.equal(cleanups.ended(), true);
  cleanups.add(() => seen.push('late undo'));
  assert.deepEqual(seen, ['ping', 'first undo', 'late undo']);
  cleanups.end(); // nothing is undone twice
  assert.deepEqual(seen, ['ping', 'first undo', 'late undo']);
});

test('a page gone before its offer event is registered stops listening once it is', async () => {
  const env = startAgent({ hold: ['fw:event.listen'], pending: offered() });
  const doc = Object.assign(new EventTarget(), { body: {} });
  const height = { fitHeight: async () => {}, visibilityChanged() {}, contentResized() {} };
  const page = { loading: signal(true), language: signal('fr') };
  const { installation } = countedInstallation(env);
  const dismissal = createDismissal({ ...env, offer: installation.offer });
  const lifecycle = createLifecycle({ ...env, doc, page, installation, dismissal, height });
  lifecycle.mount();
  await settle();
  doc.dispatchEvent(Object.assign(new Event('keydown'), { key: 'Escape' }));
  await settle();
  assert.equal(env.calls('cmd_dismiss_update').length, 1);
  lifecycle.dispose();
  doc.dispatchEvent(Object.assign(new Event('keydown'), { key: 'Escape' }));
  assert.deepEqual(env.agent.listeners, []);
  await env.release('fw:event.listen');
  assert.deepEqual(env.calls('fw:event.unlisten').length, 1);
  assert.deepEqual(env.agent.listeners, []);
  assert.equal(env.calls('cmd_dismiss_update').length, 1, 'the keys went with the page');
  // The reads it had started still end: the offer is the pending one.
  assert.equal(installation.offer.value.newVersion, '0.2.0');
  assert.equal(page.loading.value, false);
});
