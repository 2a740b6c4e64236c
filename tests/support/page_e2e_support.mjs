// What the end-to-end scripts through the loopback host share: finding
// playwright-core and Debian's chromium (or skipping), waiting with a bound,
// reading the page URL the program prints, starting the browser, the test
// prefix's paths and the local HTTPS server.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const SKIP = 77;

// playwright-core from companion/node_modules; exits with SKIP when it or
// Debian's chromium is missing.
export function loadChromium(sourceDir) {
  let chromium;
  try {
    const require = createRequire(join(sourceDir, 'companion', 'package.json'));
    ({ chromium } = require('playwright-core'));
  } catch {
    console.log('SKIPPED: playwright-core is not installed in companion/node_modules');
    process.exit(SKIP);
  }
  if (!existsSync('/usr/bin/chromium')) {
    console.log("SKIPPED: Debian's chromium is not installed");
    process.exit(SKIP);
  }
  return chromium;
}

export function fail(message) {
  throw new Error(message);
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// Polls `read` every 50 ms until `accept` takes its value.
export async function until(read, accept, ms, what) {
  const deadline = Date.now() + ms;
  let last;
  while (Date.now() < deadline) {
    last = await read();
    if (accept(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  fail(`${what}: last seen ${JSON.stringify(last)}`);
}

// The program's only line on standard output is the page URL; returns it with
// the port and the per-run key taken apart.
export async function readPageUrl(program) {
  const lines = createInterface({ input: program.stdout });
  const url = (await withTimeout(new Promise((resolve) => lines.once('line', resolve)), 60000, 'page URL')).trim();
  const match = /^http:\/\/velowyn\.localhost:(\d+)\/companion\.html#ipc-key=([A-Za-z0-9_-]{43})$/.exec(url);
  if (!match) fail('unexpected page URL form');
  return { url, port: match[1], ipcKey: match[2] };
}

export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Sends the close beacon the page's bridge sends on pagehide.
export function sendCloseBeacon(page, ipcKey) {
  return page.evaluate((key) => {
    navigator.sendBeacon(`${location.protocol}//ipc.localhost:${location.port}/window/close-requested?key=${key}`);
  }, ipcKey);
}

// The test prefix's paths: its C: drive, a Linux path there as Windows names it,
// and the program's data directory (the real LocalAppData of the prefix).
export function prefixPaths(buildDir) {
  const prefix = join(buildDir, 'wineprefix');
  const driveC = join(prefix, 'drive_c');
  return {
    prefix,
    driveC,
    windowsPath: (path) => `C:${path.slice(driveC.length).replaceAll('/', '\\')}`,
    dataDir: join(driveC, 'users', userInfo().username, 'AppData', 'Local', 'Tessarin', 'Velowyn'),
  };
}

// The explorer.exe processes of a prefix (Linux ids), to end those a reveal leaves.
export function prefixExplorers(prefix) {
  const ids = new Set();
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!/explorer\.exe/i.test(cmd)) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`WINEPREFIX=${prefix}`)) ids.add(Number(pid));
    } catch { /* gone meanwhile */ }
  }
  return ids;
}

// Starts the project's scriptable HTTPS server (trusted in the test prefix) on
// `folder` and waits for its port.
export async function startHttpsServer(sourceDir, buildDir, folder) {
  const pki = join(buildDir, 'test-pki');
  const server = spawn('/usr/bin/python3', [join(sourceDir, 'tests', 'doubles', 'https_server.py'), '--dir', folder,
    '--mode', 'https', '--cert', join(pki, 'localhost.pem'), '--key', join(pki, 'localhost.key')], { stdio: 'inherit' });
  const port = await until(
    async () => (existsSync(join(folder, 'port')) ? readFileSync(join(folder, 'port'), 'utf8').trim() : ''),
    (text) => /^\d+$/.test(text), 20000, 'server port');
  return { server, port };
}

// The records of a JSON-lines file (none when it does not exist yet).
export function readJsonLines(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter((line) => line.trim()).map((line) => JSON.parse(line));
}

// Runs one end-to-end scenario and exits: `body` gets a fresh work folder on the
// prefix's C: drive and lists there the processes it starts (`children`) and the
// browser it launches; afterwards these are ended, explorer.exe processes the run
// left in the prefix too, `cleanup` runs and the folder is removed. Exits 0 with
// the summary `body` resolves to, 1 with the failure (after `onFailure`).
export async function runScenario(name, buildDir, body, { cleanup = () => {}, onFailure = () => {} } = {}) {
  const { prefix, driveC } = prefixPaths(buildDir);
  mkdirSync(driveC, { recursive: true });
  const run = { work: mkdtempSync(join(driveC, `tv-${name}-`)), children: [], browser: null };
  const explorersBefore = prefixExplorers(prefix);
  let status = 1;
  try {
    console.log(`${name} e2e: ${await body(run)}`);
    status = 0;
  } catch (error) {
    console.error(`${name} e2e failed: ${error.message}`);
    onFailure(run);
  } finally {
    if (run.browser) await run.browser.close().catch(() => {});
    for (const child of run.children) if (child.exitCode === null) child.kill();
    for (const pid of prefixExplorers(prefix)) {
      if (!explorersBefore.has(pid)) {
        try { process.kill(pid); } catch { /* already gone */ }
      }
    }
    cleanup();
    rmSync(run.work, { recursive: true, force: true });
  }
  process.exit(status);
}
