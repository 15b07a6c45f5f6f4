// Languages and the lookup of the interface's texts.
import fr from '../texts/fr.js';
import en from '../texts/en.js';
import ko from '../texts/ko.js';
import ja from '../texts/ja.js';
import { trimWhiteSpace } from './text.js';

/** The interface's languages, in the order the settings view lists them. */
export const LANGUAGES = ['fr', 'en', 'ko', 'ja'];
export const DEFAULT_LANGUAGE = 'fr';

/** The key of each language's own name. */
export const LANGUAGE_NAME_KEYS = { fr: 'french', en: 'english', ko: 'korean', ja: 'japanese' };

/** The locale of each language, for dates. */
export const DATE_LOCALES = { fr: 'fr-FR', en: 'en-GB', ko: 'ko-KR', ja: 'ja-JP' };

export const TABLES = { fr, en, ko, ja };

/**
 * One of the four language codes for any value, as the agent reads its
 * settings: trimmed, ASCII letters lower-cased, the part before the first
 * "-" or "_"; anything else is French.
 */
export function normaliseLanguage(value) {
  if (typeof value !== 'string') return DEFAULT_LANGUAGE;
  const lowered = trimWhiteSpace(value).replace(/[A-Z]/g, (c) => c.toLowerCase());
  const code = lowered.replace(/_/g, '-').split('-')[0];
  return LANGUAGES.includes(code) ? code : DEFAULT_LANGUAGE;
}

/** The text of a key in a language; English when missing, else the key. */
export function lookup(language, key, tables = TABLES) {
  const own = Object.hasOwn(tables, language) ? tables[language] : undefined;
  if (own && Object.hasOwn(own, key)) return own[key];
  if (tables.en && Object.hasOwn(tables.en, key)) return tables.en[key];
  return key;
}
