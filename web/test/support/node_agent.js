// The store's modules in node, against the fake agent of the page tests:
// the real command bridge and command wrapper talk to it, on node's fake
// clock (setTimeout and Date), for tests of one module at a time. A test
// file imports this module before any module of src/, so that the bridge
// finds the transport when it loads; after each of its tests the fake clock
// goes again.
import { afterEach, mock } from 'node:test';
import { signal } from '@preact/signals';
import { installFakeAgent } from './fake_agent.js';
import { T0 } from './pages.js';

// The bridge picks its transport once, when it loads: a forwarder to the
// agent of the test under way.
let transport = null;
globalThis.window = globalThis;
// The fake agent tells the main window from the update window by the page's address.
globalThis.location ??= new URL('http://pages.test/index.html');
globalThis.__fennowickTestTransport = { post: (text) => transport.post(text) };
const { commands, log } = await import('../../src/lib/commands.js');
const bridge = await import('../../src/bridge.js');

/**
 * Starts a test: a fresh fake agent with the state `config` (as the page
 * tests give it) and the fake clock standing at `time`.
 */
export function startAgent(config = {}, time = T0) {
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: time });
  installFakeAgent(config);
  transport = globalThis.__fennowickTestTransport;
  const agent = globalThis.__agent;
  return {
    agent,
    commands,
    log,
    win: bridge.currentWindow,
    listen: bridge.listen,
    openUrl: bridge.openUrl,
    calls: (cmd) => agent.calls.filter((c) => c.cmd === cmd),
    logs: () => agent.logs.map((l) => `${l.level} ${l.message}`),
    release: async (cmd) => {
      agent.release(cmd);
      await settle();
    },
  };
}

/** Ends a test: the fake clock goes, and timers left armed with it. */
export function stopAgent() {
  mock.timers.reset();
}

afterEach(stopAgent);

/** Lets replies and what they start finish, without moving the clock. */
export async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

/** Moves the fake clock on, firing the timers that fall due, and settles. */
export async function advance(ms, step = 1000) {
  for (let done = 0; done < ms; done += step) {
    mock.timers.tick(Math.min(step, ms - done));
    await settle();
  }
}

/** The page's own signals the modules share, as the store makes them. */
export function pageSignals({ settings = null, hasToken = false } = {}) {
  return {
    settings: signal(settings),
    hasToken: signal(hasToken),
    language: signal('en'),
    ready: signal(false),
    unpaired: signal(false),
  };
}

/** A toast that records what it showed. */
export function recordingToast() {
  const shown = [];
  return { shown, showToast: (kind, message) => shown.push({ kind, ...message }) };
}
