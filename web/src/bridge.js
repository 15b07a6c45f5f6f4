// The pages' side of the command bridge.
//
// invoke(cmd, args) sends one call and resolves with the command's JSON reply,
// or rejects with its error text (a string). Framework commands begin with
// "fw:"; the agent's own commands are the cmd_* names. Events arrive through
// window.__fennowickEvent, which the agent calls with a JSON text
// {"event": name, "payload": value}.
//
// Transports: inside the agent's web view, the WebKit message handler
// "fennowick" (its postMessage answers with a promise of the reply text); in
// tests, an object installed as window.__fennowickTestTransport before this
// module loads, with the same post(text) -> Promise<text> contract.

const HANDLER = 'fennowick';

function pickTransport() {
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  if (handlers && handlers[HANDLER]) {
    return { post: (text) => handlers[HANDLER].postMessage(text) };
  }
  if (globalThis.__fennowickTestTransport) return globalThis.__fennowickTestTransport;
  return { post: () => Promise.reject(new Error('no bridge to the agent')) };
}

const transport = pickTransport();

function errorText(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}

/** Invokes a command with a JSON argument object; resolves with its reply. */
export async function invoke(cmd, args = {}) {
  if (typeof cmd !== 'string' || cmd === '') throw 'invalid command name';
  if (args === null || typeof args !== 'object' || Array.isArray(args)) {
    throw `invalid arguments for ${cmd}: expected an object`;
  }
  let reply;
  try {
    reply = await transport.post(JSON.stringify({ cmd, args }));
  } catch (e) {
    throw errorText(e);
  }
  if (typeof reply !== 'string') throw `invalid reply to ${cmd}`;
  try {
    return JSON.parse(reply);
  } catch {
    throw `invalid reply to ${cmd}`;
  }
}

const listeners = new Map(); // id -> { event, handler }
let nextId = 1;

globalThis.__fennowickEvent = (text) => {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (!message || typeof message.event !== 'string') return;
  for (const entry of [...listeners.values()]) {
    if (entry.event !== message.event) continue;
    try {
      entry.handler({ event: message.event, payload: message.payload });
    } catch (e) {
      // One failing listener must not keep the event from the others.
      setTimeout(() => {
        throw e;
      });
    }
  }
};

/** Listens to an event; resolves with a function that stops listening. */
export async function listen(event, handler) {
  const id = nextId++;
  listeners.set(id, { event, handler });
  try {
    await invoke('fw:event.listen', { event, id });
  } catch (e) {
    listeners.delete(id);
    throw e;
  }
  return async () => {
    if (!listeners.delete(id)) return;
    await invoke('fw:event.unlisten', { event, id });
  };
}

/** Operations on the page's own window. Sizes set are logical pixels. */
export const currentWindow = {
  scaleFactor: () => invoke('fw:window.scale_factor'),
  /** The page area's size in physical pixels: { width, height }. */
  innerSize: () => invoke('fw:window.inner_size'),
  setSize: ({ width, height }) => invoke('fw:window.set_size', { width, height }),
  /** null removes the minimum. */
  setMinSize: (size) =>
    invoke('fw:window.set_min_size', size ? { width: size.width, height: size.height } : {}),
};

/** Opens an http or https address in the default browser. */
export function openUrl(url) {
  return invoke('fw:opener.open_url', { url });
}
