// End to end: the agent's real core, dispatcher, tracker and Linux desktop
// layer behind the page host (e2e-host), its real pages in headless Chromium
// driven by their own controls, windows of a desktop player on the display,
// and the fake service, checked through its control routes. Run by ctest
// inside scripts/with-desktop.sh (a display, a D-Bus session and a keyring of
// its own); FW_BINARY_DIR names the build.
//
// Two agent starts share one home: the first pairs, tracks, syncs through an
// outage and has a segment refused; the second (a new launch, which releases
// the refused segment) takes an update and ends once its installer runs.
// Time runs on the real clock: nothing here asserts a duration, every wait is
// for a final state and bounded.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launch } from '../test/support/pages.js';
import {
  Desk,
  Relay,
  openWindow,
  rejectedCalls,
  runLog,
  startAgent,
  startFakeService,
  startReleaseServer,
  until,
  violations,
} from './support/rig.js';

const WEBSITE = '11111111-1111-4111-8111-111111111111';
const INTERNAL = '22222222-2222-4222-8222-222222222222';
const LANDING_PAGE = '44444444-4444-4444-8444-444444444444';
const SCREENSHOTS_EVERY_MINUTE = {
  enabled: true,
  intervalSeconds: 60,
  jpegQuality: 70,
  captureAllMonitors: false,
  onlyWhileTimerRunning: true,
  blur: false,
  excludedApps: [],
  notificationEnabled: true,
};

const scratch = path.join(process.env.HOME ?? '/tmp', 'e2e');
// The log and the pictures of a failure outlive the throw-away home.
const output = process.env.FW_E2E_OUTPUT ?? scratch;
const log = runLog(output);
let fake;
let relay;
let desk;
let browser;
let agent;
let pages = [];
const windows = {};

before(async () => {
  fake = await startFakeService(log);
  relay = new Relay(Number(new URL(fake.base).port));
  await relay.online();
  desk = new Desk(log);
  windows.editor = await desk.window('Editor', 'main.cpp - Editor');
  windows.browser = await desk.window('Browser', 'Release notes - Browser');
  await desk.activate(windows.editor);
  browser = await launch();
});

after(async () => {
  for (const p of pages)
    await p
      .context()
      .close()
      .catch(() => {});
  await browser?.close();
  await agent?.stop();
  await desk?.stop();
  await relay?.offline().catch(() => {});
  await fake?.stop();
  console.log(`run log: ${log.file}`);
});

/** Starts the agent and opens its two windows' pages. */
async function startWithPages(env = {}) {
  agent = await startAgent(env, log);
  const context = await browser.newContext({
    locale: 'en-GB',
    viewport: { width: 380, height: 640 },
  });
  const main = await openWindow(context, agent.origin, 'main', 'index.html');
  const update = await openWindow(context, agent.origin, 'update', 'update.html');
  pages = [main, update];
  return { main, update };
}

/** Runs a flow; on failure keeps a picture and the markup of each page. */
async function flow(name, body) {
  try {
    await body();
  } catch (e) {
    for (const [i, p] of pages.entries()) {
      await p.screenshot({ path: path.join(output, `${name}-${i}.png`) }).catch(() => {});
      writeFileSync(path.join(output, `${name}-${i}.html`), await p.content().catch(() => ''));
    }
    // The next flow starts its own agent.
    await agent?.stop();
    throw e;
  }
}

/** Ends with no script error and nothing the pages' policy had to block. */
async function assertCleanPages() {
  for (const p of pages) {
    log.write(`${p.url()}: rejected calls: ${JSON.stringify(await rejectedCalls(p))}\n`);
    assert.deepEqual(p.problems, [], `${p.url()}: script errors`);
    assert.deepEqual(await violations(p), [], `${p.url()}: policy violations`);
  }
}

/** The selector of the tracker's form under that field name. */
const choice = (page, name) =>
  page
    .locator('label.field')
    .filter({ has: page.locator('.field-label', { hasText: new RegExp(`^${name}$`) }) })
    .locator('select');
const statusWord = (page) => page.locator('.status-card .status-word');
const windowTitle = (page) => page.locator('.status-card .window-title');

/**
 * Brings a window to the front and works in it (a key now and then) for a
 * while longer than the shortest segment the agent keeps (5 s), so that the
 * next change closes a segment of this window.
 */
async function switchTo(page, id, title) {
  await desk.activate(id);
  // The page shows the window the agent sampled last.
  await until(
    `the agent sees "${title}"`,
    async () => (await windowTitle(page).textContent()) === title,
  );
  for (let i = 0; i < 3; ++i) {
    await new Promise((r) => setTimeout(r, 2000));
    await desk.send('key');
  }
}

async function entries(projectId) {
  return (await fake.get('time-entries')).filter((e) => !projectId || e.projectId === projectId);
}

test('pair, track windows, sync through an outage, and keep a refused segment aside', () =>
  flow('tracking', async () => {
    const { main } = await startWithPages();
    await main.locator('.setup-card').waitFor();

    // Pairing: the connection code the service gave, pasted into the settings.
    // The service is reached through the relay, so that it can be cut off.
    const code = JSON.parse(fake.code);
    code.apiBaseUrl = `http://127.0.0.1:${relay.port}/api`;
    await main.locator('nav.tabs button').nth(1).click();
    await main.locator('button.language[lang="en"]').click();
    await main.getByLabel('Connection code', { exact: true }).fill(JSON.stringify(code));
    await main.getByRole('button', { name: 'Import connection code' }).click();
    await main.getByText('Agent connection imported').waitFor();
    await main.getByLabel('Capture interval (seconds)', { exact: true }).fill('2');
    await main.getByLabel('Sync interval (seconds)', { exact: true }).fill('10');
    await main.getByRole('button', { name: 'Save settings' }).click();
    await main.getByRole('button', { name: 'Save settings' }).waitFor();
    await fake.post('screenshot-config', JSON.stringify(SCREENSHOTS_EVERY_MINUTE));

    // A project and a task, then the start.
    await main.getByRole('button', { name: 'Tracker' }).click();
    await choice(main, 'Project').selectOption({ label: 'Website' });
    await choice(main, 'Task').selectOption({ label: 'Landing page' });
    await main.getByRole('button', { name: 'Start tracking' }).click();
    await until('tracking', async () => (await statusWord(main).textContent()) === 'Tracking');
    const started = Date.now();

    // Work in two windows; each change closes a segment.
    await switchTo(main, windows.editor, 'main.cpp - Editor');
    await switchTo(main, windows.browser, 'Release notes - Browser');
    await switchTo(main, windows.editor, 'main.cpp - Editor');
    await until(
      'the first time entries on the service',
      async () => (await entries(WEBSITE)).length >= 2,
    );

    // The service goes out of reach: segments wait in the spool, the page says so.
    await relay.offline();
    const before = (await entries()).length;
    await switchTo(main, windows.browser, 'Release notes - Browser');
    await switchTo(main, windows.editor, 'main.cpp - Editor');
    await until(
      'the page showing a failed sync',
      async () =>
        (await main
          .locator('.status-card .badge.sync-retrying, .status-card .badge.sync-offline')
          .count()) > 0,
    );
    assert.equal(
      (await entries()).length,
      before,
      'nothing reached the service while it was cut off',
    );

    // Back: the queue drains.
    await relay.online();
    await until('the queue drained', async () => (await entries()).length >= before + 2);
    await until(
      'the page showing the sync done',
      async () => (await main.locator('.status-card .badge.sync-synced').count()) > 0,
    );

    // A screenshot once the minute has passed, then the stop.
    await until(
      'a screenshot on the service',
      async () => (await fake.get('screenshots')).length >= 1,
    );
    assert.ok(Date.now() - started >= 55000, 'the screenshot came after its interval');
    await main.getByRole('button', { name: 'Stop tracking' }).click();
    await until('stopped', async () => (await statusWord(main).textContent()) === 'Stopped');

    const all = await entries();
    assert.ok(all.length >= 5, `time entries: ${all.length}`);
    for (const e of all) {
      assert.equal(e.projectId, WEBSITE);
      assert.equal(e.taskId, LANDING_PAGE);
      assert.ok(
        Date.parse(e.endTime) > Date.parse(e.startTime),
        `an entry without duration: ${JSON.stringify(e)}`,
      );
    }
    assert.equal(
      new Set(all.map((e) => e.sourceRef)).size,
      all.length,
      'every segment arrived once',
    );
    const usage = JSON.stringify(await fake.get('app-usage'));
    assert.match(usage, /main\.cpp - Editor/);
    assert.match(usage, /Release notes - Browser/);
    const shots = await fake.get('screenshots');
    log.write(`screenshots: ${JSON.stringify(shots).slice(0, 2000)}\n`);

    // A project the service refuses: its segment is set aside and shown.
    await choice(main, 'Project').selectOption({ label: 'Internal' });
    await main.getByRole('button', { name: 'Start tracking' }).click();
    await until(
      'tracking again',
      async () => (await statusWord(main).textContent()) === 'Tracking',
    );
    await fake.post(`projects/${INTERNAL}/archived`, 'true');
    await switchTo(main, windows.browser, 'Release notes - Browser');
    await switchTo(main, windows.editor, 'main.cpp - Editor');
    const refused = main.locator('.status-card .error-line', {
      hasText: 'set aside after a server refusal',
    });
    await refused.waitFor();
    await main.getByRole('button', { name: 'Stop tracking' }).click();
    await until('stopped again', async () => (await statusWord(main).textContent()) === 'Stopped');
    assert.equal((await entries(INTERNAL)).length, 0, 'the refused segment was not taken');
    await fake.post(`projects/${INTERNAL}/archived`, 'false');

    await assertCleanPages();
    // Quit from the tray, as a user ends the agent.
    await agent.tray('quit');
    assert.deepEqual(await agent.exited, { code: 0, signal: null });
  }));

test('a new launch releases the refused segment; an update is installed and the agent exits', () =>
  flow('update', async () => {
    const record = path.join(scratch, 'installer-arguments');
    const release = await startReleaseServer(path.join(scratch, 'release'), {
      version: '99.0.0',
      record,
    });
    try {
      const { main, update } = await startWithPages({
        FENNOWICK_DESKTOP_UPDATE_MANIFEST_URL: release.manifestUrl,
      });
      // The launch put the refused segment back in the queue: a sync takes it.
      await main.locator('.status-card').waitFor();
      await choice(main, 'Project').selectOption({ label: 'Website' });
      await main.getByRole('button', { name: 'Start tracking' }).click();
      await until('tracking', async () => (await statusWord(main).textContent()) === 'Tracking');
      await until(
        'the released segment on the service',
        async () => (await entries(INTERNAL)).length >= 1,
      );
      await switchTo(main, windows.browser, 'Release notes - Browser');

      // The offer reached the update window, which the agent showed.
      await update.getByRole('button', { name: 'Install now' }).waitFor();
      assert.equal((await agent.state()).windows.update.visible, true);
      const known = new Set((await entries()).map((e) => e.sourceRef));
      await update.getByRole('button', { name: 'Install now' }).click();

      // The installer runs in its update mode, and the agent ends on its own.
      assert.deepEqual(await agent.exited, { code: 0, signal: null });
      // Once the agent has gone, the pages' calls and polls find nobody: what
      // counts is what they met before.
      const before = pages.map((p) => [...p.problems]);
      await until('the installer ran', () => existsSync(record));
      assert.deepEqual(readFileSync(record, 'utf8').trim().split('\n'), ['/P', '/UPDATE', '/R']);
      assert.ok(release.requests.includes('GET /downloads/fennowick-setup.exe'));
      // The last segment, written by the stop before the exit, is on the service.
      const last = (await entries(WEBSITE)).filter((e) => !known.has(e.sourceRef));
      assert.ok(last.length >= 1, 'the segment open at the install reached the service');
      assert.deepEqual(before, [[], []], 'script errors or failed loads');
    } finally {
      await release.close();
    }
  }));
