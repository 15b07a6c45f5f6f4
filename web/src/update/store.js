// The update window's state: the offer, its phases, and the window's height.
import { computed, signal } from '@preact/signals';
import { api as agentApi, log as agentLog } from '../lib/api.js';
import { currentWindow, listen as bridgeListen } from '../bridge.js';
import { lookup, normaliseLanguage } from '../lib/i18n.js';
import { fittedHeight, idleOffer, installErrorKey, offerFromCheck } from '../lib/offer.js';
import { errorText } from '../lib/text.js';

const WIDTH = 520;

/** Makes the update window's state; `deps` replaces the real bridge (tests). */
export function createUpdateStore(deps = {}) {
  const api = deps.api ?? agentApi;
  const log = deps.log ?? agentLog;
  const win = deps.window ?? currentWindow;
  const listen = deps.listen ?? bridgeListen;
  const doc = deps.document ?? globalThis.document;
  const view = deps.view ?? globalThis;
  const Observer = deps.ResizeObserver ?? globalThis.ResizeObserver;

  const loading = signal(true);
  const language = signal('fr');
  const offer = signal(idleOffer());
  const busy = computed(
    () => offer.value.phase === 'downloading' || offer.value.phase === 'starting',
  );
  const installable = computed(() => offer.value.phase === 'available');
  const t = (key) => lookup(language.value, key);

  // The height is measured once the view has been redrawn: each request
  // bumps `fitRequest`, and the component reports its layout through rendered().
  // The agent sends an offer before it shows the window, and a hidden page has
  // no real width to lay its text out in: there the measure waits until the
  // page is shown.
  const fitRequest = signal(0);
  let fitWaiters = []; // fits whose redraw has not been reported yet
  let deferred = []; // fits redrawn, waiting for the page to be shown
  let asked = null; // the height last asked for
  let seen = null; // the viewport when the page last looked at it
  let unlisten = null;
  let disposed = false;
  let observer = null;

  const shown = () => doc.visibilityState !== 'hidden' && doc.documentElement.clientWidth > 0;
  const viewport = () => ({ width: view.innerWidth, height: view.innerHeight });

  function setHeight() {
    const height = fittedHeight(doc.body.scrollHeight);
    asked = height;
    seen = viewport();
    return win.setSize({ width: WIDTH, height }).catch((e) => {
      log('info', `update.window resize: ${errorText(e)}`);
    });
  }

  /** Once the page is shown, measures for the fits redrawn and settles them. */
  function measureDeferred() {
    if (!shown()) return;
    const due = deferred;
    deferred = [];
    const done = setHeight();
    for (const w of due) w.resolve(done);
  }

  function rendered(request) {
    const due = fitWaiters.filter((w) => w.request <= request);
    if (!due.length) return;
    fitWaiters = fitWaiters.filter((w) => w.request > request);
    deferred.push(...due);
    measureDeferred();
  }

  function onVisibility() {
    if (deferred.length || asked !== null) measureDeferred();
  }

  // The content changed size on its own (a longer text, a larger font, the
  // notes following the window's height): the window follows it, unless the
  // viewport is neither the one last seen nor the size asked for, which means
  // the user resized the window (or the system kept it from that size) and
  // the page leaves it so until its content changes again.
  function onContentResize() {
    if (!shown()) return;
    // Shown before its width was laid out, the page measures once it is.
    if (deferred.length) return measureDeferred();
    if (asked === null) return;
    const now = viewport();
    const same = seen && now.width === seen.width && now.height === seen.height;
    const fitted = now.width === WIDTH && now.height === asked;
    seen = now;
    if ((same || fitted) && fittedHeight(doc.body.scrollHeight) !== asked) setHeight();
  }

  /** Fits the window's height to the view; resolves once the size is set. */
  function fitHeight() {
    const request = fitRequest.value + 1;
    const settled = new Promise((resolve) => fitWaiters.push({ request, resolve }));
    fitRequest.value = request;
    return settled;
  }

  async function start() {
    try {
      const stop = await listen('update-offer', (event) => {
        offer.value = offerFromCheck(event.payload);
        loading.value = false;
        fitHeight();
      });
      unlisten = stop;
      if (disposed) stop().catch(() => {});
    } catch {
      // The offer still arrives through the pending read below.
    }
    try {
      const settings = await api.getSettings();
      language.value = normaliseLanguage(settings?.language);
    } catch (e) {
      log('info', `update.window language: ${errorText(e)}`);
    }
    try {
      const pending = await api.pendingUpdate();
      if (pending !== null) offer.value = offerFromCheck(pending);
    } catch (e) {
      // An offer the event brought while the read was out stays: the read
      // failing says nothing about it.
      log('info', `update.window pending: ${errorText(e)}`);
    }
    loading.value = false;
    await fitHeight();
  }

  async function install() {
    const current = offer.value;
    if (current.phase !== 'available' || !current.downloadUrl || !current.sha256) return;
    offer.value = { ...current, phase: 'downloading', errorKey: null };
    fitHeight();
    try {
      const path = await api.downloadUpdate({
        url: current.downloadUrl,
        sha256: current.sha256,
        size: current.size ?? null,
      });
      offer.value = { ...offer.value, phase: 'starting' };
      await api.installUpdate(path);
      // The agent ends itself shortly after starting the installer.
    } catch (e) {
      const why = errorText(e);
      offer.value = { ...offer.value, phase: 'failed', errorKey: installErrorKey(why) };
      log('error', `update.install: ${why}`);
      fitHeight();
    }
  }

  async function later() {
    try {
      await api.dismissUpdate();
    } catch (e) {
      log('info', `update.dismiss: ${errorText(e)}`);
    }
  }

  async function skip() {
    const version = offer.value.newVersion;
    if (!version) return;
    try {
      await api.skipUpdate(version);
    } catch (e) {
      log('info', `update.skip: ${errorText(e)}`);
      await later();
    }
  }

  function onKey(event) {
    if (event.key === 'Escape' && offer.value.phase !== 'downloading') later();
  }

  function mount() {
    doc.addEventListener('keydown', onKey);
    doc.addEventListener('visibilitychange', onVisibility);
    if (Observer) {
      observer = new Observer(onContentResize);
      observer.observe(doc.body);
    }
    start();
  }

  function dispose() {
    disposed = true;
    doc.removeEventListener('keydown', onKey);
    doc.removeEventListener('visibilitychange', onVisibility);
    observer?.disconnect();
    if (unlisten) unlisten().catch(() => {});
  }

  return {
    loading,
    language,
    offer,
    busy,
    installable,
    fitRequest,
    t,
    rendered,
    fitHeight,
    mount,
    dispose,
    install,
    later,
    skip,
  };
}
