// The update window: the offered release with install, later and skip.
import { useLayoutEffect } from 'preact/hooks';
import { Check, Download } from '../icons.jsx';
import { sizeText } from '../lib/format.js';
import { notesText } from '../lib/offer.js';
import { usePageStore } from '../lib/page_store.jsx';

export function UpdatePage({ store }) {
  usePageStore(store, store.mount);
  // Reports each redraw that a height fit waits for.
  const request = store.fitRequest.value;
  useLayoutEffect(() => store.rendered(request), [store, request]);

  const loading = store.loading.value;
  const offer = store.offer.value;
  return (
    <div
      class="update-dialog"
      role="dialog"
      aria-labelledby="update-heading"
      aria-busy={loading ? 'true' : 'false'}
    >
      {loading ? (
        <h1 class="update-checking" id="update-heading">
          {store.t('updateChecking')}
        </h1>
      ) : offer.newVersion ? (
        <OfferView store={store} offer={offer} />
      ) : (
        <UpToDate store={store} />
      )}
    </div>
  );
}

function UpToDate({ store }) {
  const { t } = store;
  return (
    <>
      <div class="update-head">
        <span class="update-badge ok" aria-hidden="true">
          <Check size={22} />
        </span>
        <h1 id="update-heading">{t('updateNone')}</h1>
      </div>
      <div class="update-actions">
        <button type="button" class="button" onClick={() => store.later()}>
          {t('close')}
        </button>
      </div>
    </>
  );
}

function OfferView({ store, offer }) {
  const { t } = store;
  const busy = store.busy.value;
  const size = sizeText(offer.size);
  const notes = notesText(offer, store.language.value);
  return (
    <>
      <div class="update-head">
        <span class="update-badge" aria-hidden="true">
          <Download size={22} />
        </span>
        <div>
          <h1 id="update-heading">{t('updateTitle')}</h1>
          <p class="versions">
            <span>{offer.currentVersion}</span>
            <span aria-hidden="true"> → </span>
            <span class="new-version">{offer.newVersion}</span>
            {size && ' '}
            {size && <span class="size-chip">{size}</span>}
          </p>
        </div>
      </div>
      {notes !== null && (
        <section class="notes" aria-labelledby="notes-heading">
          <h2 id="notes-heading">{t('updateNotes')}</h2>
          <p class="notes-text">{notes}</p>
        </section>
      )}
      <p class="keeps-data">{`✓ ${t('updateKeepsData')}`}</p>
      {offer.phase === 'failed' && offer.errorKey && (
        <p class="alert" role="alert">
          {t(offer.errorKey)}
        </p>
      )}
      {busy && (
        <div class="progress" role="status">
          <div class="progress-bar" aria-hidden="true">
            <span />
          </div>
          <p>{t(offer.phase === 'downloading' ? 'updateDownloading' : 'updateStarting')}</p>
        </div>
      )}
      <div class="update-actions">
        <button
          type="button"
          class="button primary"
          disabled={busy || !store.installable.value}
          onClick={() => store.install()}
        >
          {t('updateInstallNow')}
        </button>
        <button type="button" class="button" disabled={busy} onClick={() => store.later()}>
          {t('updateRemindLater')}
        </button>
        <button
          type="button"
          class="button quiet skip"
          disabled={busy}
          onClick={() => store.skip()}
        >
          {t('updateSkipVersion')}
        </button>
      </div>
    </>
  );
}
