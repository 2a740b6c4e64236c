// What the end-to-end scripts through the loopback host share: finding
// playwright-core and Debian's chromium (or skipping), waiting with a bound,
// reading the page URL the program prints, and starting the browser.
import { createRequire } from 'node:module';
import { existsSync } from 'node:fs';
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
