// The update window's height, fitted to its content: after each redraw that
// a fit asked for, when the hidden page is shown, and when the content
// changes size on its own.
import { signal } from '@preact/signals';
import { fittedHeight } from '../../lib/offer.js';
import { errorText } from '../../lib/text.js';

const WIDTH = 520;

/**
 * `win` is the update window's bridge (its size); `doc` and `view` are the
 * page's document and window, whose body is measured.
 */
export function createWindowHeight({ win, log, doc, view }) {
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

  /** The component drew the view of fit `request` (and of every one before it). */
  function rendered(request) {
    const due = fitWaiters.filter((w) => w.request <= request);
    if (!due.length) return;
    fitWaiters = fitWaiters.filter((w) => w.request > request);
    deferred.push(...due);
    measureDeferred();
  }

  function visibilityChanged() {
    if (deferred.length || asked !== null) measureDeferred();
  }

  // The content changed size on its own (a longer text, a larger font, the
  // notes following the window's height): the window follows it, unless the
  // viewport is neither the one last seen nor the size asked for, which means
  // the user resized the window (or the system kept it from that size) and
  // the page leaves it so until its content changes again.
  function contentResized() {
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

  return { fitRequest, rendered, fitHeight, visibilityChanged, contentResized };
}
