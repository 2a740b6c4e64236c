// End to end through the loopback host: the real page (companion-dist, embedded by
// the product build) in Debian's Chromium, the test build of the program under
// Wine with its relay base URLs pointing at the local test server, and the road
// from the connection form to `companion_list_models` and back into the page.
//
//   node page_models_e2e.mjs WINE_RUN PROGRAM_EXE SOURCE_DIR BUILD_DIR
//
// The connection form appears only after the environment check has passed. To
// reach it at once, this test answers the environment and authorization calls
// itself in the browser (Playwright routes) with a snapshot of a ready machine;
// every call of `companion_list_models` goes to the program. The preparation
// itself runs for real in page_prepare_e2e.mjs.
//
// Exits 77 (skipped) without playwright-core in companion/node_modules or without
// Debian's chromium. The program uses the real data directory of the test prefix,
// so the test runs alone.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  fail, launchChromium, loadChromium, prefixPaths, readPageUrl, runScenario, sendCloseBeacon, startHttpsServer, until,
  withTimeout,
} from '../support/page_e2e_support.mjs';

const [wineRun, programExe, sourceDir, buildDir] = process.argv.slice(2);
const KEY = 'sk-e2e-RELAY-key-4d1c';
const MODELS = ['gpt-e2e-b', 'gpt-6-astra', 'gpt-e2e-a'];
const chromium = loadChromium(sourceDir);

// A ready machine whose connection is not made yet, as the program will report it.
const readySnapshot = {
  platform: 'windows',
  architecture: 'x86_64',
  codex: { state: 'ready', detail: '官方 Codex 已安装' },
  tools: { state: 'ready', detail: 'Git、Node、Python 和搜索工具已就绪' },
  windows_store: { state: 'ready', detail: 'Microsoft Store 可用' },
  tool_management: {
    can_update: false,
    can_rollback: false,
    detail: '',
    tools: [
      { id: 'git', version: '2.47.1', source: 'managed' },
      { id: 'node', version: '22.12.0', source: 'managed' },
      { id: 'python', version: '3.12.8', source: 'system' },
      { id: 'rg', version: '14.1.1', source: 'managed' },
    ],
  },
  service: { state: 'missing', detail: '填写 API Key 并选择模型后连接服务' },
  configuration: { state: 'missing', detail: '完成连接后自动保存到官方 Codex' },
  account: { detail: '账户功能预留', state: 'reserved' },
  notices: [],
  downloads: [],
};

await runScenario('page-models', buildDir, async (run) => {
  const { work, children } = run;
  const relayDir = join(work, 'relay');
  // The local relay: the project's scriptable HTTPS server, trusted in the test prefix.
  mkdirSync(relayDir);
  writeFileSync(
    join(relayDir, 'scenario.json'),
    JSON.stringify({ routes: { '/v1/models': { body: JSON.stringify({ data: MODELS.map((id) => ({ id })) }) } } }),
  );
  const { server: relay, port: relayPort } = await startHttpsServer(sourceDir, buildDir, relayDir);
  children.push(relay);
  const relayBase = `https://localhost:${relayPort}/v1`;

  const program = spawn(wineRun, [programExe], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, TV_TEST_RELAY_PRIMARY: relayBase, TV_TEST_RELAY_SECONDARY: relayBase },
  });
  children.push(program);
  const exited = new Promise((resolve) => program.on('exit', (code) => resolve(code)));
  const { url, port, ipcKey } = await readPageUrl(program);
  const appOrigin = `http://velowyn.localhost:${port}`;
  const ipcOrigin = `http://ipc.localhost:${port}`;

  const browser = await launchChromium(chromium);
  run.browser = browser;
  const context = await browser.newContext({ viewport: { width: 720, height: 560 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));

  // The environment and authorization calls are answered here; the model list
  // goes to the program.
  const stoodIn = [];
  const toProgram = [];
  await page.route(`${ipcOrigin}/invoke/**`, async (route) => {
    const command = decodeURIComponent(new URL(route.request().url()).pathname.slice('/invoke/'.length));
    if (route.request().method() !== 'POST') return route.continue();
    if (command === 'companion_list_models') {
      toProgram.push(JSON.parse(route.request().postData() ?? '{}'));
      return route.continue();
    }
    stoodIn.push(command);
    const answers = {
      companion_authorize_installation: null,
      companion_release_installation_authorization: null,
      companion_inspect: readySnapshot,
      companion_inspect_environment: readySnapshot,
      companion_prepare_environment: readySnapshot,
    };
    const known = Object.hasOwn(answers, command);
    return route.fulfill({
      status: known ? 200 : 400,
      headers: { 'Access-Control-Allow-Origin': appOrigin, 'Content-Type': 'application/json' },
      body: JSON.stringify(known ? answers[command] : `no stand-in answer for ${command}`),
    });
  });

  const response = await page.goto(url, { waitUntil: 'load' });
  if (response.status() !== 200) fail(`page answered ${response.status()}`);
  await page.getByRole('button', { name: '开始安装' }).click();
  const keyField = page.getByLabel('API Key');
  await keyField.waitFor({ state: 'visible', timeout: 30000 });

  // The user types the key; the page asks for the model list by itself.
  await keyField.pressSequentially(KEY);
  const options = await until(() => page.locator('select option').allInnerTexts(), (texts) => texts.length > 1, 60000,
    'model list in the page');
  const expected = ['请选择可用模型', 'gpt-6-astra', 'gpt-e2e-a', 'gpt-e2e-b'];
  if (JSON.stringify(options) !== JSON.stringify(expected)) fail(`models shown: ${JSON.stringify(options)}`);
  const selected = await page.locator('select').inputValue();
  if (selected !== 'gpt-6-astra') fail(`default model not chosen: ${selected}`);

  // One call went to the program, with the key as typed, and reached the relay.
  if (toProgram.length !== 1 || toProgram[0].apiKey !== KEY || toProgram[0].route !== 'auto') {
    fail(`calls to the program: ${JSON.stringify(toProgram)}`);
  }
  const relayRequests = readFileSync(join(relayDir, 'requests.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  if (relayRequests.length !== 1 || relayRequests[0].path !== '/v1/models' ||
      relayRequests[0].headers.Authorization !== `Bearer ${KEY}`) {
    fail(`relay requests: ${JSON.stringify(relayRequests.map((r) => r.path))}`);
  }
  if (stoodIn.includes('companion_list_models')) fail('the model list was answered by the test');
  // The program logged the call under its command name; the key is in no record.
  const log = readFileSync(join(prefixPaths(buildDir).dataDir, 'logs', 'operations.jsonl'), 'utf8');
  if (log.includes(KEY)) fail('the key reached the operation log');
  if (!log.split('\n').some((line) => line.includes('"operation":"companion_list_models"') &&
      line.includes('"stage":"command"') && line.includes('"outcome":"completed"'))) {
    fail('no completed companion_list_models record in the log');
  }
  if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);

  // Closing the page's window ends the program with code 0.
  await sendCloseBeacon(page, ipcKey);
  const code = await withTimeout(exited, 30000, 'program exit after the close beacon');
  if (code !== 0) fail(`the program ended with ${code}`);
  return `the form's key reached the local relay through the program; the page lists ${options.length - 1} models (stood in for: ${[...new Set(stoodIn)].join(', ')})`;
});
