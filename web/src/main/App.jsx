// The main window: header with tabs and menu, the tracker or settings view,
// the task panel, the toast and the about dialog.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Dots, Mark } from '../icons.jsx';
import { usePageStore } from '../lib/page_store.jsx';
import { accountParts, hasAccount } from './rules.js';
import { SettingsView } from './SettingsView.jsx';
import { TaskPanel } from './TaskPanel.jsx';
import { TrackerView } from './TrackerView.jsx';

export function App({ store }) {
  usePageStore(store, store.boot);

  const withPanel = store.panelShown.value;
  return (
    <div class={withPanel ? 'app with-panel' : 'app'}>
      <Header store={store} />
      <div class="columns">
        <main class="main-column" id="main-view">
          {store.tab.value === 'settings' ? (
            <SettingsView store={store} />
          ) : (
            <TrackerView store={store} />
          )}
        </main>
        {withPanel && <TaskPanel store={store} />}
      </div>
      <Toast store={store} />
      {store.aboutOpen.value && <AboutDialog store={store} />}
    </div>
  );
}

function Header({ store }) {
  const { t } = store;
  const menuButton = useRef(null);
  const tab = store.tab.value;
  const tabButton = (name, key) => (
    <button
      type="button"
      class={tab === name ? 'tab active' : 'tab'}
      aria-current={tab === name ? 'page' : undefined}
      onClick={() => store.openTab(name)}
    >
      {t(key)}
    </button>
  );
  return (
    <header class="topbar">
      <span class="brand" title="Fennowick">
        <Mark size={22} />
      </span>
      <nav class="tabs" aria-label="Fennowick">
        {tabButton('main', 'tabTracker')}
        {tabButton('settings', 'tabSettings')}
      </nav>
      <button
        type="button"
        ref={menuButton}
        class="icon-button menu-button"
        title={t('menuLabel')}
        aria-label={t('menuLabel')}
        aria-haspopup="menu"
        aria-expanded={store.menuOpen.value ? 'true' : 'false'}
        onClick={() => (store.menuOpen.value ? store.closeMenu() : store.openMenu())}
      >
        <Dots size={18} />
      </button>
      {store.menuOpen.value && <Menu store={store} returnFocus={menuButton} />}
    </header>
  );
}

function focusables(root) {
  return [...root.querySelectorAll('button:not([disabled]), [href], input, select, textarea')];
}

function Menu({ store, returnFocus }) {
  const { t } = store;
  const box = useRef(null);
  useLayoutEffect(() => {
    box.current?.querySelector('[role="menuitem"]')?.focus();
    const back = returnFocus.current;
    const menu = box.current;
    return () => {
      // Focus goes back to the menu button unless an item moved it elsewhere.
      const at = document.activeElement;
      if (!at || at === document.body || menu?.contains(at)) back?.focus();
    };
  }, [returnFocus]);
  const onKeyDown = (event) => {
    const items = [...box.current.querySelectorAll('[role="menuitem"]')];
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'ArrowDown') next = items[(at + 1) % items.length];
    else if (event.key === 'ArrowUp') next = items[(at - 1 + items.length) % items.length];
    else if (event.key === 'Home') next = items[0];
    else if (event.key === 'End') next = items[items.length - 1];
    else if (event.key === 'Tab') store.closeMenu();
    if (next) {
      event.preventDefault();
      next.focus();
    }
  };
  const account = store.account.value;
  const parts = hasAccount(account) ? accountParts(account) : [];
  return (
    <>
      <div class="scrim" onClick={() => store.closeMenu()} />
      <div class="menu" role="menu" aria-label={t('menuLabel')} ref={box} onKeyDown={onKeyDown}>
        <div class="menu-account" role="none">
          <span class="menu-caption">{t('signedInAs')}</span>
          {parts.length ? (
            <span class="menu-who">
              {parts.map((part, i) => (
                <span key={i} title={part === account.email ? account.email : undefined}>
                  {i > 0 && ' · '}
                  {part}
                </span>
              ))}
            </span>
          ) : (
            <span class="menu-who muted">{t('accountNotLoaded')}</span>
          )}
        </div>
        <button type="button" role="menuitem" onClick={() => store.openDashboard()}>
          {t('openDashboard')}
        </button>
        <button type="button" role="menuitem" onClick={() => store.refreshData()}>
          {t('refreshData')}
        </button>
        <button type="button" role="menuitem" onClick={() => store.openAbout()}>
          {t('about')}
        </button>
      </div>
    </>
  );
}

function AboutDialog({ store }) {
  const { t } = store;
  const box = useRef(null);
  useLayoutEffect(() => {
    const before = document.activeElement;
    box.current?.querySelector('.dialog-close')?.focus();
    return () => before?.focus?.();
  }, []);
  // Tab stays inside the dialog while it is open.
  const onKeyDown = (event) => {
    if (event.key !== 'Tab') return;
    const items = focusables(box.current);
    if (!items.length) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
  const info = store.appInfo.value;
  const address = store.dashboard.value;
  return (
    <>
      <div class="scrim dim" onClick={() => store.closeAbout()} />
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="about-title"
        ref={box}
        onKeyDown={onKeyDown}
      >
        <div class="dialog-head">
          <Mark size={36} />
          <div>
            <h2 id="about-title">{t('aboutTitle')}</h2>
            <p class="muted">{t('aboutTagline')}</p>
          </div>
        </div>
        <dl class="facts">
          <dt>{t('aboutVersion')}</dt>
          <dd>{info?.version || '—'}</dd>
          <dt>{t('aboutPlatform')}</dt>
          <dd>{info?.platform || '—'}</dd>
        </dl>
        {address && (
          <button type="button" class="link address" onClick={() => store.openDashboard()}>
            {address}
          </button>
        )}
        <div class="dialog-actions">
          <button type="button" class="button dialog-close" onClick={() => store.closeAbout()}>
            {t('close')}
          </button>
        </div>
      </div>
    </>
  );
}

function Toast({ store }) {
  const toast = store.toast.value;
  return (
    <div class="toast-area" role="status" aria-live="polite">
      {toast && (
        <div class={toast.kind === 'err' ? 'toast err' : 'toast ok'}>
          {toast.key ? store.t(toast.key) : toast.text}
        </div>
      )}
    </div>
  );
}
