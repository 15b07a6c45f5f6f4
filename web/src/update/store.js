// The update window's state, composed of one module per concern (state/*.js):
// the offer and its phases, the answers later and skip, the window's height
// and the page's start-up. The page only reads these signals and calls these
// actions.
import { signal } from '@preact/signals';
import { lookup } from '../lib/i18n.js';
import { bridgeDeps, pick } from '../lib/page_state.js';
import { createDismissal } from './state/dismissal.js';
import { createLifecycle } from './state/lifecycle.js';
import { createInstallation } from './state/installation.js';
import { createWindowHeight } from './state/window_height.js';

/** The real agent, log, window, event listener, document, window and ResizeObserver. */
function realDeps(deps) {
  return {
    ...bridgeDeps(deps),
    view: deps.view ?? globalThis,
    Observer: deps.ResizeObserver ?? globalThis.ResizeObserver,
  };
}

/** The page's own state: whether it still loads, and its language. */
function createPage() {
  const language = signal('fr');
  return {
    loading: signal(true),
    language,
    /** The text of a key in the page's language (read while rendering, so a change redraws it). */
    t: (key) => lookup(language.value, key),
  };
}

/** Makes the update window's state; each of `deps` (tests) replaces the real one. */
export function createUpdateStore(deps = {}) {
  const { commands, log, win, listen, doc, view, Observer } = realDeps(deps);
  const page = createPage();
  const height = createWindowHeight({ win, log, doc, view });
  const installation = createInstallation({ commands, log, fitHeight: height.fitHeight });
  const dismissal = createDismissal({ commands, log, offer: installation.offer });
  const lifecycle = createLifecycle({
    ...{ commands, log, doc, listen, Observer, page, installation, dismissal, height },
  });

  return {
    ...page,
    ...pick(installation, 'offer', 'busy', 'installable', 'install'),
    ...pick(dismissal, 'later', 'skip'),
    ...pick(height, 'fitRequest', 'rendered', 'fitHeight'),
    ...pick(lifecycle, 'mount', 'dispose'),
  };
}
