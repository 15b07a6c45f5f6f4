// The pieces of an end-to-end run: the programs of the build (the fake
// service, the agent behind its page host, the desktop player), a loopback
// relay that can cut the service off, a release server, and the agent's
// pages in headless Chromium with the bridge of the page host.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';

const BINARY_DIR = process.env.FW_BINARY_DIR;
if (!BINARY_DIR) throw new Error('FW_BINARY_DIR must name the build folder (ctest sets it)');
export const PROGRAMS = path.join(BINARY_DIR, 'src');

/**
 * How long a flow waits for what it does not itself examine (a page, the
 * agent, a program reaching a state the flow then checks), in milliseconds:
 * a loaded or two-core machine takes many times as long as a quiet one. A
 * wait ends as soon as its state holds.
 */
export const PATIENCE = 120000;

/** Polls `probe` until it gives a truthy value; fails after `ms` with `what`. */
export async function until(what, probe, ms = PATIENCE, every = 250) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end)
      throw new Error(`${what}: not reached within ${ms} ms (last: ${String(last)})`);
    await new Promise((r) => setTimeout(r, every));
  }
}

/** A child process whose output lines are kept and can be waited for. */
export class Program {
  constructor(name, args, { env = {}, log } = {}) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.child = spawn(path.join(PROGRAMS, name), args, {
      env: { ...process.env, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.exited = once(this.child, 'exit').then(([code, signal]) => ({ code, signal }));
    for (const stream of [this.child.stdout, this.child.stderr]) {
      createInterface({ input: stream }).on('line', (line) => {
        this.lines.push(line);
        if (log) log.write(`${name}: ${line}\n`);
        for (const w of [...this.waiters]) w(line);
      });
    }
  }

  /** The first line (past or coming) that matches; its match. */
  line(pattern, ms = PATIENCE) {
    for (const l of this.lines) {
      const m = pattern.exec(l);
      if (m) return Promise.resolve(m);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`${this.name}: no line matching ${pattern} within ${ms} ms`));
      }, ms);
      const check = (l) => {
        const m = pattern.exec(l);
        if (!m) return;
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
        resolve(m);
      };
      this.waiters.push(check);
      this.exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(
          new Error(`${this.name} ended (${code ?? signal}) before a line matching ${pattern}`),
        );
      });
    });
  }

  /** Ends the program (SIGTERM, then SIGKILL after `ms`). */
  async stop(ms = 15000) {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), ms);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
}

/** The fake service with its control routes; `code` is its connection code. */
export async function startFakeService(log) {
  const fake = new Program('fake-service', ['--control-port', '0'], { log });
  fake.control = (await fake.line(/^fake-service control on (\S+)$/))[1];
  fake.base = (await fake.line(/^fake-service listening on (\S+)$/))[1];
  const index = fake.lines.indexOf('connection code:');
  fake.code = index >= 0 ? fake.lines[index + 1] : (await fake.line(/^(\{.*\})$/))[1];
  fake.get = async (what) => {
    const r = await fetch(`${fake.control}/${what}`);
    if (!r.ok) throw new Error(`fake control ${what}: ${r.status}`);
    return r.json();
  };
  fake.post = async (what, body) => {
    const r = await fetch(`${fake.control}/${what}`, { method: 'POST', body });
    if (!r.ok) throw new Error(`fake control ${what}: ${r.status}`);
  };
  return fake;
}

/**
 * A TCP relay on 127.0.0.1 in front of a port. offline() closes its
 * listening socket and every connection, so the agent's requests are
 * refused as by a service out of reach; online() listens on the same port
 * again.
 */
export class Relay {
  constructor(targetPort) {
    this.targetPort = targetPort;
    this.sockets = new Set();
    this.server = null;
    this.port = 0;
  }

  async online() {
    this.server = net.createServer((client) => {
      const upstream = net.connect(this.targetPort, '127.0.0.1');
      for (const s of [client, upstream]) {
        this.sockets.add(s);
        s.on('close', () => this.sockets.delete(s));
        s.on('error', () => {});
      }
      client.pipe(upstream);
      upstream.pipe(client);
      client.on('close', () => upstream.destroy());
      upstream.on('close', () => client.destroy());
    });
    this.server.listen(this.port, '127.0.0.1');
    await once(this.server, 'listening');
    this.port = this.server.address().port;
  }

  async offline() {
    const closed = new Promise((r) => this.server.close(r));
    for (const s of this.sockets) s.destroy();
    await closed;
    this.server = null;
  }
}

/** The desktop player (x11-desk) on the display of DISPLAY. */
export class Desk {
  constructor(log) {
    this.program = new Program('x11-desk', [], { log });
  }

  async send(command) {
    // The replies before are dropped, so each command waits for its own.
    this.program.lines.length = 0;
    const answered = this.program.line(/^(ok|error)\b(.*)$/);
    this.program.child.stdin.write(`${command}\n`);
    const m = await answered;
    if (m[1] !== 'ok') throw new Error(`x11-desk: ${command}: ${m[2]}`);
    return m[2].trim();
  }

  async window(klass, title) {
    return this.send(`window ${klass} ${title}`);
  }

  /** Brings the window to the front, with a key press (the user works in it). */
  async activate(id) {
    await this.send(`activate ${id}`);
    await this.send('key');
  }

  async stop() {
    this.program.child.stdin.end('quit\n');
    return this.program.stop();
  }
}

/**
 * A release server on 127.0.0.1: the manifest and, as the installer, a
 * shell script that records its arguments in `record`.
 */
export async function startReleaseServer(folder, { version, record }) {
  mkdirSync(folder, { recursive: true });
  const installer = Buffer.from(
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}.part'\nmv '${record}.part' '${record}'\n`,
  );
  const sha256 = createHash('sha256').update(installer).digest('hex');
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(`${req.method} ${req.url}`);
    if (req.url === '/downloads/manifest.json') {
      const manifest = {
        version,
        downloadUrl: `http://127.0.0.1:${server.address().port}/downloads/fennowick-setup.exe`,
        sha256,
        size: installer.length,
        releaseNotes: 'End-to-end release',
      };
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify(manifest));
    }
    if (req.url === '/downloads/fennowick-setup.exe') {
      res.writeHead(200, {
        'content-type': 'application/octet-stream',
        'content-length': installer.length,
      });
      return res.end(installer);
    }
    res.writeHead(404);
    res.end();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  writeFileSync(path.join(folder, 'installer.sh'), installer);
  return {
    manifestUrl: `http://127.0.0.1:${server.address().port}/downloads/manifest.json`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}

/** The agent behind its page host; `origin` is where its pages are served. */
export async function startAgent(env, log) {
  const agent = new Program('e2e-host', [], { env: { FENNOWICK_LOG: 'info', ...env }, log });
  agent.origin = (await agent.line(/^page-host listening on (\S+)$/))[1];
  agent.state = async () => (await fetch(`${agent.origin}/__host/state`)).json();
  agent.tray = async (item) => {
    const r = await fetch(`${agent.origin}/__host/tray/${item}`, { method: 'POST' });
    if (!r.ok) throw new Error(`tray ${item}: ${r.status}`);
  };
  return agent;
}

// Installed in each page before its scripts: the bridge's test transport
// (each call a POST to the page host, which hands it to the agent's bridge)
// and the poll that hands the agent's events to the page's receiver, as the
// web view's script evaluation does. It also collects policy violations.
function pageSide(label) {
  window.__csp = [];
  document.addEventListener('securitypolicyviolation', (e) =>
    window.__csp.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  window.__rejected = [];
  window.__fennowickTestTransport = {
    async post(text) {
      const r = await fetch(`/__bridge/${label}`, { method: 'POST', body: text });
      if (!r.ok) throw new Error(`the page host answered ${r.status}`);
      const answer = await r.json();
      if (answer.ok) return answer.reply;
      let cmd = '?';
      try {
        cmd = JSON.parse(text).cmd;
      } catch {
        // not a call the page could have sent: its name stays unknown
      }
      window.__rejected.push(`${cmd}: ${answer.error}`);
      throw new Error(answer.error);
    },
  };
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    let after = 0;
    for (;;) {
      try {
        const r = await fetch(`/__events/${label}?after=${after}`);
        if (!r.ok) {
          await pause(500);
          continue;
        }
        for (const e of await r.json()) {
          after = e.seq;
          window.__fennowickEvent?.(e.text);
        }
      } catch {
        await pause(500);
      }
    }
  })();
}

/** Opens the page of a window ("main": index.html, "update": update.html). */
export async function openWindow(context, origin, label, file) {
  const page = await context.newPage();
  page.setDefaultTimeout(PATIENCE);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`page error: ${e.message}`));
  // A failed load is reported below with its address; the browser's own
  // console line about it says nothing more.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource'))
      page.problems.push(`console: ${m.text()}`);
  });
  // The browser asks for a favicon, which the agent's web view never does;
  // the bridge's and the event poll's own answers are the transport's (a
  // rejected call is in __rejected, a host that has ended is no page fault).
  page.on('response', (r) => {
    const where = new URL(r.url()).pathname;
    if (r.status() >= 400 && where !== '/favicon.ico' && !where.startsWith('/__'))
      page.problems.push(`${r.status()} ${r.url()}`);
  });
  await page.addInitScript(pageSide, label);
  await page.goto(`${origin}/${file}`);
  return page;
}

/** The calls the agent rejected, as "cmd: error". */
export async function rejectedCalls(page) {
  return page.evaluate(() => window.__rejected);
}

/** What a page broke of the policy (blocked loads, scripts, connections). */
export async function violations(page) {
  return page.evaluate(() => window.__csp);
}

/** A file for the run's log, kept with the test's output. */
export function runLog(folder) {
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, 'e2e.log');
  writeFileSync(file, '');
  const stream = { write: (text) => writeFileSync(file, text, { flag: 'a' }) };
  return { file, ...stream };
}
