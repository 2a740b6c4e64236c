import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { closeBrowser, openCompanion, Rejection, screenshot, type Session } from './harness';
import {
  activeStep,
  alertText,
  confirmEnvironment,
  connectedMachine,
  heroStatus,
  heroTitle,
  makeSnapshot,
  panelMessage,
  readyMachine,
  results,
  until,
} from './helpers';

let session: Session | null = null;
afterEach(async () => {
  await session?.close();
  session = null;
});
afterAll(closeBrowser);

const status = (s: Session) => s.page.locator('.connect-status').innerText();
const listCalls = (s: Session) => s.shell.calls.filter((call) => call.command === 'companion_list_models');
const DEFAULT_NOTE = '默认思考强度：低（low）。 ';

describe('connection form', () => {
  it('asks for the model list once, 600 ms after typing stops, and drops stale answers', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    await confirmEnvironment(session, readyMachine());
    expect(await status(session)).toBe(`${DEFAULT_NOTE}输入 Key 后自动获取可用模型。`);

    const slow = shell.hold('companion_list_models');
    const key = page.getByLabel('API Key');
    await key.pressSequentially('  sk-first  ');
    await page.clock.runFor(599);
    expect(listCalls(session)).toHaveLength(0);
    expect(await status(session)).toBe(`${DEFAULT_NOTE}正在获取可用模型…`);
    expect(await page.locator('select option').first().innerText()).toBe('正在获取模型…');
    expect(await page.locator('.field-label .spin').count()).toBe(1);
    await page.clock.runFor(1);
    expect(await slow.called).toEqual({ apiKey: 'sk-first', route: 'auto' });

    // A new key makes the pending answer stale.
    shell.once('companion_list_models', () => ({ models: ['claude-lite', 'GPT-6-ASTRA', 'claude-lite'] }));
    await key.fill('sk-second');
    await page.clock.runFor(600);
    await until(() => page.locator('select').inputValue(), 'GPT-6-ASTRA');
    slow.resolve({ models: ['gpt-6-astra', 'stale-model'] });
    await page.clock.runFor(1000);
    await new Promise((done) => setTimeout(done, 200));
    expect(await page.locator('select option').allInnerTexts()).toEqual(['请选择可用模型', 'claude-lite', 'GPT-6-ASTRA']);
    expect(listCalls(session).map((call) => call.args.apiKey)).toEqual(['sk-first', 'sk-second']);
    expect(await status(session)).toBe(`${DEFAULT_NOTE}已获取模型列表，连接时使用所选模型。`);
    expect(await page.getByRole('button', { name: '验证并连接' }).isEnabled()).toBe(true);
  });

  it('leaves the choice empty without the default model, and offers a new fetch after a refusal', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    await confirmEnvironment(session, readyMachine());
    shell.once('companion_list_models', () => {
      throw new Rejection('API Key 无效，请检查后重新填写');
    });
    await page.getByLabel('API Key').fill('sk-bad');
    await page.clock.runFor(600);
    await until(() => status(session!), `${DEFAULT_NOTE}API Key 无效，请检查后重新填写`);
    shell.once('companion_list_models', () => ({ models: ['claude-lite', 'o9'] }));
    await page.getByRole('button', { name: '重新获取模型' }).click();
    await page.clock.runFor(600);
    await until(() => status(session!), `${DEFAULT_NOTE}未找到默认模型 gpt-6-astra，请选择列表中的可用模型。`);
    expect(await page.locator('select').inputValue()).toBe('');
    expect(await page.getByRole('button', { name: '验证并连接' }).isDisabled()).toBe(true);
    await page.locator('select').selectOption('o9');
    expect(await page.getByRole('button', { name: '验证并连接' }).isEnabled()).toBe(true);

    shell.once('companion_list_models', () => ({ models: ['ok', 'bad\tid'] }));
    await page.getByLabel('API Key').fill('sk-other');
    await page.clock.runFor(600);
    await until(() => status(session!), `${DEFAULT_NOTE}模型列表获取失败或格式异常，请重试。`);
  });

  it('connects with the chosen model, empties the key at once and never keeps it', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    await confirmEnvironment(session, readyMachine());
    const secret = 'sk-live-7f3a9c2e1b';
    shell.once('companion_list_models', () => ({ models: ['gpt-6-astra', 'claude-lite'] }));
    await page.getByLabel('API Key').fill(secret);
    await page.clock.runFor(600);
    await until(() => page.locator('select').inputValue(), 'gpt-6-astra');
    const connect = shell.hold('companion_connect_manual');
    await page.getByLabel('API Key').press('Enter');
    expect(await connect.called).toEqual({ apiKey: secret, modelId: 'gpt-6-astra', route: 'auto' });
    expect(await page.getByLabel('API Key').inputValue()).toBe('');
    await until(() => status(session!), `${DEFAULT_NOTE}正在验证并保存连接配置，请稍候。`);
    expect(await page.locator('.connect-button').innerText()).toBe('正在连接…');
    expect(await heroStatus(page)).toBe('连接服务中…');
    expect(await panelMessage(page)).toBe('正在验证所选模型与服务连接，请稍候。');
    shell.emit({ phase: 'configure', message: '正在保存官方 Codex 连接配置' });
    await until(() => panelMessage(page), '正在保存官方 Codex 连接配置');
    shell.emit({ phase: 'complete', message: '配置已永久保存，可以关闭助手，直接打开官方 Codex' });
    await until(() => panelMessage(page), '处理步骤已完成，正在核对最终结果。');
    await screenshot(page, 'connect-running');
    connect.resolve(connectedMachine());

    await until(() => heroTitle(page), '可以开始使用 Codex');
    expect(await heroStatus(page)).toBe('检查通过');
    expect(await activeStep(page)).toBe('启动 Codex');
    expect(await panelMessage(page)).toBe('配置已永久保存，可以关闭助手，直接打开官方 Codex。');
    expect(await page.locator('.hero-button').innerText()).toBe('启动 Codex');
    expect(await page.locator('.saved').innerText()).toContain('连接已保存到官方 Codex');
    expect(await page.getByLabel('API Key').count()).toBe(0);
    const kept = await page.evaluate(
      (key) => ({
        inDocument: document.documentElement.outerHTML.includes(key),
        local: localStorage.length,
        session: sessionStorage.length,
        cookies: document.cookie,
      }),
      secret,
    );
    expect(kept).toEqual({ inDocument: false, local: 0, session: 0, cookies: '' });
    await screenshot(page, 'connected');

    // Changing the credentials goes back to the form, and back again on cancel.
    await page.getByRole('button', { name: '修改服务凭据' }).click();
    expect(await activeStep(page)).toBe('连接服务');
    expect(await page.getByLabel('API Key').inputValue()).toBe('');
    await page.getByRole('button', { name: '取消修改，保留当前连接' }).click();
    expect(await activeStep(page)).toBe('启动 Codex');
  });

  it('re-checks after a failed connect and keeps the form with an empty key', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    await confirmEnvironment(session, readyMachine());
    shell.once('companion_list_models', () => ({ models: ['gpt-6-astra'] }));
    await page.getByLabel('API Key').fill('sk-x');
    await page.clock.runFor(600);
    await until(() => page.locator('select').inputValue(), 'gpt-6-astra');
    shell.once('companion_connect_manual', () => makeSnapshot({ service: 'ready' }));
    shell.once('companion_inspect', () => makeSnapshot({ service: 'ready' }));
    await page.getByRole('button', { name: '验证并连接' }).click();

    await until(() => alertText(page), '服务连接或启动配置未完成，请检查提示后重试。');
    expect(shell.commands().slice(-3)).toEqual(['list_models', 'connect_manual', 'inspect']);
    expect(await status(session)).toBe(`${DEFAULT_NOTE}凭据输入已清空；连接失败时请重新输入 Key 获取模型后重试。`);
    expect(await activeStep(page)).toBe('连接服务');
    expect(await page.getByRole('button', { name: '选择已下载的安装包' }).count()).toBe(0);
    expect(await results(page)).toEqual([]);
  });

  it('is disabled while another action runs and fetches again 600 ms after it ends', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    await confirmEnvironment(session, readyMachine());
    shell.on('companion_list_models', () => ({ models: ['gpt-6-astra'] }));
    await page.getByLabel('API Key').fill('sk-y');
    await page.clock.runFor(600);
    await until(() => page.locator('select').inputValue(), 'gpt-6-astra');
    const exporting = shell.hold('companion_diagnostics');
    await page.getByRole('button', { name: '导出诊断' }).click();
    await exporting.called;
    expect(await page.getByLabel('API Key').isDisabled()).toBe(true);
    expect(await page.locator('select').isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: '正在导出…' }).isDisabled()).toBe(true);
    await page.clock.runFor(2000);
    expect(listCalls(session)).toHaveLength(1);
    exporting.resolve({ path: 'C:\\x\\diagnostics.json', revealed: true, reveal_error: null, export_warning: null });
    await until(() => page.getByLabel('API Key').isEnabled(), true);
    await page.clock.runFor(599);
    expect(listCalls(session)).toHaveLength(1);
    await page.clock.runFor(1);
    await until(() => page.locator('select').inputValue(), 'gpt-6-astra');
    expect(listCalls(session)).toHaveLength(2);
  });

  it('shows that live progress is unavailable until the connect ends', async () => {
    session = await openCompanion({ clock: true, prepare: (shell) => (shell.refuseEvents = true) });
    const { page, shell } = session;
    await confirmEnvironment(session, readyMachine());
    shell.once('companion_list_models', () => ({ models: ['gpt-6-astra'] }));
    await page.getByLabel('API Key').fill('sk-z');
    await page.clock.runFor(600);
    await until(() => page.locator('select').inputValue(), 'gpt-6-astra');
    const connect = shell.hold('companion_connect_manual');
    await page.getByRole('button', { name: '验证并连接' }).click();
    await connect.called;
    await until(() => panelMessage(page), '正在处理，实时进度暂不可用，请等待结果。');
    expect(await page.locator('.progress-phase').innerText()).toBe('正在开始准备');
    connect.resolve(connectedMachine());
    await until(() => panelMessage(page), '配置已永久保存，可以关闭助手，直接打开官方 Codex。');
  });
});
