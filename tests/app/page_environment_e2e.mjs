// End to end through the loopback host: the real page in Debian's Chromium, the
// test build of the program under Wine, the machine described by the PowerShell
// double (no official app, a healthy Microsoft Store) and an empty Codex home.
// The page runs its environment check against the program, shows each item as
// the checks found it, then exports the diagnostics; the file is found where the
// program said. Screenshots at 720x560 go to BUILD_DIR/test-output/page-environment.
//
//   node page_environment_e2e.mjs WINE_RUN PROGRAM_EXE SOURCE_DIR BUILD_DIR
//
// Exits 77 (skipped) without playwright-core or Debian's chromium. The program uses
// the real data directory of the test prefix, so the test runs alone.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  fail, launchChromium, loadChromium, prefixPaths, readPageUrl, runScenario, sendCloseBeacon, until, withTimeout,
} from '../support/page_e2e_support.mjs';

const [wineRun, programExe, sourceDir, buildDir] = process.argv.slice(2);
const KEY = 'sk-e2e-planted-diagnostics-7f3a';
const chromium = loadChromium(sourceDir);
const { windowsPath, dataDir } = prefixPaths(buildDir);
const shots = join(buildDir, 'test-output', 'page-environment');

const store = {
  edition: 'Professional', build: '22631', blocked_by_policy: false, registered: true,
  family: 'Microsoft.WindowsStore_8wekyb3d8bbwe', status: 'Ok',
  services: ['AppXSvc', 'ClipSVC', 'InstallService', 'wuauserv', 'BITS']
    .map((name) => ({ name, present: true, start_mode: 'Manual', status: 'Running' })),
};

await runScenario('page-environment', buildDir, async (run) => {
  const { work, children } = run;
  mkdirSync(shots, { recursive: true });
  const doubleDir = join(work, 'double');
  const home = join(work, 'codex-home');
  mkdirSync(doubleDir);
  mkdirSync(home);
  writeFileSync(join(home, 'auth.json'), JSON.stringify({ OPENAI_API_KEY: KEY }));
  writeFileSync(join(doubleDir, 'scenario.json'), JSON.stringify({
    rules: [
      { program: 'powershell', match: "'OpenAI.Codex', 'OpenAI.ChatGPT', 'Microsoft.WindowsStore'", stdout: '[]' },
      { program: 'powershell', match: 'TESSARIN_DIAGNOSTIC_ROOT', stdout: '{"files":[]}' },
      { program: 'powershell', match: 'STORE_INSPECT', stdout: JSON.stringify(store) },
      { program: 'powershell', match: 'Get-AppxPackage -Name OpenAI.Codex', stdout: '[]' },
    ],
  }));
  rmSync(join(dataDir, 'diagnostics.json'), { force: true });

  const program = spawn(wineRun, [programExe], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, TV_DOUBLE_DIR: windowsPath(doubleDir), CODEX_HOME: windowsPath(home), OPENAI_API_KEY: KEY },
  });
  children.push(program);
  const exited = new Promise((resolve) => program.on('exit', (code) => resolve(code)));
  const { url, ipcKey } = await readPageUrl(program);

  const browser = await launchChromium(chromium);
  run.browser = browser;
  const context = await browser.newContext({ viewport: { width: 720, height: 560 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  const response = await page.goto(url, { waitUntil: 'load' });
  if (response.status() !== 200) fail(`page answered ${response.status()}`);
  await page.screenshot({ path: join(shots, '1-opened.png') });

  // The environment check: every item as the doubles describe the machine.
  await page.getByRole('button', { name: '开始安装' }).click();
  // Microsoft Store, ready, is folded under the one ready item. Preparing the rest
  // stops at its first download (the test build's manifest names hosts that do not
  // exist), and the page shows the items as the checks found them.
  const expected = [
    '未发现官方 Codex，需要准备官方安装包',
    '未检测到可用版本',
    '已就绪 · 1 项',
    '最近检查',
  ];
  const text = await until(() => page.locator('body').innerText(),
    (body) => expected.every((part) => body.includes(part)) && !body.includes('正在'), 120000, 'checked items in the page');
  const missingTools = text.split('未检测到可用版本').length - 1;
  if (missingTools !== 4) fail(`tool rows shown missing: ${missingTools}`);
  await page.screenshot({ path: join(shots, '2-checked.png') });
  await page.getByText('未发现官方 Codex，需要准备官方安装包').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, '2-checked-items.png') });
  await page.evaluate(() => window.scrollTo(0, 0));

  // The diagnostics export: the file lies where the answer says, and holds no key.
  await page.getByRole('button', { name: '导出诊断' }).click();
  await until(() => page.locator('body').innerText(), (body) => body.includes('诊断文件'), 120000, 'export result');
  await page.screenshot({ path: join(shots, '3-exported.png') });
  const file = join(dataDir, 'diagnostics.json');
  if (!existsSync(file)) fail('no diagnostics.json in the data directory');
  const exported = readFileSync(file, 'utf8');
  if (exported.includes(KEY)) fail('the key reached diagnostics.json');
  const document = JSON.parse(exported);
  if (document.codex?.state !== 'missing' || document.windows_store?.state !== 'ready') {
    fail(`document items: ${JSON.stringify([document.codex, document.windows_store])}`);
  }
  if (document.diagnostics?.official_home_available !== true) fail('the Codex home is not in the document');
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);

  await sendCloseBeacon(page, ipcKey);
  const code = await withTimeout(exited, 30000, 'program exit after the close beacon');
  if (code !== 0) fail(`the program ended with ${code}`);
  return `items checked by the program shown, diagnostics exported (${exported.length} bytes); screenshots in ${shots}`;
});
