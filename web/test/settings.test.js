// The settings view and the header menu in headless Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { PANEL_OPEN, WORKSPACE, paired } from './support/fixtures.js';

const browser = useBrowser();

const CODE = `
  {"apiBaseUrl": "https://eu.fennowick.test/api/", "workspaceId": "${WORKSPACE}", "token": "fnwagent:s3cr3t-pairing-token"}
`;
const TOKEN = 'fnwagent:typed-by-hand-token';

async function settingsOf(agent) {
  const h = await openPage(browser(), 'index.html', { agent });
  await h.click('.tab:nth-child(2)');
  return h;
}

const field = (h, label) => h.page.getByLabel(label, { exact: true });

/** Nothing the page logged or kept on screen holds a secret. */
async function assertNoSecret(h, secret) {
  const logs = await h.logs();
  assert.ok(!logs.some((l) => l.includes(secret)), 'a secret reached the log');
  const fields = await h.page.evaluate(() =>
    [...document.querySelectorAll('input, textarea')].map((e) => e.value),
  );
  assert.ok(!fields.some((v) => v.includes(secret)), 'a secret stayed in a field');
}

test('the fields come from the settings and the token field is an empty password field', async () => {
  const h = await settingsOf(
    paired({ settings: { default_project_id: 'p-site', sync_interval_seconds: 15 } }),
  );
  assert.equal(await h.text('.view-title'), 'Settings');
  assert.equal(await field(h, 'API base URL').inputValue(), 'https://api.fennowick.test/api');
  assert.equal(await field(h, 'Workspace ID').inputValue(), WORKSPACE);
  assert.equal(await field(h, 'Default project ID (optional)').inputValue(), 'p-site');
  assert.equal(await field(h, 'Idle threshold (seconds)').inputValue(), '300');
  assert.equal(await field(h, 'Sync interval (seconds)').inputValue(), '15');
  const token = field(h, 'Bearer token');
  assert.equal(await token.getAttribute('type'), 'password');
  assert.equal(await token.inputValue(), '');
  assert.equal(await token.getAttribute('placeholder'), '(currently set — leave blank to keep)');
  assert.equal(await h.text('#f-token-hint'), 'Status: ✓ Token stored in OS keyring');
  await h.close();

  const empty = await settingsOf({ hasToken: false, settings: { language: 'en' } });
  assert.equal(
    await field(empty, 'Bearer token').getAttribute('placeholder'),
    'Paste your API bearer token',
  );
  assert.equal(await empty.text('#f-token-hint'), 'Status: ⚠ No token configured');
  assert.equal(await empty.exists('.settings .link'), false);
  await empty.close();

  // Without readable settings the fields have the settings file's defaults.
  const none = await openPage(browser(), 'index.html', {
    agent: { fail: { cmd_get_settings: 'parsing settings.json' } },
  });
  await none.click('.tab:nth-child(2)');
  assert.equal(await field(none, "URL de l'API").inputValue(), 'http://127.0.0.1:8080/api');
  assert.deepEqual(
    await Promise.all(['#f-idle', '#f-capture', '#f-sync'].map((id) => none.page.inputValue(id))),
    ['300', '10', '60'],
  );
  await none.close();
});

test('saving sends the six settings, reads them back, then stores a typed token', async () => {
  const h = await settingsOf(paired());
  await field(h, 'API base URL').fill('  https://eu.fennowick.test/api  ');
  await field(h, 'Workspace ID').fill(` ${WORKSPACE} `);
  await field(h, 'Default project ID (optional)').fill('p-app');
  await field(h, 'Idle threshold (seconds)').fill('');
  await field(h, 'Capture interval (seconds)').fill('5000');
  await field(h, 'Sync interval (seconds)').fill('1');
  await field(h, 'Bearer token').fill(`  ${TOKEN}  `);
  await h.clearCalls();
  await h.press('Enter');
  const steps = ['cmd_save_settings', 'cmd_get_settings', 'cmd_set_token'];
  const sent = (await h.calls()).filter((c) => steps.includes(c.cmd));
  assert.deepEqual(
    sent.map((c) => [c.cmd, c.args]),
    [
      [
        'cmd_save_settings',
        {
          settings: {
            api_base_url: 'https://eu.fennowick.test/api',
            workspace_id: WORKSPACE,
            default_project_id: 'p-app',
            idle_threshold_seconds: 60,
            capture_interval_seconds: 5000,
            sync_interval_seconds: 10,
          },
        },
      ],
      ['cmd_get_settings', {}],
      ['cmd_set_token', { token: TOKEN }],
    ],
  );
  assert.equal(await h.text('.toast.ok'), 'Settings saved');
  assert.equal(await field(h, 'Bearer token').inputValue(), '');
  await assertNoSecret(h, 'typed-by-hand');
  // The tracker follows the project the settings now name.
  await h.click('.tab:nth-child(1)');
  assert.equal(await h.page.locator('.assignment-form select').first().inputValue(), 'p-app');
  await h.close();

  // A failing step shows its text and stops there.
  const f = await settingsOf(
    paired({
      fail: {
        cmd_save_settings:
          'renaming to /home/u/.config/Fennowick/desktop-agent/config/settings.json',
      },
    }),
  );
  await field(f, 'Bearer token').fill(TOKEN);
  await f.click('.save-row .button');
  assert.equal(
    await f.text('.toast.err'),
    'renaming to /home/u/.config/Fennowick/desktop-agent/config/settings.json',
  );
  assert.equal(await f.count('cmd_set_token'), 0);
  await f.close();
});

test('a connection code is imported as pasted, then cleared; the agent is paired', async () => {
  const h = await settingsOf({
    hasToken: false,
    settings: { language: 'en' },
    projects: [{ id: 'p1', name: 'One' }],
  });
  const importButton = h.page.locator('.settings .card:nth-of-type(2) .button');
  assert.equal(await importButton.isDisabled(), true);
  assert.equal(await h.page.getAttribute('textarea', 'spellcheck'), 'false');
  await h.page.fill('textarea', CODE);
  await h.settle();
  await h.clearCalls();
  await importButton.click();
  await h.settle();
  const sent = (await h.calls()).filter((c) => c.cmd !== 'cmd_log_frontend');
  assert.deepEqual(
    sent.slice(0, 3).map((c) => c.cmd),
    ['cmd_import_connection_code', 'cmd_get_settings', 'cmd_has_token'],
  );
  assert.equal(sent[0].args.code, CODE);
  assert.equal(await h.page.inputValue('textarea'), '');
  assert.equal(await field(h, 'API base URL').inputValue(), 'https://eu.fennowick.test/api');
  assert.equal(await field(h, 'Workspace ID').inputValue(), WORKSPACE);
  assert.equal(await h.text('.toast.ok'), 'Agent connection imported');
  assert.ok(
    sent.some((c) => c.cmd === 'cmd_list_projects'),
    'pairing loads the workspace',
  );
  await assertNoSecret(h, 's3cr3t-pairing-token');
  await h.click('.tab:nth-child(1)');
  assert.equal(await h.exists('.setup-card'), false);
  await h.close();

  // A refused code shows the agent's message and stays for correction.
  const bad = await settingsOf({ hasToken: false, settings: { language: 'en' } });
  await bad.page.fill('textarea', '{"apiBaseUrl": ');
  await bad.settle();
  await bad.click('.settings .card:nth-of-type(2) .button');
  assert.equal(
    await bad.text('.toast.err'),
    'That is not valid JSON (line 1, column 2). Copy the whole code, braces included.',
  );
  assert.equal(await bad.page.inputValue('textarea'), '{"apiBaseUrl": ');
  await bad.close();
});

test('clearing the token makes the page unpaired', async () => {
  const h = await openPage(browser(), 'index.html', {
    agent: paired(),
    storage: PANEL_OPEN,
  });
  assert.equal(await h.exists('.panel-column'), true);
  await h.click('.tab:nth-child(2)');
  await h.click('.settings .link');
  assert.equal(await h.count('cmd_clear_token'), 1);
  assert.equal(await h.text('.toast.ok'), 'Settings saved');
  assert.equal(await h.exists('.settings .link'), false);
  await h.click('.tab:nth-child(1)');
  assert.equal(await h.exists('.setup-card'), true);
  assert.equal(await h.exists('.panel-column'), false);
  assert.deepEqual(await h.texts('.checklist .check-value'), [
    'https://api.fennowick.test/api',
    'set',
    '— not set yet',
  ]);
  await h.close();
});

test('a language is applied at once and saved; a failed save keeps it', async () => {
  const h = await settingsOf(paired());
  assert.deepEqual(await h.texts('.language'), ['Français', 'English', '한국어', '日本語']);
  assert.equal(await h.page.getAttribute('.language[lang="en"]', 'aria-pressed'), 'true');
  await h.clearCalls();
  await h.click('.language[lang="en"]');
  assert.equal(await h.count('cmd_set_language'), 0);
  await h.click('.language[lang="ja"]');
  assert.equal(await h.text('.view-title'), '設定');
  assert.equal(await h.text('.tab:nth-child(1)'), 'トラッカー');
  assert.deepEqual(
    (await h.calls('cmd_set_language')).map((c) => c.args),
    [{ language: 'ja' }],
  );
  await h.agent(
    () => (window.__agent.fail.cmd_set_language = 'writing /home/u/.config/settings.json.tmp'),
  );
  await h.click('.language[lang="fr"]');
  assert.equal(await h.text('.view-title'), 'Paramètres');
  assert.equal(await h.text('.toast.err'), 'writing /home/u/.config/settings.json.tmp');
  await h.close();
});

test('start with the session: states, hints and changes', async () => {
  const hints = [
    [
      'on',
      true,
      false,
      'Fennowick opens in the notification area when you sign in to Windows. Tracking does not start until you start it.',
    ],
    [
      'off',
      false,
      false,
      'Fennowick opens in the notification area when you sign in to Windows. Tracking does not start until you start it.',
    ],
    [
      'disabled_in_windows',
      false,
      false,
      'Turned off in the Windows startup settings. Tick the box to turn it back on.',
    ],
    ['unsupported', false, true, 'Available on Windows only.'],
    ['autostart.registry', false, false, 'The Windows startup setting could not be read.'],
  ];
  for (const [answer, checked, disabled, hint] of hints) {
    const h = await settingsOf(paired({ autostart: answer }));
    const box = h.page.locator('.checkbox input');
    assert.equal(await box.isChecked(), checked, answer);
    assert.equal(await box.isDisabled(), disabled, answer);
    assert.equal(await h.text('#autostart-hint'), hint);
    await h.close();
  }

  const h = await settingsOf(paired({ autostart: 'off' }));
  await h.click('.checkbox input');
  assert.deepEqual(
    (await h.calls('cmd_set_autostart')).map((c) => c.args),
    [{ enabled: true }],
  );
  assert.equal(await h.page.locator('.checkbox input').isChecked(), true);
  assert.equal(await h.text('.toast.ok'), 'Fennowick will start with Windows.');
  await h.agent(() => (window.__agent.fail.cmd_set_autostart = 'autostart.not_applied'));
  await h.click('.checkbox input');
  assert.equal(
    await h.text('.toast.err'),
    'Windows did not accept the change. The box shows the current setting.',
  );
  assert.equal(await h.page.locator('.checkbox input').isChecked(), true);
  assert.equal(await h.count('cmd_get_autostart'), 2);
  await h.agent(() => {
    window.__agent.fail.cmd_set_autostart = 'autostart.unsupported';
    window.__agent.autostart = 'off';
  });
  await h.click('.checkbox input');
  assert.equal(await h.text('.toast.err'), 'Available on Windows only.');
  assert.equal(await h.page.locator('.checkbox input').isChecked(), false);
  await h.close();
});

test('the menu shows the account, opens the dashboard and refreshes', async () => {
  const h = await openPage(browser(), 'index.html', { agent: paired() });
  await h.click('.menu-button');
  assert.equal(await h.page.getAttribute('.menu-button', 'aria-expanded'), 'true');
  assert.equal(await h.text('.menu-who'), 'Ana Martin · ana@acme.test · Acme Studio · Design team');
  assert.equal(await h.page.getAttribute('.menu-who span:nth-child(2)', 'title'), 'ana@acme.test');
  await h.click('.menu [role="menuitem"]:nth-of-type(1)');
  assert.deepEqual(await h.page.evaluate(() => window.__agent.opened), [
    'https://api.fennowick.test',
  ]);
  assert.equal(await h.exists('.menu'), false);

  await h.clearCalls();
  await h.click('.menu-button');
  await h.click('.menu [role="menuitem"]:nth-of-type(2)');
  const cmds = (await h.calls()).map((c) => c.cmd);
  for (const cmd of [
    'cmd_list_projects',
    'cmd_workspace_label',
    'cmd_today_tracked_seconds',
    'cmd_account_info',
  ]) {
    assert.ok(cmds.includes(cmd), cmd);
  }
  assert.equal(await h.text('.toast.ok'), 'Data refreshed');
  await h.close();

  // No usable address: a toast, and nothing opened; a failed opener logs.
  for (const [base, fail, toast] of [
    ['ftp://files.fennowick.test/api', null, 'No dashboard address is configured for this agent.'],
    ['https://api.fennowick.test/api', 'no browser', 'Could not open the browser.'],
  ]) {
    const d = await openPage(browser(), 'index.html', {
      agent: paired({
        settings: { api_base_url: base },
        fail: fail ? { 'fw:opener.open_url': fail } : {},
      }),
    });
    await d.click('.menu-button');
    await d.click('.menu [role="menuitem"]:nth-of-type(1)');
    assert.equal(await d.text('.toast.err'), toast);
    if (fail) assert.ok((await d.logs()).includes('error dashboard.open failed: no browser'));
    else assert.deepEqual(await d.page.evaluate(() => window.__agent.opened), []);
    await d.close();
  }

  const u = await openPage(browser(), 'index.html', {
    agent: { settings: { language: 'en' }, fail: { cmd_app_info: 'boom' } },
  });
  await u.click('.menu-button');
  assert.equal(await u.text('.menu-who'), 'Account not loaded');
  assert.equal(await u.count('cmd_account_info'), 0); // no token: not asked
  assert.ok((await u.logs()).includes('error app.info failed: boom'));
  await u.close();
});

test('the about dialog shows version, platform and address; Escape closes it, then the menu', async () => {
  const h = await openPage(browser(), 'index.html', { agent: paired() });
  await h.click('.menu-button');
  await h.click('.menu [role="menuitem"]:nth-of-type(3)');
  assert.equal(await h.text('#about-title'), 'About Fennowick');
  assert.deepEqual(await h.texts('.facts dd'), ['0.1.12', 'linux x86_64']);
  assert.equal(await h.text('.dialog .address'), 'https://api.fennowick.test');
  assert.equal(await h.exists('.dialog a'), false); // an address is never a link in the page
  await h.click('.dialog .address');
  assert.deepEqual(await h.page.evaluate(() => window.__agent.opened), [
    'https://api.fennowick.test',
  ]);
  await h.press('Escape');
  assert.equal(await h.exists('.dialog'), false);
  await h.click('.menu-button');
  await h.press('Escape');
  assert.equal(await h.exists('.menu'), false);
  await h.close();
});
