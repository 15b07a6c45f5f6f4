// Small text helpers shared by both pages.

// Unicode White_Space, as the agent trims (String.prototype.trim would also
// drop U+FEFF, which is not white space).
const EDGES = /^\p{White_Space}+|\p{White_Space}+$/gu;

/** The text without white space at either end. */
export function trimWhiteSpace(text) {
  return String(text).replace(EDGES, '');
}

/** True when the text is absent or only white space. */
export function isBlank(text) {
  return text == null || trimWhiteSpace(text) === '';
}

/**
 * The text of a failure as the pages log and show it: an error's message,
 * followed by a newline and its stack when it has one; anything else (the
 * bridge rejects with the command's error text) as text.
 */
export function errorText(e) {
  if (e instanceof Error || (e && typeof e === 'object' && typeof e.message === 'string')) {
    return e.stack ? `${e.message}\n${e.stack}` : String(e.message);
  }
  return String(e);
}

/** The failure as one short text: an error's message, or the value as text. */
export function messageText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}
