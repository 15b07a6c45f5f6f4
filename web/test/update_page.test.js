// The update window's page in headless Chromium: start-up, the offer's
// phases, later and skip, the size chip, the notes and the window's height.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { offered } from './support/fixtures.js';

const browser = useBrowser();

async function update(agent, options) {
  return openPage(browser(), 'update.html', {
    agent: { settings: { language: 'en' }, ...agent },
    ...options,
  });
}

const lastSize = async (h) => (await h.calls('fw:window.set_size')).at(-1)?.args;
const buttons = (h) => h.page.locator('.update-actions .button');

test('without an offer the page says it is up to date; Close and Escape dismiss', async () => {
  const h = await update({});
  assert.equal(await h.text('#update-heading'), 'Fennowick is up to date.');
  assert.equal(await h.page.getAttribute('.update-dialog', 'aria-busy'), 'false');
  assert.ok((await h.logs()).includes('info boot: update window mounted'));
  assert.deepEqual(await lastSize(h), { width: 520, height: 260 });
  await h.click('.update-actions .button');
  await h.press('Escape');
  assert.equal(await h.count('cmd_dismiss_update'), 2);
  assert.deepEqual(await h.faults(), []);
  await h.close();
});

test('start-up reads the language and the pending offer; failures fall back', async () => {
  const h = await update({ pending: offered(), settings: { language: 'FR-fr' } });
  assert.equal(await h.text('#update-heading'), 'Nouvelle version disponible');
  assert.equal(
    await h.text('.notes-text'),
    'Démarrage plus rapide.\nLe panneau des tâches se souvient s’il était ouvert.\nCorrections de la synchronisation hors ligne.',
  );
  await h.close();

  const f = await update({
    fail: {
      cmd_get_settings: 'parsing settings.json',
      cmd_pending_update: 'Command cmd_pending_update not found',
    },
  });
  assert.equal(await f.text('#update-heading'), 'Fennowick est à jour.');
  const logs = await f.logs();
  assert.ok(logs.includes('info update.window language: parsing settings.json'));
  assert.ok(logs.includes('info update.window pending: Command cmd_pending_update not found'));
  await f.close();

  // The page waits, loading, until its reads are answered.
  const w = await update({ hold: ['cmd_pending_update'] });
  assert.equal(await w.text('.update-checking'), 'Checking for updates…');
  assert.equal(await w.page.getAttribute('.update-dialog', 'aria-busy'), 'true');
  await w.release('cmd_pending_update');
  assert.equal(await w.text('#update-heading'), 'Fennowick is up to date.');
  await w.close();
});

test('an offer sent while the pending read is out stays when that read fails', async () => {
  const h = await update({
    hold: ['cmd_pending_update'],
    fail: { cmd_pending_update: 'Command cmd_pending_update not found' },
  });
  assert.equal(await h.emit('update-offer', offered()), true);
  assert.equal(await h.text('#update-heading'), 'Update available');
  await h.release('cmd_pending_update');
  assert.ok(
    (await h.logs()).includes('info update.window pending: Command cmd_pending_update not found'),
  );
  assert.equal(await h.text('#update-heading'), 'Update available');
  assert.equal(await h.text('.new-version'), '0.2.0');
  await h.close();
});

test('an offer event shows the release; install downloads, then starts the installer', async () => {
  const h = await update({ hold: ['cmd_download_update', 'cmd_install_update'] });
  assert.equal(await h.emit('update-offer', offered()), true);
  assert.equal(await h.text('#update-heading'), 'Update available');
  assert.equal(await h.text('.versions'), '0.1.12 → 0.2.0 24.3 Mo');
  assert.equal(
    await h.text('.keeps-data'),
    '✓ Your pairing, your settings and your data stay as they are.',
  );
  assert.deepEqual(await h.texts('.update-actions .button'), [
    'Install now',
    'Remind me later',
    'Skip this version',
  ]);
  await h.clearCalls();
  await buttons(h).nth(0).click();
  await h.settle();
  assert.deepEqual(
    (await h.calls('cmd_download_update')).map((c) => c.args),
    [
      {
        url: 'https://downloads.fennowick.test/fennowick-setup-0.2.0.exe',
        sha256: 'ab'.repeat(32),
        size: 25480396,
      },
    ],
  );
  assert.equal(await h.text('.progress p'), 'Downloading…');
  for (let i = 0; i < 3; i++) assert.equal(await buttons(h).nth(i).isDisabled(), true);
  await h.press('Escape'); // ignored while downloading
  assert.equal(await h.count('cmd_dismiss_update'), 0);
  await h.release('cmd_download_update');
  assert.equal(
    await h.text('.progress p'),
    'Installing… Fennowick will close and reopen by itself.',
  );
  assert.deepEqual(
    (await h.calls('cmd_install_update')).map((c) => c.args),
    [
      {
        path: '/home/user/.local/share/Fennowick/desktop-agent/data/updates/fennowick-setup-0123456789abcdef.exe',
      },
    ],
  );
  await h.press('Escape'); // while starting it hides the window
  assert.equal(await h.count('cmd_dismiss_update'), 1);
  await h.release('cmd_install_update');
  await h.close();
});

test('failures: a digest mismatch has its own text, every other failure the general one', async () => {
  const cases = [
    [
      { cmd_download_update: 'download.digest' },
      'The downloaded file does not match what was announced. Installation cancelled.',
    ],
    [
      { cmd_download_update: 'download.size' },
      'The update did not go through. Fennowick keeps working normally.',
    ],
    [
      { cmd_install_update: 'install.launch' },
      'The update did not go through. Fennowick keeps working normally.',
    ],
  ];
  for (const [fail, alert] of cases) {
    const h = await update({ pending: offered(), fail });
    await buttons(h).nth(0).click();
    await h.settle();
    assert.equal(await h.text('.alert'), alert);
    assert.equal(await buttons(h).nth(0).isDisabled(), true);
    assert.equal(await buttons(h).nth(1).isDisabled(), false);
    assert.ok((await h.logs()).some((l) => l.startsWith('error update.install: ')));
    // A fresh offer replaces the failure and can be installed again.
    await h.emit('update-offer', offered({ newVersion: '0.2.1' }));
    assert.equal(await h.exists('.alert'), false);
    assert.equal(await buttons(h).nth(0).isDisabled(), false);
    await h.close();
  }
});

test('later and skip send their commands; a failed skip dismisses', async () => {
  const h = await update({ pending: offered() });
  await buttons(h).nth(1).click();
  await h.settle();
  assert.equal(await h.count('cmd_dismiss_update'), 1);
  await buttons(h).nth(2).click();
  await h.settle();
  assert.deepEqual(
    (await h.calls('cmd_skip_update')).map((c) => c.args),
    [{ version: '0.2.0' }],
  );
  assert.equal(await h.count('cmd_dismiss_update'), 1);
  await h.close();

  const f = await update({
    pending: offered(),
    fail: {
      cmd_skip_update: 'renaming to settings.json',
      cmd_dismiss_update: 'window update is gone',
    },
  });
  await buttons(f).nth(2).click();
  await f.settle();
  assert.equal(await f.count('cmd_dismiss_update'), 1);
  const logs = await f.logs();
  assert.ok(logs.includes('info update.skip: renaming to settings.json'));
  assert.ok(logs.includes('info update.dismiss: window update is gone'));
  await f.close();
});

test('the size chip and the notes follow the offer and the language', async () => {
  const sizes = [
    [1048576, '1.0 Mo'],
    [1048575, '1024 Ko'],
    [300, '1 Ko'],
    [null, null],
    [0, null],
  ];
  const h = await update({});
  for (const [size, chip] of sizes) {
    await h.emit('update-offer', offered({ size }));
    assert.equal(await h.text('.size-chip'), chip, String(size));
  }
  await h.close();

  // Korean with blank Korean notes shows the general ones; with neither, no section.
  const ko = await update({ settings: { language: 'ko' } });
  await ko.emit('update-offer', offered({ releaseNotesByLanguage: { ko: '  \n ' } }));
  assert.equal(await ko.text('#update-heading'), '업데이트 사용 가능');
  assert.equal(await ko.page.evaluate(() => document.documentElement.lang), 'ko');
  assert.equal(await ko.text('.notes h2'), '새로운 기능');
  assert.equal(
    await ko.text('.notes-text'),
    'Faster start-up.\nThe task panel remembers whether it was open.\nFixes for offline sync.',
  );
  await ko.emit('update-offer', offered({ releaseNotes: ' ', releaseNotesByLanguage: {} }));
  assert.equal(await ko.exists('.notes'), false);
  await ko.close();
});

test('release notes keep their line breaks as text and never become markup', async () => {
  const notes =
    'Line one\n<img src=x onerror="window.__owned=1">\n<a href="https://evil.test">link</a>\n\n  indented';
  const h = await update({ pending: offered({ releaseNotes: notes, releaseNotesByLanguage: {} }) });
  assert.equal(await h.text('.notes-text'), notes.trim());
  const seen = await h.page.evaluate(() => ({
    whiteSpace: getComputedStyle(document.querySelector('.notes-text')).whiteSpace,
    lines: document.querySelector('.notes-text').getClientRects().length,
    height: document.querySelector('.notes-text').getBoundingClientRect().height,
    lineHeight: parseFloat(getComputedStyle(document.querySelector('.notes-text')).lineHeight),
    markup: document.querySelectorAll('.notes img, .notes a').length,
    owned: window.__owned === 1,
  }));
  assert.equal(seen.whiteSpace, 'pre-line');
  assert.ok(seen.height >= 5 * seen.lineHeight - 1, `${seen.height} < 5 lines`);
  assert.equal(seen.markup, 0);
  assert.equal(seen.owned, false);
  await h.close();
});

test("the window's height follows the content, from 260 to 640 pixels", async () => {
  const long = Array.from({ length: 80 }, (_, i) => `Change number ${i + 1}`).join('\n');
  const h = await update({});
  await h.clearCalls();
  await h.emit('update-offer', offered({ releaseNotes: long, releaseNotesByLanguage: {} }));
  const tall = await lastSize(h);
  assert.equal(tall.width, 520);
  assert.ok(tall.height > 260 && tall.height <= 640, JSON.stringify(tall));
  // In a tall window the notes (at most 42% of it) make the page taller than 640 px.
  await h.page.setViewportSize({ width: 520, height: 1600 });
  await h.emit('update-offer', offered({ releaseNotes: long, releaseNotesByLanguage: {} }));
  assert.ok((await h.page.evaluate(() => document.body.scrollHeight)) > 640);
  assert.deepEqual(await lastSize(h), { width: 520, height: 640 });
  await h.emit('update-offer', { status: 'current', currentVersion: '0.1.12' });
  assert.deepEqual(await lastSize(h), { width: 520, height: 260 });
  // A failed resize is only logged.
  await h.agent(
    () =>
      (window.__agent.fail['fw:window.set_size'] =
        'fw:window.set_size not allowed on window update'),
  );
  await h.emit('update-offer', offered());
  assert.ok(
    (await h.logs()).includes(
      'info update.window resize: fw:window.set_size not allowed on window update',
    ),
  );
  assert.equal(await h.text('#update-heading'), 'Update available');
  await h.close();
});

// Waits for the next layout of the page: a fresh ResizeObserver reports
// there, after the observers made before it (the page's own).
const nextLayout = (h) =>
  h.page.evaluate(
    () =>
      new Promise((resolve) => {
        const o = new ResizeObserver(() => {
          o.disconnect();
          resolve();
        });
        o.observe(document.documentElement);
      }),
  );

const contentHeight = (h) =>
  h.page.evaluate(() => Math.min(640, Math.max(260, Math.ceil(document.body.scrollHeight))));

test('the whole window is the dark page, also below a short content', async () => {
  const h = await update({ pending: offered() }, { viewport: { width: 520, height: 900 } });
  const seen = await h.page.evaluate(() => ({
    html: getComputedStyle(document.documentElement).backgroundColor,
    body: getComputedStyle(document.body).backgroundColor,
    content: document.body.scrollHeight,
    below: document.elementFromPoint(260, 880) === document.documentElement,
  }));
  assert.ok(seen.content < 880, `content ${seen.content} px`);
  assert.deepEqual(
    [seen.html, seen.body, seen.below],
    ['rgb(18, 22, 27)', 'rgb(18, 22, 27)', true],
  );
  await h.close();
});

test('a hidden page measures its height once it is shown', async () => {
  // The agent sends the offer, then shows the window.
  const h = await update({ hold: ['cmd_pending_update'] });
  await h.setHidden(true);
  await h.release('cmd_pending_update');
  await h.emit('update-offer', offered());
  assert.equal(await h.text('#update-heading'), 'Update available');
  assert.equal(await h.count('fw:window.set_size'), 0);
  await h.setHidden(false);
  assert.deepEqual(await h.calls('fw:window.set_size').then((c) => c.map((x) => x.args)), [
    { width: 520, height: await contentHeight(h) },
  ]);

  // Hidden again after Later, the next offer waits for the next showing too.
  await h.clearCalls();
  await h.setHidden(true);
  await h.emit('update-offer', { status: 'current', currentVersion: '0.1.12' });
  assert.equal(await h.count('fw:window.set_size'), 0);
  await h.setHidden(false);
  assert.deepEqual(await lastSize(h), { width: 520, height: 260 });
  await h.close();
});

test('the window follows its content when the content changes size on its own', async () => {
  const h = await update({ pending: offered() });
  const first = await lastSize(h);
  assert.deepEqual(first, { width: 520, height: await contentHeight(h) });
  assert.ok(first.height > 260 && first.height < 500, JSON.stringify(first));

  // A larger text makes the content taller: the window follows.
  await h.page.evaluate(() => (document.documentElement.style.fontSize = '125%'));
  await nextLayout(h);
  await h.settle();
  const larger = await lastSize(h);
  assert.equal(larger.height, await contentHeight(h));
  assert.ok(larger.height > first.height, `${larger.height} <= ${first.height}`);

  // The user makes the window narrower: the page leaves that size alone.
  await h.clearCalls();
  await h.page.setViewportSize({ width: 400, height: 500 });
  await nextLayout(h);
  await h.settle();
  assert.equal(await h.count('fw:window.set_size'), 0);
  await h.close();

  // Long notes take 42% of the window's height: as the window takes each
  // height asked for, the notes change, and the window follows until it
  // fits its content.
  const long = Array.from({ length: 80 }, (_, i) => `Change number ${i + 1}`).join('\n');
  const n = await update({ pending: offered({ releaseNotes: long, releaseNotesByLanguage: {} }) });
  const before = await lastSize(n);
  for (let round = 0; round < 20; round++) {
    const asked = await n.count('fw:window.set_size');
    await n.followWindow();
    await nextLayout(n);
    await n.settle();
    if ((await n.count('fw:window.set_size')) === asked) break;
  }
  // Where the height asked for is below the window's minimum of 420, the
  // window keeps that: the content then has its room.
  const settled = await lastSize(n);
  assert.equal(await n.page.evaluate(() => innerHeight), Math.max(420, await contentHeight(n)));
  assert.notEqual(settled.height, before.height, 'the window followed its notes');
  await n.close();
});
