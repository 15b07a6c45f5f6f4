// The main window's keys that act outside any control.

/** The page's key handler: Escape closes the about dialog when open, else the menu. */
export function createKeyHandler({ menu }) {
  return function onKey(event) {
    if (event.key !== 'Escape') return;
    if (menu.aboutOpen.value) menu.closeAbout();
    else if (menu.menuOpen.value) menu.closeMenu();
  };
}
