// End-to-end check of the page in the loopback host, in Debian's Chromium driven by
// Playwright: the page loads under its content security policy without a
// violation, and one command call and one event travel through the bridge.
//
//   node page_e2e.mjs WINE_RUN PAGE_HOST_EXE SOURCE_DIR
//
// Exits 77 (skipped) when playwright-core is not installed in companion/node_modules.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fail, launchChromium, loadChromium, readPageUrl, sendCloseBeacon, withTimeout } from '../support/page_e2e_support.mjs';

const [wineRun, pageHost, sourceDir] = process.argv.slice(2);
const chromium = loadChromium(sourceDir);

const program = spawn(wineRun, [pageHost], { stdio: ['ignore', 'pipe', 'inherit'] });
const exited = new Promise((resolve) => program.on('exit', (code) => resolve(code)));
const profile = mkdtempSync(join(tmpdir(), 'tv-page-e2e-'));
let browser;
let status = 1;
try {
  const { url, port, ipcKey } = await readPageUrl(program);

  browser = await launchChromium(chromium);
  const context = await browser.newContext({ viewport: { width: 720, height: 560 } });
  const page = await context.newPage();
  const consoleProblems = [];
  page.on('console', (message) => {
    if (/Content Security Policy|Refused to/i.test(message.text())) consoleProblems.push(message.text());
  });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });

  const response = await page.goto(url, { waitUntil: 'load' });
  if (response.status() !== 200) fail(`page answered ${response.status()}`);
  const policy = response.headers()['content-security-policy'] ?? '';
  if (!policy.includes(`http://ipc.localhost:${port}`)) fail('the served policy lacks the IPC origin with its port');
  if (!/script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/.test(policy)) fail('the served policy lacks the script hash');
  await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0, null, { timeout: 30000 });
  await page.waitForLoadState('networkidle');

  // One call and one event through the bridge, as the page's bridge sends them.
  const result = await page.evaluate(async () => {
    const key = new URLSearchParams(location.hash.slice(1)).get('ipc-key');
    const ipc = `${location.protocol}//ipc.localhost:${location.port}`;
    const source = new EventSource(`${ipc}/events?key=${encodeURIComponent(key)}`);
    await new Promise((resolve, reject) => {
      source.onopen = resolve;
      source.onerror = () => reject(new Error('event stream refused'));
    });
    const event = new Promise((resolve) => source.addEventListener('companion-progress', (e) => resolve(JSON.parse(e.data))));
    const answer = await fetch(`${ipc}/invoke/companion_inspect`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Velowyn-Key': key },
      body: JSON.stringify({ probe: 'e2e' }),
    });
    const body = await answer.json();
    const progress = await event;
    source.close();
    return { status: answer.status, body, progress };
  });
  if (result.status !== 200) fail(`the call answered ${result.status}`);
  if (result.body.command !== 'companion_inspect' || result.body.arguments.probe !== 'e2e' || result.body.window !== 'main') {
    fail(`unexpected answer ${JSON.stringify(result.body)}`);
  }
  if (result.progress.phase !== 'inspect' || result.progress.message !== '正在检查并部署环境') {
    fail(`unexpected event ${JSON.stringify(result.progress)}`);
  }

  const violations = await page.evaluate(() => window.__violations);
  if (violations.length || consoleProblems.length) fail(`policy violations: ${[...violations, ...consoleProblems].join('; ')}`);
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);

  // Control: the policy is enforced and its violations are seen by this test.
  await page.evaluate(async (p) => {
    try {
      await fetch(`http://127.0.0.1:${p}/`);
    } catch {}
    await new Promise((resolve) => setTimeout(resolve, 200));
  }, port);
  const control = await page.evaluate(() => window.__violations);
  if (!control.some((v) => v.startsWith('connect-src'))) fail('a fetch outside connect-src was not reported');

  // Closing the page's window: the close beacon ends the program with code 0.
  await sendCloseBeacon(page, ipcKey);
  const code = await withTimeout(exited, 30000, 'program exit after the close beacon');
  if (code !== 0) fail(`the program ended with ${code}`);
  console.log('page e2e: page loaded without policy violations; call, event and close went through the bridge');
  status = 0;
} catch (error) {
  console.error(`page e2e failed: ${error.message}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  if (program.exitCode === null) program.kill();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(status);
