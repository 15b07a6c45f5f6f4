// The four text tables against each other, and the language rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LANGUAGES, TABLES, lookup, normaliseLanguage } from '../src/lib/i18n.js';

const PRODUCT = 'Fennowick';
const english = TABLES.en;
const keys = Object.keys(english);

test('every table holds the same 188 keys in the same order, none empty', () => {
  assert.equal(keys.length, 188);
  for (const code of LANGUAGES) {
    assert.deepEqual(Object.keys(TABLES[code]), keys, `keys of ${code}`);
    for (const [key, text] of Object.entries(TABLES[code])) {
      assert.equal(typeof text, 'string', `${code}.${key}`);
      assert.notEqual(text.trim(), '', `${code}.${key} is empty`);
    }
  }
});

test('the product word stays in Latin letters in the same 19 texts of every table', () => {
  const withProduct = (code) => keys.filter((k) => TABLES[code][k].includes(PRODUCT));
  assert.equal(withProduct('en').length, 19);
  for (const code of LANGUAGES) assert.deepEqual(withProduct(code), withProduct('en'), code);
});

test('Korean and Japanese are written for every key', () => {
  const same = ['french', 'english', 'korean', 'japanese', 'apiBaseUrlPlaceholder'];
  for (const code of ['ko', 'ja']) {
    for (const key of keys) {
      if (same.includes(key)) assert.equal(TABLES[code][key], english[key], `${code}.${key}`);
      else assert.notEqual(TABLES[code][key], english[key], `${code}.${key} is still English`);
    }
  }
  // Every table names each language in that language.
  for (const code of LANGUAGES) {
    assert.deepEqual(
      ['french', 'english', 'korean', 'japanese'].map((k) => TABLES[code][k]),
      ['Français', 'English', '한국어', '日本語'],
    );
  }
});

test('badges keep their middle dot and progress texts their ellipsis in every language', () => {
  const dotted = ['syncOffline', 'syncRetrying', 'syncServerUnavailable', 'syncAuthIssue'];
  const progress = [
    'starting',
    'loadingProjects',
    'importing',
    'saving',
    'loadingTasks',
    'creatingTask',
    'switching',
    'updateChecking',
    'updateDownloading',
    'updateStarting',
  ];
  for (const code of LANGUAGES) {
    for (const key of dotted) assert.ok(TABLES[code][key].includes(' · '), `${code}.${key}`);
    for (const key of progress) assert.ok(TABLES[code][key].includes('…'), `${code}.${key}`);
  }
});

test('texts are plain: no markup and no placeholders', () => {
  for (const code of LANGUAGES) {
    for (const [key, text] of Object.entries(TABLES[code])) {
      assert.doesNotMatch(text, /<\/?[a-z][^>]*>|\{\}|\{\d\}|%s/i, `${code}.${key}`);
    }
  }
});

test('a few texts keep their exact typography', () => {
  assert.equal(TABLES.fr.workingOn, 'Sur quoi travaillez-vous ?');
  assert.equal(TABLES.fr.localDbRecovered.slice(0, 25), 'La base locale de l’agent');
  assert.equal(TABLES.fr.syncAuthIssue, 'Session expirée · reconnectez l’agent');
  assert.equal(TABLES.en.bootFailedHint.includes('logs\\frontend.log'), true);
  assert.equal(TABLES.fr.tokenStatus, 'État :');
  assert.equal(TABLES.en.refusedKept.includes('submitted week…) — kept'), true);
  assert.equal(TABLES.ko.updateStarting, '설치 중… Fennowick이 닫힌 후 자동으로 다시 열립니다.');
  assert.equal(TABLES.ja.afk, '(離席中)');
});

test('language codes are normalised as the agent reads them', () => {
  const cases = [
    ['EN', 'en'],
    ['  en  ', 'en'],
    ['en_GB', 'en'],
    ['en-US', 'en'],
    ['EN_us', 'en'],
    ['JA', 'ja'],
    ['ja-JP', 'ja'],
    ['ko_KR', 'ko'],
    ['\u3000fr\n', 'fr'],
    ['de', 'fr'],
    ['', 'fr'],
    ['   ', 'fr'],
    ['\uFEFFen', 'fr'], // not white space, as for the agent
    ['\u212Ao', 'fr'], // the Kelvin sign is no ASCII K
    [undefined, 'fr'],
    [null, 'fr'],
    [7, 'fr'],
  ];
  for (const [value, want] of cases)
    assert.equal(normaliseLanguage(value), want, JSON.stringify(value));
});

test('a missing text falls back to English, then to its key', () => {
  const tables = { en: { a: 'A', b: 'B' }, ko: { a: '가' } };
  assert.equal(lookup('ko', 'a', tables), '가');
  assert.equal(lookup('ko', 'b', tables), 'B');
  assert.equal(lookup('xx', 'a', tables), 'A');
  assert.equal(lookup('ko', 'nowhere', tables), 'nowhere');
  assert.equal(lookup('ko', 'constructor', tables), 'constructor');
  assert.equal(lookup('fr', 'tabTracker'), 'Suivi');
  assert.equal(lookup('ja', 'tabTracker'), 'トラッカー');
});
