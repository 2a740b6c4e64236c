import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { closeBrowser, openCompanion, Rejection, screenshot, type Session } from './harness';
import {
  alertText,
  confirmEnvironment,
  connectedMachine,
  heroStatus,
  heroTitle,
  missingMachine,
  panelMessage,
  panelPhase,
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

const launchSteps = (s: Session) => s.page.locator('.launch-step').evaluateAll((steps) =>
  steps.map((step) => `${step.className.replace('launch-step is-', '')}:${step.textContent}`),
);

describe('launch and diagnostics', () => {
  it('launches Codex and follows the three launch steps', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    await confirmEnvironment(session, connectedMachine());
    const launch = shell.hold('companion_launch');
    await page.getByRole('button', { name: '启动 Codex' }).click();
    await launch.called;
    await until(() => heroTitle(page), '正在打开 Codex');
    expect(await page.locator('.hero-button').innerText()).toBe('正在启动…');
    expect(await heroStatus(page)).toBe('启动 Codex中…');
    expect(await page.locator('.hero-text').innerText()).toBe('正在检查启动条件并请求系统打开应用，请稍候。');
    expect(await page.getByRole('region', { name: '启动进度' }).count()).toBe(1);
    expect(await panelMessage(page)).toBe('正在检查应用、工作环境与连接配置，请稍候。');
    expect(await launchSteps(session)).toEqual(['active:1检查启动条件', 'pending:2打开官方应用', 'pending:3请求已发送']);
    expect(await page.locator('.launch-emblem.is-spinning').count()).toBe(1);

    shell.emit({ phase: 'launch-open', message: '正在向系统提交官方 Codex 启动请求' });
    await until(() => panelPhase(page), '打开官方应用');
    expect(await launchSteps(session)).toEqual(['done:检查启动条件', 'active:2打开官方应用', 'pending:3请求已发送']);
    await screenshot(page, 'launch-running');
    launch.resolve(null);

    await until(() => heroTitle(page), '启动请求已发送');
    expect(await heroStatus(page)).toBe('已交给系统打开');
    expect(await page.locator('.hero-text').innerText()).toBe('官方窗口可能需要几秒出现。配置会保留，可以关闭助手。');
    expect(await launchSteps(session)).toEqual(['done:检查启动条件', 'done:打开官方应用', 'active:请求已发送']);
    expect(await page.locator('.progress-word').innerText()).toBe('已完成');
    expect(await panelMessage(page)).toBe('系统已接受启动请求，正在由官方应用打开窗口。');
    expect(await results(page)).toEqual(['已发送官方 Codex 启动请求。你可以关闭助手，配置会继续保留。']);
    expect(shell.commands().slice(-1)).toEqual(['launch']);
    await screenshot(page, 'launch-accepted');
  });

  it('shows a failed launch in the alert', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    await confirmEnvironment(session, connectedMachine());
    shell.once('companion_launch', () => {
      throw new Rejection('请先完成环境和连接配置');
    });
    await page.getByRole('button', { name: '启动 Codex' }).click();
    await until(() => alertText(page), '请先完成环境和连接配置');
    expect(await panelPhase(page)).toBe('操作暂未完成');
  });

  it('exports diagnostics, telling the path when the file was not selected, and keeps an earlier alert on failure', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    const exporting = shell.hold('companion_diagnostics');
    await page.getByRole('button', { name: '导出诊断' }).click();
    await exporting.called;
    expect(await page.getByRole('button', { name: '正在导出…' }).getAttribute('aria-busy')).toBe('true');
    expect(await page.locator('.hero-button').isDisabled()).toBe(true);
    exporting.resolve({
      path: 'C:\\Users\\lin\\AppData\\Local\\Tessarin\\Velowyn\\diagnostics.json',
      revealed: false,
      reveal_error: '未能打开文件管理器',
      export_warning: null,
    });
    await until(() => results(page), [
      '诊断文件已导出：C:\\Users\\lin\\AppData\\Local\\Tessarin\\Velowyn\\diagnostics.json。未能在文件管理器中选中，请按此路径打开。 未能打开文件管理器',
    ]);

    shell.once('companion_authorize_installation', () => {
      throw new Rejection('已取消管理员授权，尚未执行安装或配置保存');
    });
    await page.getByRole('button', { name: '开始安装' }).click();
    await until(() => alertText(page), '已取消管理员授权，尚未执行安装或配置保存');
    expect(await results(page)).toEqual([]);
    shell.once('companion_diagnostics', () => {
      throw new Rejection('诊断文件写入失败');
    });
    await page.getByRole('button', { name: '导出诊断' }).click();
    await until(() => results(page), ['诊断导出失败：诊断文件写入失败']);
    expect(await alertText(page)).toBe('已取消管理员授权，尚未执行安装或配置保存');
    expect(await panelPhase(page)).toBe('操作暂未完成');
  });
});

describe('progress panel', () => {
  it('hides addresses and credentials, refuses unknown phases and ignores events between actions', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    const authorize = shell.hold('companion_authorize_installation');
    await page.getByRole('button', { name: '开始安装' }).click();
    await authorize.called;
    shell.emit({
      phase: 'install',
      message: '下载 https://cdn.tessarin.cn/git.zip?sig=abc 失败，代理 10.2.3.4:3128，Authorization: Bearer sk-abc123 与 token=ZXlKaGJHY2lPaUpJVXpJMU5pSjk 无效',
    });
    await until(() => panelMessage(page), '下载 [地址已隐藏] 失败，代理 [地址已隐藏]，[凭据已隐藏] 与 [凭据已隐藏] 无效');
    const html = await page.content();
    for (const secret of ['cdn.tessarin', '10.2.3.4', 'sk-abc123', 'ZXlKaGJH']) expect(html).not.toContain(secret);

    shell.emit({ phase: 'exfiltrate', message: '内部细节 https://x.io' });
    await until(() => panelPhase(page), '准备环境');
    expect(await panelMessage(page)).toBe('正在准备环境，请稍候。');
    shell.emit({ phase: 'verify', message: '长'.repeat(200) });
    await until(() => panelMessage(page), '长'.repeat(180));
    shell.emit({ phase: 'verify', message: '' });
    await until(() => panelMessage(page), '验证组件完整性');

    shell.once('companion_inspect_environment', () => readyMachine(), () => readyMachine());
    authorize.resolve(null);
    await until(() => heroStatus(page), '环境部署完成');
    const settled = await panelMessage(page);
    shell.emit({ phase: 'install', message: '不应显示' });
    await new Promise((done) => setTimeout(done, 300));
    expect(await panelMessage(page)).toBe(settled);
  });

  it('counts the elapsed time and shows the waiting hint from 15 s on', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    const authorize = shell.hold('companion_authorize_installation');
    await page.getByRole('button', { name: '开始安装' }).click();
    await authorize.called;
    expect(await page.locator('.timer').getAttribute('aria-label')).toBe('已用时间');
    await page.clock.runFor(14_000);
    await until(() => page.locator('.timer').innerText(), '已用时 00:14');
    await page.clock.runFor(1_000);
    await until(() => page.locator('.timer').innerText(), '已用时 00:15\n仍在等待处理结果，请勿重复操作。');
    shell.emit({ phase: 'authorization', message: '请在系统提示中批准当前账户的管理员授权' });
    await until(() => page.locator('.timer-hint').innerText(), '请留意系统的管理员授权窗口。');
    // A phase change does not restart the timer.
    await page.clock.runFor(50_000);
    await until(() => page.locator('.timer-value').innerText(), '已用时 01:05');
    shell.emit({ phase: 'inspect', message: '正在检查并部署环境' });
    await until(() => page.locator('.timer-hint').innerText(), '仍在等待处理结果，请勿重复操作。');
    shell.once('companion_inspect_environment', () => missingMachine());
    shell.once('companion_prepare_environment', () => {
      throw new Rejection('组件下载失败，请检查网络后重试');
    });
    shell.once('companion_inspect_environment', () => missingMachine());
    authorize.resolve(null);
    await until(() => alertText(page), '组件下载失败，请检查网络后重试');
    expect(await page.locator('.timer').count()).toBe(0);
  });

  it('shows the close-deferred notice while an action runs and drops it afterwards', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    shell.emit({ phase: 'close-deferred', message: '当前操作仍在进行，完成后即可关闭助手。' });
    await new Promise((done) => setTimeout(done, 200));
    expect(await results(page)).toEqual([]);
    const authorize = shell.hold('companion_authorize_installation');
    await page.getByRole('button', { name: '开始安装' }).click();
    await authorize.called;
    shell.emit({ phase: 'close-deferred', message: '当前操作仍在进行，完成后即可关闭助手。' });
    await until(() => results(page), ['当前操作仍在进行，完成后即可关闭助手。']);
    expect(await panelPhase(page)).toBe('检查管理员权限');
    await screenshot(page, 'close-deferred');
    shell.once('companion_inspect_environment', () => readyMachine(), () => readyMachine());
    authorize.resolve(null);
    await until(() => heroStatus(page), '环境部署完成');
    expect(await results(page)).toEqual([]);
  });

  it('tells the shell when the page goes away', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    await page.close({ runBeforeUnload: true });
    await expect.poll(() => shell.closeRequests, { timeout: 5000 }).toBe(1);
  });
});
