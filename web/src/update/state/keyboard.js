// The update window's keys that act outside any control.

/** The page's key handler: Escape answers later, except while the download runs. */
export function createKeyHandler({ installation, dismissal }) {
  return function onKey(event) {
    if (event.key === 'Escape' && installation.offer.value.phase !== 'downloading')
      dismissal.later();
  };
}
