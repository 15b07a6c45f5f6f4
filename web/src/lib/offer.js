// The update offer: which checks are worth offering and what the update
// window shows of them.
import { trimWhiteSpace } from './text.js';

const filled = (v) => typeof v === 'string' && v !== '';

/** The offer shown when there is nothing to install. */
export function idleOffer() {
  return {
    phase: 'hidden',
    currentVersion: '',
    newVersion: null,
    releaseNotes: null,
    releaseNotesByLanguage: {},
    downloadUrl: null,
    sha256: null,
    size: null,
    errorKey: null,
  };
}

/** True when an update check found a release that can be installed. */
export function isOfferable(check) {
  return (
    check != null &&
    typeof check === 'object' &&
    check.status === 'available' &&
    filled(check.newVersion) &&
    filled(check.downloadUrl) &&
    filled(check.sha256)
  );
}

/** The offer made from an update check (the idle offer when it offers nothing). */
export function offerFromCheck(check) {
  if (!isOfferable(check)) return idleOffer();
  const notes = check.releaseNotesByLanguage;
  return {
    phase: 'available',
    currentVersion: typeof check.currentVersion === 'string' ? check.currentVersion : '',
    newVersion: check.newVersion,
    releaseNotes: typeof check.releaseNotes === 'string' ? check.releaseNotes : null,
    releaseNotesByLanguage:
      notes && typeof notes === 'object' && !Array.isArray(notes) ? notes : {},
    downloadUrl: check.downloadUrl,
    sha256: check.sha256,
    size: typeof check.size === 'number' ? check.size : null,
    errorKey: null,
  };
}

/** The release notes to show in a language, or null for none. */
export function notesText(offer, language) {
  const own = offer.releaseNotesByLanguage?.[language];
  if (typeof own === 'string' && trimWhiteSpace(own) !== '') return trimWhiteSpace(own);
  if (typeof offer.releaseNotes === 'string') {
    const general = trimWhiteSpace(offer.releaseNotes);
    if (general !== '') return general;
  }
  return null;
}

/** The alert shown for a failed download or install. */
export function installErrorKey(text) {
  return String(text).includes('download.digest') ? 'updateErrorDigest' : 'updateError';
}

/** The update window's height for a content height, within 260 to 640. */
export function fittedHeight(contentHeight) {
  const h = Number.isFinite(contentHeight) ? Math.ceil(contentHeight) : 0;
  return Math.min(640, Math.max(260, h));
}
