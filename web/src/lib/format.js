// How the pages write durations, times, sizes and dates.
import { DATE_LOCALES } from './i18n.js';

const DASH = '—';

function two(n) {
  return String(n).padStart(2, '0');
}

function wholeSeconds(value) {
  const n = Math.floor(Number(value));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

/** Whole seconds as hours and minutes, "HH:MM"; hours may grow beyond 99. */
export function hoursMinutes(seconds) {
  const s = wholeSeconds(seconds);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}`;
}

/** Today's total, or a dash while there is none. */
export function todayText(seconds) {
  return seconds == null ? DASH : hoursMinutes(seconds);
}

/** Time elapsed since an RFC 3339 instant, "HH:MM:SS", never negative. */
export function elapsedText(startedAt, nowMs) {
  const start = startedAt ? Date.parse(startedAt) : NaN;
  if (!Number.isFinite(start)) return '00:00:00';
  const s = wholeSeconds((nowMs - start) / 1000);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** An idle time: "42s" under a minute, else "3m 07s". */
export function idleText(seconds) {
  const s = wholeSeconds(seconds);
  if (s < 60) return `${s}s`;
  return `${Math.floor(s / 60)}m ${two(s % 60)}s`;
}

/** The local time of an RFC 3339 instant in the web view's locale, or a dash. */
export function localTime(instant, { seconds = false } = {}) {
  const ms = instant ? Date.parse(instant) : NaN;
  if (!Number.isFinite(ms)) return DASH;
  const options = { hour: '2-digit', minute: '2-digit' };
  if (seconds) options.second = '2-digit';
  return new Date(ms).toLocaleTimeString(undefined, options);
}

/** The day and short month of a task's update time in the language's locale, or null. */
export function taskDate(updatedAt, language) {
  if (typeof updatedAt !== 'string' || updatedAt === '') return null;
  const ms = Date.parse(updatedAt);
  if (!Number.isFinite(ms)) return null;
  const locale = DATE_LOCALES[language] ?? 'fr-FR';
  return new Date(ms).toLocaleDateString(locale, { day: 'numeric', month: 'short' });
}

/**
 * A text in at most `limit` characters: runs of white space become one blank;
 * a longer text is cut at its last blank after 60% of the limit when there is
 * one, and ends with "…".
 */
export function shorten(text, limit = 80) {
  const flat = String(text ?? '')
    .replace(/\p{White_Space}+/gu, ' ')
    .replace(/^ | $/g, '');
  const chars = Array.from(flat);
  if (chars.length <= limit) return flat;
  let cut = chars.slice(0, limit);
  const blank = cut.lastIndexOf(' ');
  if (blank > limit * 0.6) cut = cut.slice(0, blank);
  return `${cut.join('').replace(/ +$/, '')}…`;
}

/** An installer's size, "12.3 Mo" or "640 Ko"; the empty text when unknown. */
export function sizeText(size) {
  if (typeof size !== 'number' || !Number.isFinite(size) || size <= 0) return '';
  const megabytes = size / 1048576;
  if (megabytes >= 1) return `${megabytes.toFixed(1)} Mo`;
  return `${Math.max(1, Math.round(size / 1024))} Ko`;
}
