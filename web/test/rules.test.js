// The pages' rules, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  elapsedText,
  hoursMinutes,
  idleText,
  shorten,
  sizeText,
  taskDate,
  todayText,
} from '../src/lib/format.js';
import {
  fittedHeight,
  installErrorKey,
  isOfferable,
  notesText,
  offerFromCheck,
} from '../src/lib/offer.js';
import { errorText, trimWhiteSpace } from '../src/lib/text.js';
import { repeatingTimer } from '../src/lib/timers.js';
import {
  accountParts,
  autostartHintKey,
  autostartState,
  closePanelSize,
  dashboardAddress,
  listFailureLine,
  listFailureReason,
  listRetryDelay,
  openPanelSize,
  refusedCount,
  settingsToSave,
  spoolTotal,
  statusDelay,
  syncBadge,
  syncNotice,
  taskNameProblem,
  taskProject,
  todayDelay,
  visibleTasks,
  withCreatedTask,
} from '../src/main/rules.js';

test('durations: hours and minutes, elapsed time and idle time', () => {
  const hm = [
    [0, '00:00'],
    [59, '00:00'],
    [60, '00:01'],
    [3725, '01:02'],
    [360000, '100:00'],
    [-5, '00:00'],
    [12.9, '00:00'],
  ];
  for (const [s, want] of hm) assert.equal(hoursMinutes(s), want, String(s));
  assert.equal(todayText(null), '—');
  assert.equal(todayText(5400), '01:30');
  const start = '2026-03-02T08:00:00Z';
  const at = (iso) => Date.parse(iso);
  assert.equal(elapsedText(start, at('2026-03-02T09:02:03.900Z')), '01:02:03');
  assert.equal(elapsedText(start, at('2026-03-02T07:59:00Z')), '00:00:00'); // never negative
  assert.equal(elapsedText(null, at(start)), '00:00:00');
  assert.equal(elapsedText('not a time', at(start)), '00:00:00');
  assert.equal(elapsedText(start, at('2026-03-06T12:00:00Z')), '100:00:00');
  const idle = [
    [0, '0s'],
    [59, '59s'],
    [60, '1m 00s'],
    [187, '3m 07s'],
    [3600, '60m 00s'],
  ];
  for (const [s, want] of idle) assert.equal(idleText(s), want);
});

test("task dates use the language's locale, and nothing for a bad date", () => {
  const when = '2026-05-03T10:00:00Z';
  assert.match(taskDate(when, 'fr'), /^3 mai/);
  assert.equal(taskDate(when, 'en'), '3 May');
  assert.equal(taskDate(when, 'ja'), '5月3日');
  assert.equal(taskDate(when, 'ko'), '5월 3일');
  assert.equal(taskDate(when, 'xx'), taskDate(when, 'fr'));
  for (const bad of [null, undefined, '', 'yesterday', 42]) assert.equal(taskDate(bad, 'en'), null);
});

test('descriptions are shortened to 80 characters at a word end', () => {
  assert.equal(shorten('  a \n\t b  '), 'a b');
  const exactly = 'x'.repeat(80);
  assert.equal(shorten(exactly), exactly);
  const words = `${'word '.repeat(15)}tail-of-the-description-that-goes-on`;
  const cut = shorten(words);
  assert.ok(cut.endsWith('…'));
  assert.ok(!cut.includes('tail'), cut); // cut at the last blank, after position 48
  const noBlank = `${'a'.repeat(40)} ${'b'.repeat(60)}`;
  assert.equal(shorten(noBlank), `${'a'.repeat(40)} ${'b'.repeat(39)}…`); // blank before 48: plain cut
  const astral = '😀'.repeat(81);
  assert.equal(shorten(astral), `${'😀'.repeat(80)}…`); // characters, not UTF-16 units
});

test('installer sizes', () => {
  const cases = [
    [1048576, '1.0 Mo'],
    [1572864, '1.5 Mo'],
    [1048575, '1024 Ko'],
    [300, '1 Ko'],
    [1536, '2 Ko'],
    [0, ''],
    [null, ''],
    [undefined, ''],
    [-1, ''],
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
    ['1048576', ''],
  ];
  for (const [size, want] of cases) assert.equal(sizeText(size), want, String(size));
});

test("the web application's address from the API base URL", () => {
  const cases = [
    ['https://api.fennowick.test/api', 'https://api.fennowick.test'],
    ['https://api.fennowick.test/api/', 'https://api.fennowick.test'],
    ['  https://app.test:8443/v2/API  ', 'https://app.test:8443/v2'],
    ['http://127.0.0.1:8080/api', 'http://127.0.0.1:8080'],
    ['https://host.test/base/api?x=1#frag', 'https://host.test/base'],
    ['https://host.test/apis', 'https://host.test/apis'],
    ['https://user:secret@host.test/api', 'https://host.test'],
    ['javascript:alert(1)//api', null],
    ['file:///etc/passwd', null],
    ['ftp://host.test/api', null],
    ['host.test/api', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
  ];
  for (const [base, want] of cases) assert.equal(dashboardAddress(base), want, String(base));
});

test('list failure reasons from the HTTP status in the error text', () => {
  const cases = [
    ['HTTP 403 Forbidden on GET /projects', 'listRefused', 403],
    ['HTTP 404 Not Found on GET /projects/p1/tasks', 'listRefused', 404],
    ['HTTP 401 Unauthorized on GET /projects', 'listAuthIssue', null],
    ['HTTP 503 Service Unavailable on GET /projects', 'listServerError', null],
    ['HTTP 500 Internal Server Error on GET /projects', 'listServerError', null],
    ['HTTP 429 Too Many Requests on GET /projects', 'listWillRetry', null],
    ['HTTP 408 Request Timeout on GET /projects', 'listWillRetry', null],
    ['network error on GET /projects: Could not connect to server', 'listWillRetry', null],
    ['agent not paired (no bearer in keyring)', 'listWillRetry', null],
    ['XHTTP 403 on GET', 'listWillRetry', null],
    ['HTTP 4031 on GET', 'listWillRetry', null],
    ['HTTP403', 'listWillRetry', null],
  ];
  for (const [text, key, status] of cases)
    assert.deepEqual(listFailureReason(text), { key, status }, text);
  const t = (k) => `<${k}>`;
  assert.equal(
    listFailureLine(t, 'projectsUnavailable', 'HTTP 403 Forbidden on GET /projects'),
    '<projectsUnavailable> — <listRefused> (HTTP 403)',
  );
  assert.equal(
    listFailureLine(t, 'tasksUnavailable', 'HTTP 503 Service Unavailable on GET /x'),
    '<tasksUnavailable> — <listServerError>',
  );
});

test('delay schedules of the status poll, today and the list retry', () => {
  assert.equal(statusDelay({ hidden: false, running: true }), 1000);
  assert.equal(statusDelay({ hidden: false, running: false }), 5000);
  assert.equal(statusDelay({ hidden: true, running: true }), null);

  const today = (running, failures, syncState = 'synced') =>
    todayDelay({ hidden: false, running, syncState, failures });
  assert.deepEqual(
    [0, 1, 2, 3, 4, 5, 20].map((n) => today(true, n) / 1000),
    [60, 120, 240, 480, 900, 900, 900],
  );
  assert.deepEqual(
    [0, 1, 2, 3].map((n) => today(false, n) / 1000),
    [300, 600, 900, 900],
  );
  assert.equal(today(true, 0, 'offline'), 900000);
  assert.equal(today(false, 3, 'offline'), 900000);
  assert.equal(today(true, -4), 60000);
  assert.equal(todayDelay({ hidden: true, running: true, failures: 0 }), null);

  assert.deepEqual(
    [0, 1, 2, 3, 4, 5, 50].map((n) => listRetryDelay(n) / 1000),
    [30, 60, 120, 240, 300, 300, 300],
  );
});

test('a repeating timer keeps at most one timeout and re-arms after its work', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let runs = 0;
  let release;
  const timer = repeatingTimer(
    () => 1000,
    () =>
      new Promise((resolve) => {
        runs++;
        release = resolve;
      }),
  );
  timer.arm();
  t.mock.timers.tick(1000);
  assert.equal(runs, 1);
  t.mock.timers.tick(5000); // the work has not finished: nothing more fires
  assert.equal(runs, 1);
  timer.arm(); // re-armed while the work runs
  release();
  await Promise.resolve();
  await Promise.resolve();
  t.mock.timers.tick(1000);
  assert.equal(runs, 2); // only the re-armed timeout fired, once
  release();
  timer.cancel();
  await Promise.resolve();
  await Promise.resolve();
  t.mock.timers.tick(10000);
  assert.equal(runs, 2);
  assert.equal(timer.pending(), false);
});

test("the status card's counts and badges", () => {
  const status = {
    blocked_count: 2,
    spool: { segments: 3, blocked: 5, screenshots: 1, app_usage: 4 },
  };
  assert.equal(spoolTotal(status), 8);
  assert.equal(spoolTotal({}), 0);
  assert.equal(spoolTotal({ spool: { segments: -2, screenshots: '3' } }), 3);
  assert.equal(refusedCount(status), 5);
  assert.equal(refusedCount({ blocked_count: 7 }), 7);
  assert.deepEqual(syncBadge('offline'), { label: 'syncOffline', notice: 'savedOffline' });
  assert.deepEqual(syncBadge('authIssue'), { label: 'syncAuthIssue', notice: 'savedAuthIssue' });
  assert.deepEqual(syncBadge('synced'), { label: 'syncSynced', notice: null });
  assert.deepEqual(syncBadge('somethingNew'), { label: null, notice: null });
  assert.deepEqual(syncBadge('toString'), { label: null, notice: null });
});

test('no notice says everything is saved while the local database is unavailable', () => {
  for (const [state, notice] of [
    ['offline', 'savedOffline'],
    ['retrying', 'savedWhileRetrying'],
    ['serverUnavailable', 'savedServerUnavailable'],
    ['authIssue', 'savedAuthIssue'],
  ]) {
    assert.equal(syncNotice({ sync_state: state }), notice, state);
    assert.equal(syncNotice({ sync_state: state, local_db_state: 'healthy' }), notice, state);
    assert.equal(syncNotice({ sync_state: state, local_db_state: 'recovered' }), notice, state);
    assert.equal(syncNotice({ sync_state: state, local_db_state: 'unavailable' }), null, state);
  }
  assert.equal(syncNotice({ sync_state: 'synced' }), null);
  assert.equal(syncNotice(null), null);
});

test('visible tasks: search without accents or case, filter, order by status then name', () => {
  const tasks = [
    { id: '1', name: 'zèbre', status: 'todo' },
    { id: '2', name: 'Alpha', status: 'done' },
    { id: '3', name: 'Écrire le rapport', description: null, status: 'in_progress' },
    { id: '4', name: 'beta', description: 'Préparer la RÉUNION', status: 'todo' },
    { id: '5', name: 'Ecrire', status: 'todo' },
    { id: '6', name: 'écrire', status: 'todo' },
    { id: '7', name: 'odd', status: 'blocked' },
  ];
  const ids = (list) => list.map((t) => t.id);
  assert.deepEqual(ids(visibleTasks(tasks, '', 'all')), ['4', '5', '6', '7', '1', '3', '2']);
  assert.deepEqual(ids(visibleTasks(tasks, '  REUNION ', 'all')), ['4']);
  assert.deepEqual(ids(visibleTasks(tasks, 'ecrire', 'all')), ['5', '6', '3']);
  assert.deepEqual(ids(visibleTasks(tasks, 'ecrire', 'in_progress')), ['3']);
  assert.deepEqual(ids(visibleTasks(tasks, '', 'todo')), ['4', '5', '6', '1']);
  assert.deepEqual(ids(visibleTasks(tasks, 'nothing', 'all')), []);
  assert.deepEqual(ids(tasks), ['1', '2', '3', '4', '5', '6', '7']); // the list itself is left alone
});

test("task names, a task's project and a created task", () => {
  assert.equal(taskNameProblem('   '), 'taskNameRequired');
  assert.equal(taskNameProblem(''), 'taskNameRequired');
  assert.equal(taskNameProblem('x'.repeat(500)), null);
  assert.equal(taskNameProblem(` ${'x'.repeat(500)} `), null);
  assert.equal(taskNameProblem('x'.repeat(501)), 'taskNameTooLong');
  assert.equal(taskNameProblem('😀'.repeat(250)), null);
  assert.equal(taskNameProblem('😀'.repeat(251)), 'taskNameTooLong'); // 502 UTF-16 units
  assert.equal(taskProject({ project_id: ' p2 ' }, 'p1'), 'p2');
  assert.equal(taskProject({ project_id: '  ' }, ' p1 '), 'p1');
  assert.equal(taskProject({ project_id: null }, ''), '');
  const list = [{ id: 'a' }, { id: 'b', name: 'old' }, { id: 'c' }];
  assert.deepEqual(withCreatedTask(list, { id: 'b', name: 'new' }), [
    { id: 'a' },
    { id: 'c' },
    { id: 'b', name: 'new' },
  ]);
});

test('the window sizes of the task panel', () => {
  assert.deepEqual(openPanelSize({ width: 380, height: 640 }), {
    target: { width: 880, height: 700 },
    remember: { width: 380, height: 640 },
  });
  assert.deepEqual(openPanelSize({ width: 1000, height: 800 }), { target: null, remember: null });
  assert.deepEqual(openPanelSize({ width: 1000, height: 600 }).target, {
    width: 1000,
    height: 700,
  });
  assert.deepEqual(closePanelSize({ width: 880, height: 700 }, { width: 380, height: 640 }), {
    width: 380,
    height: 640,
  });
  assert.deepEqual(closePanelSize({ width: 880, height: 700 }, { width: 500, height: 650 }), {
    width: 500,
    height: 650,
  });
  assert.deepEqual(closePanelSize({ width: 1000, height: 800 }, null), { width: 380, height: 640 });
  assert.deepEqual(closePanelSize({ width: 880, height: 900 }, { width: 1000, height: 600 }), {
    width: 380,
    height: 640,
  });
  assert.equal(closePanelSize({ width: 380, height: 640 }, null), null);
});

test('the settings the settings view saves', () => {
  const saved = settingsToSave({
    apiBaseUrl: '  https://api.test/api ',
    workspaceId: '  ',
    defaultProjectId: ' p1 ',
    idleThreshold: '',
    captureInterval: '5000',
    syncInterval: '12.9',
  });
  assert.deepEqual(saved, {
    api_base_url: 'https://api.test/api',
    workspace_id: null,
    default_project_id: 'p1',
    idle_threshold_seconds: 60,
    capture_interval_seconds: 5000,
    sync_interval_seconds: 12,
  });
  const low = settingsToSave({ idleThreshold: '-30', captureInterval: '1', syncInterval: 'abc' });
  assert.equal(low.idle_threshold_seconds, 60);
  assert.equal(low.capture_interval_seconds, 2);
  assert.equal(low.sync_interval_seconds, 10);
  assert.equal(settingsToSave({ idleThreshold: '99999999999' }).idle_threshold_seconds, 2147483647);
  assert.deepEqual(Object.keys(saved), [
    'api_base_url',
    'workspace_id',
    'default_project_id',
    'idle_threshold_seconds',
    'capture_interval_seconds',
    'sync_interval_seconds',
  ]);
});

test('autostart states and hints, the account line', () => {
  for (const s of ['on', 'off', 'disabled_in_windows', 'unsupported'])
    assert.equal(autostartState(s), s);
  for (const s of ['ON', '', null, 1, 'autostart.registry'])
    assert.equal(autostartState(s), 'unknown');
  assert.equal(autostartHintKey('disabled_in_windows'), 'autostartDisabledInWindows');
  assert.equal(autostartHintKey('unsupported'), 'autostartUnsupported');
  assert.equal(autostartHintKey('unknown'), 'autostartReadError');
  assert.equal(autostartHintKey('on'), 'autostartHint');
  assert.equal(autostartHintKey(null), 'autostartHint');
  assert.deepEqual(
    accountParts({ email: 'a@b.test', name: 'Ann', organization: 'Acme', workspace: 'Acme' }),
    ['Ann', 'a@b.test', 'Acme'],
  );
  assert.deepEqual(
    accountParts({ email: 'a@b.test', name: '', organization: null, workspace: 'Design' }),
    ['a@b.test', 'Design'],
  );
});

test('update offers and what the update window shows of them', () => {
  const check = {
    status: 'available',
    currentVersion: '0.1.12',
    newVersion: '0.2.0',
    downloadUrl: 'https://dl.test/setup.exe',
    sha256: 'a'.repeat(64),
    size: 2048,
    releaseNotes: '  General notes  ',
    releaseNotesByLanguage: { fr: 'Notes en français', ko: '   ' },
    reason: null,
  };
  assert.equal(isOfferable(check), true);
  for (const change of [
    { status: 'current' },
    { newVersion: '' },
    { downloadUrl: null },
    { sha256: undefined },
  ]) {
    assert.equal(isOfferable({ ...check, ...change }), false, JSON.stringify(change));
    assert.equal(offerFromCheck({ ...check, ...change }).phase, 'hidden');
  }
  assert.equal(isOfferable(null), false);
  const offer = offerFromCheck(check);
  assert.equal(offer.phase, 'available');
  assert.equal(offer.errorKey, null);
  assert.equal(notesText(offer, 'fr'), 'Notes en français');
  assert.equal(notesText(offer, 'ko'), 'General notes'); // blank Korean entry: the general notes
  assert.equal(
    notesText(offerFromCheck({ ...check, releaseNotes: ' ', releaseNotesByLanguage: null }), 'ko'),
    null,
  );
  assert.deepEqual(
    offerFromCheck({ ...check, releaseNotesByLanguage: undefined }).releaseNotesByLanguage,
    {},
  );
  assert.equal(installErrorKey('download.digest'), 'updateErrorDigest');
  assert.equal(installErrorKey('download.size'), 'updateError');
  assert.equal(installErrorKey('install.launch'), 'updateError');
  assert.deepEqual(
    [0, 100, 259.2, 300, 639.5, 641, 5000, Number.NaN].map(fittedHeight),
    [260, 260, 260, 300, 640, 640, 640, 260],
  );
});

test('error texts and trimming', () => {
  assert.equal(errorText('HTTP 500 on POST /x'), 'HTTP 500 on POST /x');
  assert.equal(errorText(42), '42');
  const e = new Error('boom');
  assert.ok(errorText(e).startsWith('boom\n'));
  assert.ok(errorText(e).includes('rules.test.js'));
  const bare = new Error('bare');
  bare.stack = '';
  assert.equal(errorText(bare), 'bare');
  assert.equal(trimWhiteSpace('\u00a0\u2003 x \u3000'), 'x');
  assert.equal(trimWhiteSpace('\ufeffx'), '\ufeffx');
});
