// What both pages' stores are made of: the real dependencies a test may
// replace, the undoing of what a page set up while it ran, and the store's
// face picked from its modules.
import { commands as agentCommands, log as agentLog } from './commands.js';
import { currentWindow, listen as bridgeListen } from '../bridge.js';

/** The real agent, log, window, event listener and document, unless `deps` (tests) gives them. */
export function bridgeDeps(deps) {
  return {
    commands: deps.commands ?? agentCommands,
    log: deps.log ?? agentLog,
    win: deps.window ?? currentWindow,
    listen: deps.listen ?? bridgeListen,
    doc: deps.document ?? globalThis.document,
  };
}

/**
 * The listeners and registrations of a page, undone together when it goes.
 * A registration that comes back after the end is undone at once, so that
 * nothing outlives the page.
 */
export function createCleanups() {
  const undos = [];
  let ended = false;

  /** Keeps `undo` for the end, or runs it now when the end has come. */
  function add(undo) {
    if (ended) undo();
    else undos.push(undo);
  }

  /** Listens for `type` on `target` until the end. */
  function on(target, type, handler) {
    target.addEventListener(type, handler);
    add(() => target.removeEventListener(type, handler));
  }

  /** Undoes all that was kept, in the order it was kept. */
  function end() {
    ended = true;
    for (const undo of undos.splice(0)) undo();
  }

  return { add, on, end, ended: () => ended };
}

/** The named members of a module, for the store's face. */
export const pick = (from, ...names) => Object.fromEntries(names.map((n) => [n, from[n]]));
