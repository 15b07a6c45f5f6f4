// The main window's page in headless Chromium: start-up, status, timers,
// start and stop, the sync badges, the lists and the update offer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, useBrowser } from './support/pages.js';
import { offered, paired, runningStatus } from './support/fixtures.js';

const browser = useBrowser();

async function main(agent, options = {}) {
  return openPage(browser(), 'index.html', { agent, ...options });
}

const times = (calls) => calls.map((c) => c.at);
const gaps = (calls) => calls.slice(1).map((c, i) => (c.at - calls[i].at) / 1000);

test('a failed start-up read shows the error card and starts nothing', async () => {
  for (const failing of ['cmd_get_settings', 'cmd_has_token', 'cmd_status']) {
    const h = await main({
      ...paired(),
      fail: { [failing]: `parsing /home/u/.config/Fennowick/settings.json (${failing})` },
    });
    assert.equal(await h.text('.boot-error h2'), 'Agent unreachable', failing);
    assert.equal(
      await h.text('.boot-error pre'),
      `parsing /home/u/.config/Fennowick/settings.json (${failing})`,
    );
    assert.match(
      await h.text('.boot-error p'),
      /could not reach the tracker process|n'a pas pu joindre/,
    );
    assert.ok(
      (await h.logs()).includes(
        `error app.onMount: parsing /home/u/.config/Fennowick/settings.json (${failing})`,
      ),
    );
    await h.clearCalls();
    await h.advance(120000);
    const after = (await h.calls()).map((c) => c.cmd);
    assert.deepEqual(
      after.filter((c) => c !== 'cmd_log_frontend'),
      [],
      `${failing}: nothing runs after a boot error`,
    );
    assert.equal(await h.exists('.status-card'), false);
    assert.deepEqual(await h.faults(), []);
    await h.close();
  }
});

test('while the start-up reads run nothing starts and no setup card flashes', async () => {
  const h = await main({ settings: { language: 'en' }, hold: ['cmd_get_settings'] });
  assert.equal(await h.exists('.setup-card'), false);
  assert.equal(await h.text('.status-word'), 'Arrêté'); // French until the settings say otherwise
  await h.advance(60000);
  assert.equal(await h.count('cmd_status'), 0);
  await h.release('cmd_get_settings');
  assert.equal(await h.text('.setup-card h2'), 'Finish connecting this agent');
  assert.deepEqual(
    (await h.calls())
      .map((c) => c.cmd)
      .filter((c) => c.startsWith('cmd_') && c !== 'cmd_log_frontend')
      .slice(0, 3),
    ['cmd_get_settings', 'cmd_has_token', 'cmd_status'],
  );
  await h.close();
});

test('a page without its mount point shows the overlay and no component', async () => {
  const h = await main(paired(), { html: (text) => text.replace('<div id="app"></div>', '') });
  assert.equal(await h.text('#boot-fatal h1'), 'Fennowick Desktop — interface failed to start');
  assert.equal(
    await h.text('#boot-fatal .boot-fatal-summary'),
    'The page shipped without its mount point.',
  );
  assert.equal(await h.text('#boot-fatal pre'), 'index.html has no element with id="app".');
  assert.equal(await h.exists('.app'), false);
  const logs = await h.logs();
  assert.ok(logs.includes('error boot: missing #app root in index.html'));
  assert.equal((await h.calls('cmd_get_settings')).length, 0);
  await h.close({ faultsExpected: true });
});

test('the watchdog reports a root left empty, and the overlay shows only once', async () => {
  const h = await main(paired());
  assert.ok((await h.logs()).includes('info boot: ui mounted'));
  await h.page.evaluate(() => document.getElementById('app').replaceChildren());
  await h.advance(4000);
  assert.equal(
    await h.text('#boot-fatal .boot-fatal-summary'),
    'The interface mounted without rendering anything.',
  );
  assert.match(
    await h.text('#boot-fatal pre'),
    /^root #app still empty after 4000ms\n\nThis usually means the frontend bundle was built for the wrong target/,
  );
  assert.ok((await h.logs()).includes('error boot.watchdog: root #app still empty after 4000ms'));
  // A later failure is logged but does not replace the report.
  await h.page.evaluate(() => setTimeout(() => Promise.reject(new Error('late'))));
  await h.advance(1);
  assert.equal(await h.page.evaluate(() => document.querySelectorAll('#boot-fatal').length), 1);
  assert.ok((await h.logs()).some((l) => l.startsWith('error unhandledrejection: late\n')));
  await h.close({ faultsExpected: true });
});

test('uncaught errors and unhandled rejections reach the log and the overlay', async () => {
  const h = await main(paired());
  // An exception out of an event listener is reported, not thrown to the caller.
  await h.page.evaluate(() => {
    document.body.addEventListener('click', () => {
      throw new Error('<b>bad</b> thing');
    });
    document.body.click();
  });
  await h.settle();
  assert.equal(
    await h.text('#boot-fatal .boot-fatal-summary'),
    'An unhandled error stopped the interface.',
  );
  assert.match(await h.text('#boot-fatal pre'), /^<b>bad<\/b> thing\n/);
  assert.equal(await h.exists('#boot-fatal b'), false);
  assert.ok((await h.logs()).some((l) => l.startsWith('error window.onerror: <b>bad</b> thing')));
  await h.close({ faultsExpected: true });

  const r = await main(paired());
  await r.page.evaluate(() => setTimeout(() => Promise.reject('HTTP 500 on POST /x')));
  await r.advance(1);
  assert.equal(
    await r.text('#boot-fatal .boot-fatal-summary'),
    'A background request failed and was never handled.',
  );
  assert.equal(await r.text('#boot-fatal pre'), 'HTTP 500 on POST /x');
  assert.ok((await r.logs()).includes('error unhandledrejection: HTTP 500 on POST /x'));
  await r.close({ faultsExpected: true });
});

test('the language of the settings, normalised, decides every text', async () => {
  const cases = [
    ['EN_us', 'en', 'Tracker', 'Start tracking'],
    ['  ja-JP', 'ja', 'トラッカー', '記録を開始'],
    ['ko', 'ko', '추적', '추적 시작'],
    ['de', 'fr', 'Suivi', 'Démarrer le suivi'],
    ['', 'fr', 'Suivi', 'Démarrer le suivi'],
  ];
  for (const [setting, code, tab, start] of cases) {
    const h = await main(paired({ settings: { language: setting } }));
    assert.equal(await h.text('.tab.active'), tab, setting);
    assert.match(await h.text('.status-card .button.primary'), new RegExp(start));
    assert.equal(await h.page.evaluate(() => document.documentElement.lang), code);
    await h.close();
  }
});

test('the status is read every 5 s while stopped, every second while tracking, never while hidden', async () => {
  const h = await main(paired());
  const t0 = await h.page.evaluate(() => Date.now());
  await h.advance(20000);
  let polls = (await h.calls('cmd_status')).filter((c) => c.at > t0);
  assert.deepEqual(gaps(polls), [5, 5, 5]);
  assert.equal(polls[0].at - t0, 5000);

  // The tray starts a session: the event reads the status at once and restarts the timers.
  await h.agent(() => {
    Object.assign(window.__agent.status, {
      running: true,
      started_at: new Date(Date.now()).toISOString(),
    });
  });
  await h.clearCalls();
  assert.equal(await h.emit('tracker-status-changed', null), true);
  assert.equal(await h.count('cmd_status'), 1);
  assert.equal(await h.text('.status-word'), 'Tracking');
  await h.advance(5000);
  assert.equal(await h.count('cmd_status'), 6);
  assert.equal(await h.text('.elapsed'), '00:00:05');

  // Hidden: no status and no today request at all.
  await h.setHidden(true);
  await h.clearCalls();
  await h.advance(3600000);
  assert.deepEqual(
    (await h.calls()).filter((c) => c.cmd !== 'cmd_log_frontend'),
    [],
  );
  // Shown again: both at once, then the usual cadence.
  await h.setHidden(false);
  assert.deepEqual((await h.calls()).map((c) => c.cmd).sort(), [
    'cmd_status',
    'cmd_today_tracked_seconds',
  ]);
  await h.advance(3000);
  assert.equal(await h.count('cmd_status'), 4);
  assert.deepEqual(await h.faults(), []);
  await h.close();
});

test("today's total backs off after failures and waits 15 minutes while offline", async () => {
  const h = await main(
    paired({
      status: runningStatus(),
      fail: { cmd_today_tracked_seconds: 'network error on GET /me: timeout' },
    }),
  );
  assert.equal(await h.text('.today-value'), '—');
  await h.leap(790000, 30000);
  // The first delay was chosen before the start-up refresh failed; after
  // that each failure doubles it: three failures in a row, then 480 s.
  const refreshes = await h.calls('cmd_today_tracked_seconds');
  assert.deepEqual(gaps(refreshes), [60, 240, 480]);
  const skipped = (await h.logs()).filter((l) => l.startsWith('info today.refresh skipped'));
  assert.deepEqual(skipped, ['info today.refresh skipped: network error on GET /me: timeout']);

  // The first success returns to the base delay.
  await h.agent(() => {
    delete window.__agent.fail.cmd_today_tracked_seconds;
    window.__agent.today = 7260;
  });
  await h.leap(900000, 30000);
  assert.equal(await h.text('.today-value'), '02:01');
  const success = (await h.calls('cmd_today_tracked_seconds')).at(-1).at;
  await h.clearCalls();
  await h.leap(130000, 30000);
  assert.deepEqual(
    times(await h.calls('cmd_today_tracked_seconds'))
      .map((at) => (at - success) / 1000)
      .filter((s) => s <= 125),
    [60, 120],
  );

  // Offline (here stopped, whose base is 5 minutes): 15 minutes, whatever the failures.
  await h.agent(() => {
    Object.assign(window.__agent.status, {
      running: false,
      started_at: null,
      sync_state: 'offline',
    });
    window.__agent.fail.cmd_today_tracked_seconds = 'network error on GET /me: offline';
  });
  await h.advance(61000); // the poll sees it; the refresh armed before runs and fails
  await h.clearCalls();
  await h.advance(2700000);
  assert.deepEqual(gaps(await h.calls('cmd_today_tracked_seconds')), [900, 900]);
  await h.close();
});

test('start refuses without a workspace, a token or a valid project and task', async () => {
  const noWorkspace = await main(paired({ settings: { workspace_id: '' } }));
  await noWorkspace.click('.status-card .button.primary');
  assert.equal(
    await noWorkspace.text('.toast.err'),
    'Configure your workspace ID in Settings first.',
  );
  assert.equal(await noWorkspace.text('.tab.active'), 'Settings');
  assert.equal(await noWorkspace.count('cmd_start'), 0);
  await noWorkspace.close();

  const noToken = await main(paired({ hasToken: false }));
  assert.equal(await noToken.exists('.setup-card'), true);
  await noToken.click('.status-card .button.primary');
  assert.equal(await noToken.text('.toast.err'), 'Set your API bearer token in Settings first.');
  assert.equal(await noToken.text('.tab.active'), 'Settings');
  await noToken.close();

  // A task the list no longer has (a refresh without it) is refused and dropped.
  const h = await main(paired({ settings: { default_task_id: 't-nav' } }));
  await h.agent(
    () =>
      (window.__agent.tasks['p-site'] = window.__agent.tasks['p-site'].filter(
        (t) => t.id !== 't-nav',
      )),
  );
  await h.click('.panel-toggle');
  await h.click('.panel-tools .icon-button');
  await h.clearCalls();
  await h.click('.status-card .button.primary');
  assert.equal(await h.text('.toast.err'), 'That task is not in this project — pick another.');
  assert.deepEqual(
    (await h.calls('cmd_set_assignment')).map((c) => c.args),
    [{ projectId: 'p-site', taskId: null, description: null, billable: false }],
  );
  assert.equal(await h.count('cmd_start'), 0);
  await h.close();
});

test('start and stop send their commands, read the status and restart the timers', async () => {
  const h = await main(paired());
  await h.clearCalls();
  await h.click('.status-card .button.primary');
  const sent = (await h.calls()).map((c) => c.cmd).filter((c) => c !== 'cmd_log_frontend');
  assert.deepEqual(sent, ['cmd_start', 'cmd_status']);
  assert.equal(await h.text('.toast.ok'), 'Tracking started');
  assert.equal(await h.text('.status-word'), 'Tracking');
  assert.equal(await h.text('.assignment-text'), 'Website redesign · Hero section');
  await h.clearCalls();
  await h.advance(3000);
  assert.equal(await h.count('cmd_status'), 3); // every second now
  assert.equal(await h.exists('.toast'), false); // the toast went after 3 s

  await h.clearCalls();
  await h.click('.status-card .button.danger');
  const stopped = (await h.calls()).map((c) => c.cmd).filter((c) => c !== 'cmd_log_frontend');
  assert.deepEqual(stopped, ['cmd_stop', 'cmd_status', 'cmd_today_tracked_seconds']);
  assert.equal(await h.text('.toast.ok'), 'Tracking stopped');
  assert.equal(await h.text('.status-word'), 'Stopped');
  await h.close();

  // Failures: the action error, a toast with the text and a log line.
  const f = await main(paired({ fail: { cmd_start: 'agent not paired (no bearer in keyring)' } }));
  await f.click('.status-card .button.primary');
  assert.equal(await f.text('.action-error'), 'agent not paired (no bearer in keyring)');
  assert.equal(await f.text('.toast.err'), 'agent not paired (no bearer in keyring)');
  assert.ok(
    (await f.logs()).includes(
      'error tracker.start failed: agent not paired (no bearer in keyring)',
    ),
  );
  await f.close();
});

test('while a start runs its button is disabled and says so', async () => {
  const h = await main(paired({ hold: ['cmd_start'] }));
  await h.click('.status-card .button.primary');
  assert.equal(await h.text('.status-card .button.primary'), 'Starting…');
  assert.equal(await h.page.locator('.status-card .button.primary').isDisabled(), true);
  await h.page.evaluate(() => document.querySelector('.status-card .button.primary').click());
  await h.settle();
  assert.equal(await h.count('cmd_start'), 1);
  await h.release('cmd_start');
  assert.equal(await h.text('.status-word'), 'Tracking');
  await h.close();
});

test('the sync badge, its notice and the status lines follow the status', async () => {
  const table = [
    ['idle', 'Idle', null],
    ['synced', 'Synced', null],
    ['pending', 'Pending', null],
    ['offline', 'Offline · retrying', 'Offline — everything is saved'],
    ['retrying', 'Sync pending · retrying', 'Sync did not go through this time.'],
    [
      'serverUnavailable',
      'Fennowick server unavailable · retrying',
      'The Fennowick server is not responding',
    ],
    [
      'authIssue',
      'Session expired · reconnect the agent',
      "This agent's connection key is no longer accepted.",
    ],
    ['brandNewState', 'brandNewState', null],
  ];
  const h = await main(paired({ status: runningStatus() }));
  for (const [state, badge, notice] of table) {
    await h.agent((s) => (window.__agent.status.sync_state = s), state);
    await h.advance(1000);
    assert.equal(await h.text('.sync-row .badge'), badge, state);
    const shown = await h.text('.notice-text');
    if (notice) assert.ok(shown?.startsWith(notice), `${state}: ${shown}`);
    else assert.equal(shown, null, state);
  }
  assert.match(await h.text('.sync-row .muted'), /^Last sync \d\d:\d\d:\d\d$/);
  await h.close();

  // Stopped with rows waiting, refused rows, a recovered session and an error.
  const s = await main(
    paired({
      status: {
        sync_state: 'pending',
        blocked_count: 1,
        last_error: 'writing /home/u/.local/share/Fennowick/data/agent.db',
        spool: { segments: 3, blocked: 2, screenshots: 1, app_usage: 4 },
        recovered_segments: 2,
        recovered_seconds: 3725,
        local_db_state: 'recovered',
        local_db_salvaged: 12,
      },
    }),
  );
  assert.equal(await s.text('.sync-row .muted'), 'No sync yet');
  const lines = await s.texts('.status-card p.small');
  assert.ok(
    lines.includes(
      '01:02 recovered after an interruption (crash or power cut) — kept, and synced automatically',
    ),
    lines.join('|'),
  );
  assert.ok(lines.includes('8 waiting to be sent'));
  assert.ok(lines.some((l) => l.startsWith('2 set aside after a server refusal')));
  assert.ok(lines.includes('writing /home/u/.local/share/Fennowick/data/agent.db'));
  assert.match(
    await s.text('.notice.warning'),
    /^The agent's local database was damaged\..*12 pending item\(s\) recovered from the old database$/,
  );
  await s.close();

  const u = await main(paired({ status: { local_db_state: 'unavailable' } }));
  assert.match(await u.text('.notice.error'), /^The agent's local database cannot be used\./);
  assert.equal(await u.exists('.sync-row'), false); // nothing sent, nothing waiting
  await u.close();

  // A segment that the database refused waits in memory: the page never says
  // that everything is saved, whatever the sync state.
  const m = await main(
    paired({
      status: runningStatus({
        sync_state: 'retrying',
        local_db_state: 'unavailable',
        last_error: 'buffer: database or disk is full',
      }),
    }),
  );
  assert.match(await m.text('.notice.error'), /^The agent's local database cannot be used\./);
  assert.equal(await m.text('.sync-row .badge'), 'Sync pending · retrying');
  assert.equal(await m.text('.notice-text'), null);
  assert.ok((await m.texts('.status-card p.small')).includes('buffer: database or disk is full'));
  for (const state of ['offline', 'serverUnavailable', 'authIssue']) {
    await m.agent((s) => (window.__agent.status.sync_state = s), state);
    await m.advance(1000);
    assert.equal(await m.text('.notice-text'), null, state);
  }
  // Once it is written the database is itself again, and so is the notice.
  await m.agent(() => {
    window.__agent.status.local_db_state = 'healthy';
    window.__agent.status.last_error = null;
  });
  await m.advance(1000);
  assert.match(
    await m.text('.notice-text'),
    /^This agent's connection key is no longer accepted\./,
  );
  assert.equal(await m.exists('.notice.error'), false);
  await m.close();
});

test('outside texts show as text, never as markup', async () => {
  const markup = '<img src=x onerror="window.__owned=1"><b>bold</b>';
  const h = await main(
    paired({
      status: runningStatus({
        current_window: markup,
        current_app: '<i>app</i>',
        last_error: '<script>x()</script>',
      }),
      projects: [{ id: 'p-site', name: `Project ${markup}` }],
      tasks: {
        'p-site': [
          {
            id: 't-hero',
            project_id: 'p-site',
            name: `Task ${markup}`,
            description: markup,
            status: 'todo',
          },
        ],
      },
      label: { organization: '<u>Org</u>', workspace: null },
    }),
  );
  await h.click('.panel-toggle');
  await h.followWindow();
  assert.equal(await h.text('.window-title'), markup);
  assert.equal(await h.text('.assignment-text'), `Project ${markup} · Task ${markup}`);
  assert.equal(await h.text('.task-name'), `Task ${markup}`);
  const injected = await h.page.evaluate(() => ({
    img: document.querySelectorAll('img').length,
    b: document.querySelectorAll('.app b, .app i, .app u').length,
    script: document.querySelectorAll('.app script').length,
    owned: window.__owned === 1,
  }));
  assert.deepEqual(injected, { img: 0, b: 0, script: 0, owned: false });
  await h.close();
});

test('a saved project that left the workspace is dropped, logged and saved without it', async () => {
  const h = await main(
    paired({ settings: { default_project_id: 'p-gone', default_task_id: 't-old' } }),
  );
  assert.ok(
    (await h.logs()).includes('info selection.reset: dropped project+task — not in this workspace'),
  );
  assert.deepEqual(
    (await h.calls('cmd_set_assignment')).map((c) => c.args),
    [{ projectId: null, taskId: null, description: null, billable: false }],
  );
  assert.equal(await h.page.locator('.assignment-form select').first().inputValue(), '');
  assert.equal(await h.text('.field-line'), 'Select a project before starting tracking.');
  assert.equal(await h.page.locator('.status-card .button.primary').isDisabled(), true);
  await h.close();
});

test('project failures show their reason and are retried with growing delays', async () => {
  const cases = [
    [
      'HTTP 403 Forbidden on GET /projects',
      'Projects unavailable — refused by the server (HTTP 403)',
    ],
    [
      'HTTP 503 Service Unavailable on GET /projects',
      'Projects unavailable — the Fennowick server returned an error — retrying automatically',
    ],
    [
      'HTTP 401 Unauthorized on GET /projects',
      'Projects unavailable — connection key refused — reconnect the agent from Settings',
    ],
    [
      'network error on GET /projects: Connection refused',
      'Projects unavailable — Fennowick cannot be reached right now — retrying automatically',
    ],
  ];
  for (const [error, line] of cases) {
    const h = await main(paired({ fail: { cmd_list_projects: error } }));
    assert.equal(await h.text('.field-line'), line);
    await h.close();
  }

  const h = await main(
    paired({ fail: { cmd_list_projects: 'HTTP 502 Bad Gateway on GET /projects' } }),
  );
  assert.equal(await h.page.locator('.assignment-form select').first().inputValue(), 'p-site');
  assert.equal(
    await h.text('.assignment-form select option:nth-child(2)'),
    'Saved project (list not loaded)',
  );
  await h.advance(30000 + 60000 + 120000 + 240000 + 300000 + 300000);
  const loads = await h.calls('cmd_list_projects');
  assert.deepEqual(gaps(loads), [30, 60, 120, 240, 300, 300]);
  // Back: the list loads, the selection stays, the retries end.
  await h.agent(() => delete window.__agent.fail.cmd_list_projects);
  await h.advance(300000);
  assert.equal(await h.text('.assignment-form select option:nth-child(2)'), 'Website redesign');
  await h.clearCalls();
  await h.advance(900000);
  assert.equal(await h.count('cmd_list_projects'), 0);
  await h.close();
});

test('no list retry while offline; the return of sync retries at once', async () => {
  const h = await main(
    paired({
      status: { sync_state: 'offline' },
      fail: {
        cmd_list_projects: 'network error on GET /projects: no route',
        cmd_workspace_label: 'network error on GET /me/workspaces: no route',
      },
    }),
  );
  assert.equal(await h.text('.assignment-form .readonly'), 'Organisation not loaded');
  await h.advance(600000);
  assert.equal(await h.count('cmd_list_projects'), 1);
  await h.agent(() => {
    window.__agent.fail = {};
    window.__agent.status.sync_state = 'synced';
  });
  await h.clearCalls();
  await h.advance(5000); // the next poll sees "synced"
  const reloaded = (await h.calls()).map((c) => c.cmd);
  assert.ok(reloaded.includes('cmd_list_projects'));
  assert.ok(reloaded.includes('cmd_workspace_label'));
  assert.equal(await h.text('.assignment-form .readonly'), 'Acme Studio');
  await h.close();
});

test('changing the assignment saves it; the description when committed', async () => {
  const h = await main(paired());
  await h.clearCalls();
  await h.page.locator('.assignment-form select').first().selectOption('p-app');
  await h.settle();
  assert.deepEqual(
    (await h.calls()).filter((c) => c.cmd !== 'cmd_log_frontend').map((c) => [c.cmd, c.args]),
    [
      ['cmd_list_tasks', { projectId: 'p-app' }],
      [
        'cmd_set_assignment',
        { projectId: 'p-app', taskId: null, description: null, billable: false },
      ],
    ],
  );
  await h.page.locator('.assignment-form select').nth(1).selectOption('t-login');
  await h.settle();
  await h.page.fill('.assignment-form input[type="text"]', 'Review <the> flow');
  await h.settle();
  assert.equal(await h.count('cmd_set_assignment'), 2);
  await h.press('Enter');
  await h.click('.switch');
  const saves = (await h.calls('cmd_set_assignment')).map((c) => c.args);
  assert.deepEqual(saves.slice(2), [
    { projectId: 'p-app', taskId: 't-login', description: 'Review <the> flow', billable: false },
    { projectId: 'p-app', taskId: 't-login', description: 'Review <the> flow', billable: true },
  ]);
  await h.close();
});

test('an offered update goes to the update window until it is shown', async () => {
  const h = await main(paired({ updateCheck: offered(), showUpdate: false }));
  const offers = await h.calls('cmd_show_update_window');
  assert.equal(offers.length, 1);
  assert.equal(offers[0].args.check.newVersion, '0.2.0');
  await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await h.settle();
  assert.equal(await h.count('cmd_show_update_window'), 2);
  await h.agent(() => (window.__agent.showUpdate = true));
  await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await h.settle();
  await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await h.settle();
  assert.equal(await h.count('cmd_show_update_window'), 3);
  assert.equal(await h.count('cmd_check_update'), 1);
  await h.close();

  for (const check of [offered({ status: 'current' }), offered({ sha256: '' }), null]) {
    const n = await main(paired({ updateCheck: check }));
    await n.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await n.settle();
    assert.equal(await n.count('cmd_show_update_window'), 0);
    await n.close();
  }
  const failing = await main(paired({ fail: { cmd_check_update: 'building the HTTP client' } }));
  assert.ok((await failing.logs()).includes('info update.check failed: building the HTTP client'));
  await failing.close();
});
