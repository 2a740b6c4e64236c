// Browser test harness: a tiny server of our own on 127.0.0.1 that serves the
// built page (../companion-dist) on the application origin and plays the shell
// on the IPC origin (docs/shell-bridge.md), with scripted command answers and
// progress events; and Debian's Chromium driven by playwright-core.

import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const DIST = resolve(here, '..', '..', 'companion-dist');
export const SHOTS = resolve(here, '..', 'test-results', 'screenshots');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

/** A rejection of a command: the page receives the text as the program's sentence. */
export class Rejection {
  constructor(readonly text: string) {}
}

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Held {
  /** Resolves with the arguments once the page has sent the command. */
  called: Promise<Record<string, unknown>>;
  resolve(value: unknown): void;
  reject(text: string): void;
}

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export class FakeShell {
  readonly key = randomBytes(32).toString('base64url');
  readonly calls: Call[] = [];
  closeRequests = 0;
  refuseEvents = false;
  port = 0;
  private server: Server | null = null;
  private readonly queued = new Map<string, Handler[]>();
  private readonly standing = new Map<string, Handler>();
  private readonly streams = new Set<ServerResponse>();
  private readonly callWaiters: (() => void)[] = [];

  constructor() {
    this.on('companion_authorize_installation', () => null);
    this.on('companion_release_installation_authorization', () => null);
  }

  get appOrigin(): string {
    return `http://velowyn.localhost:${this.port}`;
  }

  get ipcOrigin(): string {
    return `http://ipc.localhost:${this.port}`;
  }

  pageUrl(inShell = true): string {
    return `${this.appOrigin}/companion.html${inShell ? `#ipc-key=${this.key}` : ''}`;
  }

  async start(): Promise<void> {
    if (!existsSync(join(DIST, 'companion.html'))) throw new Error('build the page first: npm run build');
    this.server = createServer((req, res) => this.route(req, res));
    await new Promise<void>((done) => this.server!.listen(0, '127.0.0.1', done));
    const address = this.server.address();
    this.port = typeof address === 'object' && address ? address.port : 0;
  }

  async stop(): Promise<void> {
    for (const stream of this.streams) stream.end();
    this.streams.clear();
    if (this.server) {
      this.server.closeAllConnections();
      await new Promise<void>((done) => this.server!.close(() => done()));
    }
  }

  /** Answers every later call of a command with this handler (after queued ones). */
  on(command: string, handler: Handler): this {
    this.standing.set(command, handler);
    return this;
  }

  /** Answers the next calls of a command, in order. */
  once(command: string, ...handlers: Handler[]): this {
    this.queued.set(command, [...(this.queued.get(command) ?? []), ...handlers]);
    return this;
  }

  /** Keeps the next call of a command pending until the test answers it. */
  hold(command: string): Held {
    let called!: (args: Record<string, unknown>) => void;
    let answer!: (outcome: { value?: unknown; text?: string }) => void;
    const calledPromise = new Promise<Record<string, unknown>>((done) => (called = done));
    const answered = new Promise<{ value?: unknown; text?: string }>((done) => (answer = done));
    this.once(command, async (args) => {
      called(args);
      const outcome = await answered;
      if (outcome.text !== undefined) throw new Rejection(outcome.text);
      return outcome.value;
    });
    return {
      called: calledPromise,
      resolve: (value) => answer({ value }),
      reject: (text) => answer({ text }),
    };
  }

  /** Sends a progress event to every open event stream. */
  emit(payload: unknown, event = 'companion-progress'): void {
    const frame = `event: ${event}\ndata: ${JSON.stringify(payload)}\n\n`;
    for (const stream of this.streams) stream.write(frame);
  }

  get listening(): number {
    return this.streams.size;
  }

  commands(): string[] {
    return this.calls.map((call) => call.command.replace(/^companion_/, ''));
  }

  async waitForCalls(count: number, timeout = 10_000): Promise<void> {
    const deadline = Date.now() + timeout;
    while (this.calls.length < count) {
      if (Date.now() > deadline) throw new Error(`expected ${count} calls, got ${this.commands().join(', ')}`);
      await new Promise<void>((done) => {
        this.callWaiters.push(done);
        setTimeout(done, 50);
      });
    }
  }

  async waitForStream(timeout = 10_000): Promise<void> {
    const deadline = Date.now() + timeout;
    while (this.streams.size === 0) {
      if (Date.now() > deadline) throw new Error('the page opened no event stream');
      await new Promise((done) => setTimeout(done, 20));
    }
  }

  private route(req: IncomingMessage, res: ServerResponse): void {
    const host = (req.headers.host ?? '').toLowerCase();
    const url = new URL(req.url ?? '/', 'http://x');
    if (host === `velowyn.localhost:${this.port}`) return this.serveAsset(url.pathname, res);
    if (host === `ipc.localhost:${this.port}`) return void this.serveIpc(req, res, url);
    res.writeHead(404).end();
  }

  private serveAsset(pathname: string, res: ServerResponse): void {
    const file = normalize(join(DIST, decodeURIComponent(pathname)));
    if (!file.startsWith(DIST + sep) || !existsSync(file) || !TYPES[extname(file)]) {
      res.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = {
      'Content-Type': TYPES[extname(file)],
      'Access-Control-Allow-Origin': this.appOrigin,
      'Cache-Control': 'no-store',
    };
    if (extname(file) === '.html') {
      // The application's policy, with the IPC origin of this run.
      headers['Content-Security-Policy'] = [
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self' 'unsafe-inline'",
        "img-src 'self' data:",
        `connect-src ipc: ${this.ipcOrigin} https://relay.tessarin.example https://relay-backup.tessarin.example`,
        "frame-src 'none'",
        "object-src 'none'",
        "base-uri 'self'",
      ].join('; ');
    }
    res.writeHead(200, headers).end(readFileSync(file));
  }

  private async serveIpc(req: IncomingMessage, res: ServerResponse, url: URL): Promise<void> {
    const cors = { 'Access-Control-Allow-Origin': this.appOrigin, Vary: 'Origin' };
    if (req.method === 'OPTIONS') {
      if (req.headers.origin !== this.appOrigin) return void res.writeHead(403).end();
      res
        .writeHead(204, {
          ...cors,
          'Access-Control-Allow-Methods': 'POST',
          'Access-Control-Allow-Headers': 'Content-Type, X-Velowyn-Key',
        })
        .end();
      return;
    }
    if (req.method === 'GET' && url.pathname === '/events') {
      if (url.searchParams.get('key') !== this.key || this.refuseEvents) return void res.writeHead(403, cors).end();
      res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': open\n\n');
      this.streams.add(res);
      req.on('close', () => this.streams.delete(res));
      return;
    }
    if (req.method === 'POST' && url.pathname === '/window/close-requested') {
      if (url.searchParams.get('key') === this.key) this.closeRequests += 1;
      return void res.writeHead(204, cors).end();
    }
    if (req.method === 'POST' && url.pathname.startsWith('/invoke/')) {
      if (req.headers['x-velowyn-key'] !== this.key) return void res.writeHead(403, cors).end('wrong key');
      const command = decodeURIComponent(url.pathname.slice('/invoke/'.length));
      const chunks: Buffer[] = [];
      for await (const chunk of req) chunks.push(chunk as Buffer);
      const args = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}') as Record<string, unknown>;
      this.calls.push({ command, args });
      for (const wake of this.callWaiters.splice(0)) wake();
      const handler = this.queued.get(command)?.shift() ?? this.standing.get(command);
      const json = { ...cors, 'Content-Type': 'application/json' };
      try {
        if (!handler) throw new Rejection(`unscripted command ${command}`);
        const value = await handler(args);
        res.writeHead(200, json).end(JSON.stringify(value ?? null));
      } catch (failure) {
        const text = failure instanceof Rejection ? failure.text : String(failure);
        res.writeHead(400, json).end(JSON.stringify(text));
      }
      return;
    }
    res.writeHead(404, cors).end();
  }
}

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const CLOCK_START = new Date('2025-03-01T10:00:00');
export const CLOCK_PAUSED = new Date('2025-03-01T10:01:00');

export interface Session {
  shell: FakeShell;
  context: BrowserContext;
  page: Page;
  /** Texts of browser console errors and failed page scripts. */
  errors: string[];
  close(): Promise<void>;
}

export interface OpenOptions {
  inShell?: boolean;
  width?: number;
  height?: number;
  reducedMotion?: boolean;
  /** Installs the fake clock before the page loads; it stands still at CLOCK_PAUSED once loaded. */
  clock?: boolean;
  /** Scripts the shell before the page loads. */
  prepare?: (shell: FakeShell) => void;
}

// One Chromium per test file; playwright-core starts it with a fresh temporary
// profile (--user-data-dir) and removes it on close. Each test gets its own context.
let browser: Promise<Browser> | null = null;

function sharedBrowser(): Promise<Browser> {
  browser ??= chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  return browser;
}

/** Closes the test file's browser (call in afterAll). */
export async function closeBrowser(): Promise<void> {
  const running = browser;
  browser = null;
  if (running) await (await running).close();
}

/** Starts a fake shell and a fresh browser context and opens the page. */
export async function openCompanion(options: OpenOptions = {}): Promise<Session> {
  const shell = new FakeShell();
  options.prepare?.(shell);
  await shell.start();
  const context = await (await sharedBrowser()).newContext({
    viewport: { width: options.width ?? 720, height: options.height ?? 560 },
    reducedMotion: options.reducedMotion ? 'reduce' : 'no-preference',
    locale: 'zh-CN',
  });
  context.setDefaultTimeout(10_000);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  if (options.clock) await page.clock.install({ time: CLOCK_START });
  await page.goto(shell.pageUrl(options.inShell ?? true));
  await page.getByRole('heading', { level: 1 }).waitFor();
  if (options.clock) await page.clock.pauseAt(CLOCK_PAUSED);
  if ((options.inShell ?? true) && !shell.refuseEvents) await shell.waitForStream();
  return {
    shell,
    context,
    page,
    errors,
    async close() {
      await context.close().catch(() => undefined);
      await shell.stop();
    },
  };
}

/** Saves a screenshot under test-results/screenshots. */
export async function screenshot(page: Page, name: string): Promise<string> {
  mkdirSync(SHOTS, { recursive: true });
  const path = join(SHOTS, `${name}.png`);
  await page.screenshot({ path, fullPage: true, animations: 'disabled' });
  return path;
}
