// The header menu (account, the service's web application, data refresh)
// and the about dialog.
import { computed, signal } from '@preact/signals';
import { errorText } from '../../lib/text.js';
import { dashboardAddress } from '../rules.js';

/**
 * `openUrl(address)` opens an address in the default browser; `refresh()`
 * reloads the page's data for the menu's refresh (awaiting what it must).
 */
export function createMenu({ commands, log, showToast, openUrl, settings, hasToken, refresh }) {
  const menuOpen = signal(false);
  const aboutOpen = signal(false);
  const appInfo = signal(null);
  const account = signal(null);
  const dashboard = computed(() => dashboardAddress(settings.value?.api_base_url));

  function openMenu() {
    menuOpen.value = true;
    if (!appInfo.value) {
      commands.appInfo().then(
        (info) => (appInfo.value = info),
        (e) => log('error', `app.info failed: ${errorText(e)}`),
      );
    }
    if (!account.value && hasToken.value) {
      commands.accountInfo().then(
        (info) => (account.value = info),
        (e) => log('info', `account.info skipped: ${errorText(e)}`),
      );
    }
  }

  function closeMenu() {
    menuOpen.value = false;
  }

  /** Opens the service's web application in the default browser (http and https only). */
  async function openDashboard() {
    closeMenu();
    const address = dashboard.value;
    if (!address) {
      showToast('err', { key: 'dashboardUnavailable' });
      return;
    }
    try {
      await openUrl(address);
    } catch (e) {
      log('error', `dashboard.open failed: ${errorText(e)}`);
      showToast('err', { key: 'dashboardOpenFailed' });
    }
  }

  async function refreshData() {
    closeMenu();
    await refresh();
    try {
      account.value = await commands.accountInfo();
    } catch {
      // the account line keeps what it had
    }
    showToast('ok', { key: 'dataRefreshed' });
  }

  function openAbout() {
    closeMenu();
    aboutOpen.value = true;
  }

  function closeAbout() {
    aboutOpen.value = false;
  }

  return {
    menuOpen,
    aboutOpen,
    appInfo,
    account,
    dashboard,
    openMenu,
    closeMenu,
    openDashboard,
    refreshData,
    openAbout,
    closeAbout,
  };
}
