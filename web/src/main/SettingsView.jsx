// The settings tab: language, pairing by connection code, the API
// connection, the capture intervals and start with the session.
import { cloneElement } from 'preact';
import { Flag } from '../icons.jsx';
import { LANGUAGES, LANGUAGE_NAME_KEYS } from '../lib/i18n.js';
import { isBlank } from '../lib/text.js';
import { autostartHintKey } from './rules.js';

// The shape of a connection code, as the service's web application gives it.
const CODE_PLACEHOLDER =
  '{ "apiBaseUrl": "https://…/api",\n  "workspaceId": "…",\n  "token": "fnwagent:…"\n}';

// An input's value and its edits, kept in a signal of the form.
const bind = (sig) => ({ value: sig.value, onInput: (e) => (sig.value = e.currentTarget.value) });

export function SettingsView({ store }) {
  const f = store.form.value;
  if (!f) return null;
  const { t } = store;
  const busy = f.busy.value;
  const hasToken = store.hasToken.value;
  return (
    <form
      class="settings stack"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        store.saveSettings();
      }}
    >
      <h1 class="view-title">{t('settingsTitle')}</h1>

      <fieldset class="card">
        <legend>{t('language')}</legend>
        <div class="languages">
          {LANGUAGES.map((code) => (
            <button
              type="button"
              key={code}
              class="language"
              lang={code}
              aria-pressed={store.language.value === code ? 'true' : 'false'}
              onClick={() => store.chooseLanguage(code)}
            >
              <Flag language={code} />
              <span>{t(LANGUAGE_NAME_KEYS[code])}</span>
            </button>
          ))}
        </div>
        <p class="hint">{t('languageHint')}</p>
      </fieldset>

      <fieldset class="card">
        <legend>{t('connectionCode')}</legend>
        <textarea
          rows={6}
          spellcheck={false}
          autocomplete="off"
          aria-label={t('connectionCode')}
          aria-describedby="code-hint"
          placeholder={CODE_PLACEHOLDER}
          {...bind(f.code)}
        />
        <p class="hint" id="code-hint">
          {t('connectionCodeHint')}
        </p>
        <button
          type="button"
          class="button primary"
          disabled={busy || isBlank(f.code.value)}
          onClick={() => store.importCode()}
        >
          {t(busy ? 'importing' : 'importCode')}
        </button>
      </fieldset>

      <fieldset class="card">
        <legend>{t('apiConnection')}</legend>
        <TextField id="f-api" label={t('apiBaseUrl')} hint={t('apiBaseUrlHint')}>
          <input
            type="url"
            spellcheck={false}
            placeholder={t('apiBaseUrlPlaceholder')}
            {...bind(f.apiBaseUrl)}
          />
        </TextField>
        <TextField id="f-workspace" label={t('workspaceId')}>
          <input
            type="text"
            spellcheck={false}
            placeholder={t('workspaceIdPlaceholder')}
            {...bind(f.workspaceId)}
          />
        </TextField>
        <TextField id="f-project" label={t('defaultProjectId')}>
          <input
            type="text"
            spellcheck={false}
            placeholder={t('defaultProjectPlaceholder')}
            {...bind(f.defaultProjectId)}
          />
        </TextField>
        <TextField
          id="f-token"
          label={t('bearerToken')}
          hint={`${t('tokenStatus')} ${t(hasToken ? 'tokenStatusStored' : 'tokenStatusMissing')}`}
        >
          <input
            type="password"
            autocomplete="new-password"
            spellcheck={false}
            placeholder={t(hasToken ? 'tokenPlaceholderSet' : 'tokenPlaceholderEmpty')}
            {...bind(f.token)}
          />
        </TextField>
        {hasToken && (
          <button type="button" class="link" disabled={busy} onClick={() => store.clearToken()}>
            {t('clearToken')}
          </button>
        )}
      </fieldset>

      <fieldset class="card">
        <legend>{t('capture')}</legend>
        <NumberField
          id="f-idle"
          label={t('idleThreshold')}
          hint={t('idleThresholdHint')}
          min={60}
          step={30}
          sig={f.idleThreshold}
        />
        <NumberField
          id="f-capture"
          label={t('captureInterval')}
          hint={t('captureIntervalHint')}
          min={2}
          max={600}
          sig={f.captureInterval}
        />
        <NumberField
          id="f-sync"
          label={t('syncInterval')}
          hint={t('syncIntervalHint')}
          min={10}
          max={3600}
          sig={f.syncInterval}
        />
      </fieldset>

      <fieldset class="card">
        <legend>{t('startup')}</legend>
        <Autostart store={store} f={f} />
      </fieldset>

      <div class="save-row">
        <button type="submit" class="button primary wide" disabled={busy}>
          {t(busy ? 'saving' : 'saveSettings')}
        </button>
      </div>
    </form>
  );
}

/** A labelled field with its hint; the input is the one child. */
function TextField({ id, label, hint, children }) {
  return (
    <div class="field">
      <label class="field-label" for={id}>
        {label}
      </label>
      {cloneElement(children, { id, 'aria-describedby': hint ? `${id}-hint` : undefined })}
      {hint && (
        <span class="hint" id={`${id}-hint`}>
          {hint}
        </span>
      )}
    </div>
  );
}

function NumberField({ id, label, hint, sig, ...limits }) {
  return (
    <TextField id={id} label={label} hint={hint}>
      <input type="number" inputMode="numeric" {...limits} {...bind(sig)} />
    </TextField>
  );
}

function Autostart({ store, f }) {
  const { t } = store;
  const state = f.autostart.value;
  const changing = f.autostartBusy.value;
  return (
    <div class="field">
      <label class="checkbox">
        <input
          type="checkbox"
          checked={state === 'on'}
          disabled={state === null || state === 'unsupported' || changing}
          aria-describedby="autostart-hint"
          onChange={(e) => store.setAutostart(e.currentTarget.checked)}
        />
        <span>{t('autostart')}</span>
      </label>
      <span class="hint" id="autostart-hint">
        {t(autostartHintKey(state))}
      </span>
    </div>
  );
}
