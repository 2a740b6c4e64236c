// The whole wizard end to end through the loopback host: the real page in Debian's
// Chromium, the test build of the program under Wine with its real elevated worker
// (the application reads as not elevated, so every privileged step goes over the
// pipe), the PowerShell double describing a machine without Microsoft Store, Codex
// or tools that changes as things are installed, one local HTTPS server playing the
// maker's web site, the package mirror, the component host and the relay, and a
// resource manifest signed with the test build's key over the tool archives the
// build made.
//
//   1. "开始安装" with the mirror cut in the middle: Microsoft Store is installed
//      and the tools prepared, then the run fails with the mirror's text.
//   2. "选择已下载的安装包", cancelled in the file dialog: nothing changes.
//   3. "重试检查与修复": the mirror download resumes where it stopped; the package
//      is validated and deployed, the machine is ready, the tools are on Path.
//   4. Key, model, "验证并连接" ("连接服务"): config.toml and auth.json in the test Codex home,
//      byte for byte, with the tool directories in the shell PATH.
//   5. "启动 Codex": Windows' activation manager (a local COM server here) is asked
//      for the official app.
//   6. A second program on the same prefix, Codex removed from the machine:
//      "开始安装" reuses the tools and the downloaded package and downloads nothing.
//   7. A third, Codex removed again, no package downloaded and the mirror cut: the
//      user picks a package of their own in the file dialog ("选择已下载的安装包"),
//      which is copied, validated and deployed; their file is left as it was.
// Progress events the page received, screenshots and a timing breakdown from the
// operation log go to BUILD_DIR/test-output/page-prepare.
//
//   node page_prepare_e2e.mjs WINE_RUN PROGRAM_EXE SOURCE_DIR BUILD_DIR
//
// Exits 77 (skipped) without playwright-core or Debian's chromium. The program uses
// the real data directory and registry of the test prefix, so the test runs alone
// and clears what it leaves there.
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  fail, launchChromium, loadChromium, prefixPaths, readJsonLines, readPageUrl, runScenario, sendCloseBeacon,
  startHttpsServer, until, withTimeout,
} from '../support/page_e2e_support.mjs';

const [wineRun, programExe, sourceDir, buildDir] = process.argv.slice(2);
const KEY = 'sk-e2e-prepare-5e0c71d2';
const MODELS = ['gpt-e2e-b', 'gpt-6-astra'];
const PUBLISHER = 'CN=50BDFD77-8903-4850-9FFE-6E8522F64D5B';
const ACTIVATION_KEY = 'HKCR\\CLSID\\{45BA127D-10A8-46EA-8AB7-56EA9078943C}';
const PATH_KEY = 'HKCU\\Software\\TessarinVelowynTests\\Environment';
// A cut connection ends the read with an error or early; either has its text.
const MIRROR_CUT_TEXTS = ['下载中断，重试时将尝试继续下载', '安装包未下载完整，可重试继续下载'];
const PACKAGE_BYTES = 3 * 1048576 + 12345;
const LONG = 240000;

const chromium = loadChromium(sourceDir);
const { windowsPath, dataDir } = prefixPaths(buildDir);
const shots = join(buildDir, 'test-output', 'page-prepare');
const storeInstallerPath = /store_installer_path =\s*"([^"]+)"/
  .exec(readFileSync(join(sourceDir, 'src', 'download', 'store_installer_rules.hpp'), 'utf8'))[1];

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const wine = (...args) => spawnSync(wineRun, args, { encoding: 'utf8' });

// The Store inspection's answer: registered or not, the five services present.
const storeAnswer = (registered) => ({
  edition: 'Professional', build: '22631', blocked_by_policy: false, registered,
  family: registered ? 'Microsoft.WindowsStore_8wekyb3d8bbwe' : '', status: registered ? 'Ok' : '',
  services: ['AppXSvc', 'ClipSVC', 'InstallService', 'wuauserv', 'BITS']
    .map((name) => ({ name, present: true, start_mode: name === 'BITS' ? 'Auto' : 'Manual', status: 'Running' })),
});
const servicesRepaired = `${['AppXSvc', 'ClipSVC', 'InstallService', 'wuauserv', 'BITS']
  .map((name) => `SERVICE:${name}:started\r\nSERVICE:${name}:completed\r\n`).join('')}STORE_SERVICES_READY\r\n`;

// The double's rules: the first that matches answers. Files in `state` say what
// has been installed; the Store installer and Add-AppxPackage leave them.
function machineRules(state, install) {
  const mark = (name) => windowsPath(join(state, name));
  const row = {
    name: 'OpenAI.Codex', publisher: PUBLISHER, family: 'OpenAI.Codex_2p2nqsd0c76g0', version: '26.1001.1.0',
    architecture: 'x64', status: 'Ok', signature: 'Store', development: false, location: windowsPath(install),
    app_id: 'App', entry_point: 'Windows.FullTrustApplication', executable: 'app\\Codex.exe',
  };
  const facts = {
    name: 'OpenAI.Codex', version: '26.917.6896.0', architecture: 'x64', publisher: PUBLISHER, signer: PUBLISHER,
    minimum_os: '10.0.19041.0', os_supported: true,
  };
  const ps = (match, rest) => ({ program: 'powershell', match, ...rest });
  const marker = '{"marker":"tessarin-runtime-v1","venv":true,"ensurepip":false,"pip":true,'
    + '"scripts":"{self_dir_json}\\\\Scripts","origins":["{self_dir_json}\\\\Lib\\\\venv\\\\__init__.py"]}';
  return [
    ps('STORE_INSPECT', { unless_exists: mark('store'), stdout: JSON.stringify(storeAnswer(false)) }),
    ps('STORE_INSPECT', { stdout: JSON.stringify(storeAnswer(true)) }),
    ps('TESSARIN_STORE_INSTALLER', { stdout: 'MICROSOFT_STORE_INSTALLER_VERIFIED' }),
    ps('STORE_SERVICES_READY', { stdout: servicesRepaired }),
    { self_match: 'MicrosoftStoreInstaller', match: '--silent', touch: mark('store') },
    ps('PACKAGE_MANIFEST_INVALID', { stdout: JSON.stringify(facts) }),
    ps('Add-AppxPackage', { stdout: 'DEPLOYED', touch: mark('codex') }),
    ps('TESSARIN_INSPECT_APP_NAME', { stdout: '[]' }),
    ps("'OpenAI.Codex', 'OpenAI.ChatGPT', 'Microsoft.WindowsStore'", { stdout: '[]' }),
    ps('Get-AppxPackage -Name OpenAI.Codex', { when_exists: mark('codex'), stdout: JSON.stringify([row]) }),
    ps('Get-AppxPackage -Name OpenAI.Codex', { stdout: '[]' }),
    { program: 'git', match: '--exec-path', stdout_template: '{self_parent}\\mingw64\\libexec\\git-core' },
    { program: 'git', match: '--version', stdout: 'git version 2.45.1.windows.1' },
    { program: 'node', match: 'npm-cli.js', stdout: '10.2.0' },
    { program: 'node', match: '--version', stdout: 'v20.11.0' },
    { program: 'python', match: 'tessarin-runtime-v1', stdout_template: marker },
    { program: 'python', match: 'pip', stdout: 'pip 24.0' },
    { program: 'python', match: '--version', stdout: 'Python 3.12.1' },
    { program: 'rg', match: '--version', stdout: 'ripgrep 14.1.0' },
  ];
}

// The server's routes: the Store installer on the maker's site, the tool archives,
// the mirror (cut after 1 MiB, or whole with ranges) and the relay's model list.
function serverRoutes(files, { mirrorCut }) {
  const mirror = { body_file: files.codexPackage, etag: '"e2e-package-1"', honor_range: true, chunk: 65536 };
  if (mirrorCut) mirror.cut_after = 1048576;
  const routes = {
    [storeInstallerPath]: { body_file: files.storeInstaller },
    '/latest/win': mirror,
    '/v1/models': { body: JSON.stringify({ data: MODELS.map((id) => ({ id })) }) },
  };
  for (const name of ['git.zip', 'node.zip', 'python.zip', 'rg.zip']) {
    routes[`/components/${name}`] = { body_file: join(files.archives, name) };
  }
  return { routes };
}

// The signed manifest of the four tools, their archives served by the local server.
function signManifest(work, port) {
  const table = [['git', '2.45.1'], ['node', '20.11.0'], ['python', '3.12.1'], ['rg', '14.1.0']].map(([id, version]) => ({
    id, version, platform: 'windows', architecture: 'x86_64',
    url: `https://localhost:${port}/components/${id}.zip`, file: `${id}.zip`,
  }));
  writeFileSync(join(work, 'table.json'), JSON.stringify(table));
  const signed = join(work, 'runtime.signed.json');
  const run = spawnSync('/usr/bin/python3', [join(sourceDir, 'tools', 'sign-manifest'), 'sign',
    join(buildDir, 'tests', 'download', 'manifest-fixture', 'test-key.pem'), join(work, 'table.json'),
    join(buildDir, 'tests', 'runtime', 'tool-archives'), signed], { encoding: 'utf8' });
  if (run.status !== 0) fail(`signing the manifest: ${run.stderr}`);
  return signed;
}

// Where the time went, from the operation log of both processes (the program and
// its worker): spans from a start record to the first end record after it within
// the same process and operation, summed per group. Spans may nest (a signature
// script runs inside the Store installer download).
const SPANS = {
  downloads: [['store_installer_download', 'started', 'store_installer_download', /^(completed|failed)$/],
    ['mirror_request', 'started', 'mirror_download', /^(completed|interrupted)$/],
    // A tool's component: cache check, download and digest, up to its extraction.
    [/^tool_/, 'prepare_started', 'same', /^(extract_started|already_available|failed)$/]],
  hashing: [['mirror_hash', 'started', 'mirror_hash', /^completed$/],
    ['installation_package_lock', 'started', 'installation_package_hash', /^verified$/]],
  extraction: [[/^tool_/, 'extract_started', 'same', /^(extract_completed|failed)$/]],
  powershell_and_tool_runs: [['system_process', 'started', 'system_process', /^(completed|failed)$/]],
  // The tools' own runs (version probes) of each tool inspection and Path update.
  tool_probes: [['tool_inspection', 'started', 'tool_inspection', /^(ready|missing|blocked|failed)$/],
    ['persistent_tool_path', 'started', 'persistent_tool_path', /^(completed|failed)$/]],
  // The elevated worker started and verified for each authorization.
  worker_starts: [['installation_authorization', 'started', 'installation_authorization', /^(peer_verified|failed)$/]],
};
function timing(records, fromMs, toMs) {
  const recent = records.filter((record) => record.timestamp_ms >= fromMs && record.timestamp_ms <= toMs);
  const sums = {};
  for (const [group, spans] of Object.entries(SPANS)) {
    sums[group] = 0;
    for (const [startStage, startOutcome, endStage, endOutcome] of spans) {
      recent.forEach((record, index) => {
        const stageMatches = typeof startStage === 'string' ? record.stage === startStage : startStage.test(record.stage);
        if (!stageMatches || record.outcome !== startOutcome) return;
        const wanted = endStage === 'same' ? record.stage : endStage;
        const end = recent.slice(index + 1).find((other) => other.process_id === record.process_id
          && other.operation_id === record.operation_id && other.stage === wanted && endOutcome.test(other.outcome));
        if (end) sums[group] += end.timestamp_ms - record.timestamp_ms;
      });
    }
  }
  return sums;
}

// What the run leaves in the prefix's data directory and registry.
const clearPrefix = () => {
  rmSync(dataDir, { recursive: true, force: true });
  wine('reg', 'delete', PATH_KEY, '/f');
  wine('reg', 'delete', ACTIVATION_KEY, '/f');
};
// On failure the records of the run are kept beside the screenshots.
const keepRecords = ({ work }) => {
  for (const [from, to] of [[join(dataDir, 'logs', 'operations.jsonl'), 'operations.jsonl'],
    [join(work, 'double', 'calls.jsonl'), 'double-calls.jsonl'], [join(work, 'server', 'requests.jsonl'), 'requests.jsonl']]) {
    try { copyFileSync(from, join(shots, to)); } catch { /* not written */ }
  }
};

await runScenario('page-prepare', buildDir, async (run) => {
  const { work, children } = run;
  mkdirSync(shots, { recursive: true });
  clearPrefix();
  const doubleDir = join(work, 'double');
  const serverDir = join(work, 'server');
  const state = join(work, 'machine');
  const home = join(work, 'codex-home');
  const install = join(work, 'WindowsApps', 'OpenAI.Codex_26.917.6896.0_x64__2p2nqsd0c76g0');
  const activation = join(work, 'activation');
  for (const dir of [doubleDir, serverDir, state, home, join(install, 'app'), activation]) mkdirSync(dir, { recursive: true });
  writeFileSync(join(install, 'app', 'Codex.exe'), 'MZ');
  writeFileSync(join(doubleDir, 'scenario.json'), JSON.stringify({ rules: machineRules(state, install) }));

  // The files the server hands out: the Store installer is a copy of the program
  // double (its digest pinned in the test build), the package random bytes.
  const files = {
    storeInstaller: join(work, 'MicrosoftStoreInstaller.exe'),
    codexPackage: join(work, 'codex.msix'),
    archives: join(buildDir, 'tests', 'runtime', 'tool-archives'),
  };
  copyFileSync(join(buildDir, 'bin', 'program_double.exe'), files.storeInstaller);
  const packageBytes = randomBytes(PACKAGE_BYTES);
  writeFileSync(files.codexPackage, packageBytes);
  writeFileSync(join(serverDir, 'scenario.json'), JSON.stringify(serverRoutes(files, { mirrorCut: true })));
  const { server, port } = await startHttpsServer(sourceDir, buildDir, serverDir);
  children.push(server);
  const manifest = signManifest(work, port);
  const relayBase = `https://localhost:${port}/v1`;

  // Windows' activation manager: the test's local COM server, registered for this run.
  const serverExe = join(activation, 'activation_manager_server.exe');
  copyFileSync(join(buildDir, 'bin', 'activation_manager_server.exe'), serverExe);
  const activationServer = `"${windowsPath(serverExe)}" "${windowsPath(activation)}"`;
  if (wine('reg', 'add', `${ACTIVATION_KEY}\\LocalServer32`, '/ve', '/d', activationServer, '/f').status !== 0) {
    fail('could not register the activation server');
  }
  writeFileSync(join(activation, 'scenario.json'), JSON.stringify({ hresult: 0, process_id: 4242 }));
  const dialogAnswer = join(work, 'dialog-answer.txt');

  // The program runs from a folder of its own on C:, as an installed copy would.
  const programDir = join(work, 'program');
  mkdirSync(programDir);
  for (const name of readdirSync(join(buildDir, 'bin')).filter((file) => /\.dll$/i.test(file))) {
    copyFileSync(join(buildDir, 'bin', name), join(programDir, name));
  }
  const installedExe = join(programDir, 'tessarin-velowyn.exe');
  copyFileSync(programExe, installedExe);

  const startProgram = async () => {
    const program = spawn(wineRun, [installedExe], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: {
        ...process.env,
        TV_DOUBLE_DIR: windowsPath(doubleDir),
        CODEX_HOME: windowsPath(home),
        TV_TEST_APPLICATION_UNELEVATED: '1',
        TV_TEST_RELAY_PRIMARY: relayBase,
        TV_TEST_RELAY_SECONDARY: relayBase,
        TV_TEST_MAKER_SITE: `localhost:${port}`,
        TV_TEST_MIRROR_URL: `https://localhost:${port}/latest/win`,
        TV_TEST_STORE_INSTALLER_SHA256: sha256(readFileSync(files.storeInstaller)),
        TV_TEST_BUILT_IN_MANIFEST: windowsPath(manifest),
        TV_TEST_FILE_DIALOG_ANSWER: windowsPath(dialogAnswer),
      },
    });
    children.push(program);
    const exited = new Promise((resolve) => program.on('exit', (code) => resolve(code)));
    const { url, ipcKey } = await readPageUrl(program);
    const context = await browser.newContext({ viewport: { width: 720, height: 560 } });
    // Every event the page receives, in order.
    await context.addInitScript(() => {
      window.tvEvents = [];
      const listen = EventSource.prototype.addEventListener;
      EventSource.prototype.addEventListener = function (name, handler, options) {
        if (name === 'companion-progress') {
          listen.call(this, name, (event) => window.tvEvents.push(JSON.parse(event.data)), options);
        }
        return listen.call(this, name, handler, options);
      };
    });
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(String(error)));
    const response = await page.goto(url, { waitUntil: 'load' });
    if (response.status() !== 200) fail(`page answered ${response.status()}`);
    const close = async () => {
      if (pageErrors.length) fail(`page errors: ${pageErrors.join('; ')}`);
      await sendCloseBeacon(page, ipcKey);
      const code = await withTimeout(exited, 60000, 'program exit after the close beacon');
      if (code !== 0) fail(`the program ended with ${code}`);
      await context.close();
    };
    return { page, close };
  };
  const body = (page) => page.locator('body').innerText();
  const idle = (text) => !/正在部署…|正在检查或准备…|等待授权…|检查权限…/.test(text);
  const progressMessages = (page) => page.evaluate(() => window.tvEvents.map((event) => event.message));
  const requests = () => readJsonLines(join(serverDir, 'requests.jsonl'));
  const log = () => readJsonLines(join(dataDir, 'logs', 'operations.jsonl'));
  const doubleCalls = () => readJsonLines(join(doubleDir, 'calls.jsonl'));
  const unanswered = () => doubleCalls().filter((call) => call.rule < 0)
    .map((call) => `${call.program}: ${(call.script || call.args.join(' ')).slice(0, 160)}`);

  const browser = await launchChromium(chromium);
  run.browser = browser;
  const started = Date.now();

  // 1. "开始安装", the mirror cut after its first MiB.
  const first = await startProgram();
  await first.page.screenshot({ path: join(shots, '1-opened.png') });
  await first.page.getByRole('button', { name: '开始安装' }).click();
  const failed = await until(() => body(first.page), (text) => MIRROR_CUT_TEXTS.some((cut) => text.includes(cut)) && idle(text), LONG,
    `the mirror's text (unanswered double calls: ${JSON.stringify(unanswered())})`);
  await first.page.screenshot({ path: join(shots, '2-mirror-cut.png') });
  const firstRun = await progressMessages(first.page);
  const phases = [
    '正在检查 Microsoft Store 与系统安装服务', '正在准备内置 Microsoft Store 安装程序',
    '正在下载 Microsoft Store 官方安装程序', '正在静默补装 Microsoft Store 并修复依赖服务',
    '正在复查 Microsoft Store 注册与依赖服务', '正在获取并校验资源清单', '正在准备 Git', '正在准备 Node.js',
    '正在准备 Python', '正在准备搜索工具', '正在从镜像下载 Codex 离线包',
  ];
  let at = 0;
  for (const phase of phases) {
    const found = firstRun.indexOf(phase, at);
    if (found < 0) fail(`progress "${phase}" not seen in order; the page got ${JSON.stringify(firstRun)}`);
    at = found;
  }
  const partial = join(dataDir, 'installers', 'codex-mirror.partial');
  if (!existsSync(partial) || readFileSync(partial).length !== 1048576) fail('the mirror download left no 1 MiB partial file');
  if (!existsSync(join(state, 'store'))) fail('the Store installer did not run');
  if (!failed.includes('选择已下载的安装包')) fail('no offline package choice after the failure');

  // 2. The file dialog cancelled: a fresh snapshot, nothing touched.
  writeFileSync(dialogAnswer, 'cancel');
  const installersBefore = readdirSync(join(dataDir, 'installers')).sort();
  await first.page.getByRole('button', { name: '选择已下载的安装包' }).click();
  await until(() => log(), (records) => records.some((r) => r.operation === 'companion_import_installer'
    && r.stage === 'command' && r.outcome === 'completed'), LONG, 'the import command answered');
  await until(() => body(first.page), idle, LONG, 'the page after the cancelled import');
  if (JSON.stringify(readdirSync(join(dataDir, 'installers')).sort()) !== JSON.stringify(installersBefore)) {
    fail('the cancelled import changed the installers folder');
  }
  if (!log().some((r) => r.operation === 'companion_import_installer' && r.outcome === 'cancelled')) {
    fail('the cancelled import was not logged');
  }

  // 3. The retry: the mirror answers in full again; the download resumes.
  writeFileSync(join(serverDir, 'scenario.json'), JSON.stringify(serverRoutes(files, { mirrorCut: false })));
  const mirrorRequestsBefore = requests().filter((r) => r.path === '/latest/win').length;
  const eventsBefore = (await progressMessages(first.page)).length;
  await first.page.getByRole('button', { name: '重试检查与修复' }).click();
  const keyField = first.page.getByLabel('API Key');
  await keyField.waitFor({ state: 'visible', timeout: LONG }).catch(async () => {
    fail(`the machine did not become ready: ${await body(first.page)} (unanswered: ${JSON.stringify(unanswered())})`);
  });
  await first.page.screenshot({ path: join(shots, '3-ready.png') });
  const retryMessages = (await progressMessages(first.page)).slice(eventsBefore);
  at = 0;
  for (const phase of ['正在检查 Microsoft Store 与系统安装服务', '正在从镜像下载 Codex 离线包',
    '正在验证离线包签名、版本和系统要求', '正在静默安装官方 Codex', '正在复查官方应用注册', '正在复查全部环境组件']) {
    const found = retryMessages.indexOf(phase, at);
    if (found < 0) fail(`retry progress "${phase}" not seen in order; the page got ${JSON.stringify(retryMessages)}`);
    at = found;
  }
  if (retryMessages.includes('正在准备 Git')) fail('the retry prepared the tools again');
  // The download's counters: from where the first run stopped up to the whole package.
  const mirrorCounters = (await first.page.evaluate(() => window.tvEvents)).slice(eventsBefore)
    .filter((event) => event.message === '正在从镜像下载 Codex 离线包' && 'completed' in event);
  if (!mirrorCounters.length || mirrorCounters[0].completed !== 1048576
    || mirrorCounters.at(-1).completed !== PACKAGE_BYTES || mirrorCounters.some((event) => event.total !== PACKAGE_BYTES)) {
    fail(`mirror download counters: ${JSON.stringify(mirrorCounters)}`);
  }
  const mirrorRequests = requests().filter((r) => r.path === '/latest/win').slice(mirrorRequestsBefore);
  if (mirrorRequests.length !== 1 || mirrorRequests[0].headers.Range !== 'bytes=1048576-') {
    fail(`the mirror download did not resume: ${JSON.stringify(mirrorRequests.map((r) => r.headers))}`);
  }
  const completed = JSON.parse(readFileSync(join(dataDir, 'installers', 'codex-mirror.complete.json'), 'utf8'));
  if (completed.sha256 !== sha256(packageBytes) || completed.bytes !== PACKAGE_BYTES) fail('the package on disk is not the one served');
  const prepareEnded = Date.now();

  // The tool directories on the user's Path (the test build's own key).
  const query = wine('reg', 'query', PATH_KEY, '/v', 'Path');
  const userPath = /Path\s+REG_(?:EXPAND_)?SZ\s+(.*)/.exec(query.stdout)?.[1]?.trim();
  const toolDirectories = userPath?.split(';').filter((entry) => entry.toLowerCase().includes('\\tessarin\\velowyn\\')) ?? [];
  if (toolDirectories.length < 4) fail(`tool directories on Path: ${JSON.stringify(userPath)}`);

  // 4. The connection: key, model, "连接服务".
  await keyField.pressSequentially(KEY);
  await until(() => first.page.locator('select option').allInnerTexts(), (texts) => texts.length > 1, LONG, 'model list');
  await first.page.locator('select').selectOption('gpt-6-astra');
  await first.page.getByRole('button', { name: '验证并连接' }).click();
  await until(() => body(first.page), (text) => text.includes('可以开始使用 Codex') && idle(text), LONG,
    'the connected page');
  await first.page.screenshot({ path: join(shots, '4-connected.png') });
  const config = readFileSync(join(home, 'config.toml'), 'utf8');
  const providerLine = `model_providers = { tessarin = { name = "Tessarin", base_url = "${relayBase}", `
    + 'wire_api = "responses", requires_openai_auth = true, supports_websockets = false, '
    + 'request_max_retries = 0, stream_max_retries = 0 } }\n';
  const head = 'model_provider = "tessarin"\nmodel = "gpt-6-astra"\nmodel_reasoning_effort = "low"\n'
    + 'cli_auth_credentials_store = "file"\nforced_login_method = "api"\n';
  const shellPath = /^shell_environment_policy = \{ set = \{ PATH = '([^']*)' \} \}\n$/m.exec(config)?.[1];
  if (!shellPath || config !== `${head}${providerLine}shell_environment_policy = { set = { PATH = '${shellPath}' } }\n`) {
    fail(`config.toml is not as rendered:\n${config}`);
  }
  if (!shellPath.toLowerCase().startsWith(toolDirectories.join(';').toLowerCase())) {
    fail(`the shell PATH does not begin with the tool directories: ${shellPath}`);
  }
  const auth = readFileSync(join(home, 'auth.json'), 'utf8');
  if (auth !== `{\n  "OPENAI_API_KEY": "${KEY}",\n  "auth_mode": "apikey"\n}`) fail(`auth.json: ${auth}`);
  if (readFileSync(join(dataDir, 'logs', 'operations.jsonl'), 'utf8').includes(KEY)) fail('the key reached the log');
  const saveRecords = log().filter((r) => r.operation === 'save_connection');
  if (!saveRecords.some((r) => r.outcome === 'completed') || saveRecords.length < 3) {
    fail(`the save's records were not logged again: ${JSON.stringify(saveRecords.map((r) => r.stage))}`);
  }

  // 5. "启动 Codex": the activation manager is asked for the official app.
  await first.page.getByRole('button', { name: '启动 Codex' }).click();
  await until(() => existsSync(join(activation, 'record.json')), Boolean, LONG, 'the activation request');
  const activated = JSON.parse(readFileSync(join(activation, 'record.json'), 'utf8'));
  if (activated.aumid !== 'OpenAI.Codex_2p2nqsd0c76g0!App') fail(`activated ${activated.aumid}`);
  await until(() => body(first.page), (text) => text.includes('启动请求已发送'), LONG, 'the launch accepted');
  await first.page.screenshot({ path: join(shots, '5-launched.png') });
  await first.close();

  // 6. A second program on the same machine, from which Codex was removed: the tools
  // and the package are reused. (Microsoft Store stays installed: a Store repair
  // always fetches its installer again, a staged copy is never reused.)
  rmSync(join(state, 'codex'));
  const requestsBefore = requests().length;
  const second = await startProgram();
  await second.page.getByRole('button', { name: '开始安装' }).click();
  // The connection is saved already, so the page goes straight to "ready to use".
  await until(() => body(second.page), (text) => text.includes('本次处理后已就绪：官方 Codex')
    && text.includes('可以开始使用 Codex') && idle(text), LONG,
  `the second run ready (unanswered: ${JSON.stringify(unanswered())})`);
  await second.page.screenshot({ path: join(shots, '6-second-run.png') });
  const secondMessages = await progressMessages(second.page);
  if (!secondMessages.includes('正在静默安装官方 Codex') || secondMessages.includes('正在准备 Git')
    || secondMessages.includes('正在静默补装 Microsoft Store 并修复依赖服务')) {
    fail(`the second run's phases: ${JSON.stringify(secondMessages)}`);
  }
  const downloads = requests().slice(requestsBefore).filter((r) => r.path !== '/v1/models');
  if (downloads.length) fail(`the second run downloaded: ${JSON.stringify(downloads.map((r) => r.path))}`);
  await second.close();

  // 7. Codex removed again, the downloaded package gone and the mirror cut: the run
  // fails, and the user picks a package they downloaded themselves. It is copied,
  // validated and deployed; their file stays as it was, the copy does not.
  rmSync(join(state, 'codex'));
  rmSync(join(dataDir, 'installers'), { recursive: true, force: true });
  writeFileSync(join(serverDir, 'scenario.json'), JSON.stringify(serverRoutes(files, { mirrorCut: true })));
  const usersFile = join(work, 'Downloads', 'Codex 离线包.msix');
  mkdirSync(join(work, 'Downloads'));
  writeFileSync(usersFile, packageBytes);
  writeFileSync(dialogAnswer, windowsPath(usersFile));
  const thirdStarted = Date.now();
  const third = await startProgram();
  await third.page.getByRole('button', { name: '开始安装' }).click();
  await until(() => body(third.page), (text) => MIRROR_CUT_TEXTS.some((cut) => text.includes(cut)) && idle(text), LONG,
    'the mirror cut again');
  await third.page.getByRole('button', { name: '选择已下载的安装包' }).click();
  await until(() => body(third.page), (text) => text.includes('环境各项已就绪') && idle(text), LONG,
    `ready after the import (unanswered: ${JSON.stringify(unanswered())})`);
  await third.page.screenshot({ path: join(shots, '7-imported.png') });
  if (!existsSync(join(state, 'codex'))) fail('the imported package was not deployed');
  if (!readFileSync(usersFile).equals(packageBytes)) fail("the user's file changed");
  const leftCopies = readdirSync(join(dataDir, 'installers')).filter((name) => name.startsWith('offline-'));
  if (leftCopies.length) fail(`the imported copy was left in installers: ${leftCopies}`);
  if (!log().some((r) => r.operation === 'companion_import_installer' && r.stage === 'command'
    && r.outcome === 'completed' && r.timestamp_ms >= thirdStarted)) {
    fail('no completed import in the log');
  }
  await third.close();

  const records = log();
  // The preparation (steps 1 to 3, with the page's own calls between them).
  const shares = timing(records, started, prepareEnded);
  const report = {
    prepare_seconds: (prepareEnded - started) / 1000,
    whole_seconds: (Date.now() - started) / 1000,
    ...Object.fromEntries(Object.entries(shares).map(([name, ms]) => [`${name}_seconds`, ms / 1000])),
    powershell_runs: doubleCalls().filter((call) => call.program === 'powershell').length,
  };
  writeFileSync(join(shots, 'timing.json'), JSON.stringify(report, null, 2));
  copyFileSync(join(dataDir, 'logs', 'operations.jsonl'), join(shots, 'operations.jsonl'));
  copyFileSync(join(doubleDir, 'calls.jsonl'), join(shots, 'double-calls.jsonl'));
  return `prepared, connected and launched, second run downloaded nothing, a chosen package installed; ${JSON.stringify(report)}`;
}, { cleanup: clearPrefix, onFailure: keepRecords });
