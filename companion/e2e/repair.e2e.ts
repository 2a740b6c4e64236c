import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { closeBrowser, openCompanion, Rejection, screenshot, type Session } from './harness';
import {
  activeStep,
  alertText,
  heroStatus,
  heroTitle,
  makeSnapshot,
  missingMachine,
  panelMessage,
  panelPhase,
  panelWord,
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

const MiB = 1048576;

describe('check and repair', () => {
  it('repairs a missing machine inside the authorization bracket and shows its progress', async () => {
    session = await openCompanion({ clock: true });
    const { page, shell } = session;
    const authorize = shell.hold('companion_authorize_installation');
    shell.once('companion_inspect_environment', () => missingMachine(), () => readyMachine());
    const prepare = shell.hold('companion_prepare_environment');

    await page.getByRole('button', { name: '开始安装' }).dblclick();
    await authorize.called;
    await until(() => heroTitle(page), '正在检查安装权限');
    expect(await page.locator('.hero-button').innerText()).toBe('检查权限…');
    expect(await heroStatus(page)).toBe('检查并修复环境中…');
    expect(await panelPhase(page)).toBe('检查管理员权限');
    expect(await panelMessage(page)).toBe('正在检查系统要求与安装权限。');
    expect(await panelWord(page)).toBe('进行中');
    expect(await page.locator('.hero-button').isDisabled()).toBe(true);
    expect(await page.locator('.hero-button').getAttribute('aria-busy')).toBe('true');
    expect(await page.locator('.steps [aria-current="step"]').getAttribute('aria-busy')).toBe('true');

    shell.emit({ phase: 'authorization', message: '请在系统提示中批准当前账户的管理员授权' });
    await until(() => heroTitle(page), '请确认系统授权');
    expect(await page.locator('.hero-button').innerText()).toBe('等待授权…');
    expect(await page.locator('.timer-value').innerText()).toBe('已用时 00:00');
    await page.clock.runFor(15_000);
    await until(() => page.locator('.timer').innerText(), '已用时 00:15\n请留意系统的管理员授权窗口。');
    await screenshot(page, 'repair-authorization');

    authorize.resolve(null);
    await prepare.called;
    await until(() => panelMessage(page), '检查完成，4 项待处理，正在自动修复。');
    expect(await heroTitle(page)).toBe('正在部署工作环境');
    expect(await page.locator('.hero-button').innerText()).toBe('正在部署…');
    expect(await page.locator('.checklist h2').innerText()).toBe('正在检查或准备…');

    shell.emit({ phase: 'download', message: '正在下载 内置 Git', completed: 5, total: 10 });
    await until(() => page.locator('.download-line').innerText(), '0.0 / 0.0 MB · 50%');
    const bar = page.getByRole('progressbar', { name: '组件下载进度' });
    expect(await bar.getAttribute('aria-valuetext')).toBe('5 / 10 字节');
    expect(await bar.getAttribute('aria-valuemax')).toBe('10');
    expect(await page.locator('.bar-fill').evaluate((el) => el.style.width)).toBe('50%');

    const completed = Math.round(12.3 * MiB);
    const total = Math.round(45.6 * MiB);
    shell.emit({ phase: 'download', message: '正在下载 内置 Node.js', completed, total });
    await until(() => page.locator('.download-line').innerText(), '12.3 / 45.6 MB · 26%');
    await screenshot(page, 'repair-download');

    shell.emit({ phase: 'download', message: '计数异常', completed: 11, total: 10 });
    await until(() => panelMessage(page), '计数异常');
    expect(await page.getByRole('progressbar', { name: '组件下载进度' }).count()).toBe(0);
    expect(await page.getByRole('progressbar', { name: '当前操作进度' }).getAttribute('aria-valuetext')).toBe(
      '下载所需组件，完成时间未知',
    );

    shell.emit({ phase: 'complete', message: '环境部署全部完成，可以连接模型服务' });
    await until(() => panelMessage(page), '处理步骤已完成，正在核对最终结果。');
    prepare.resolve(null);

    await until(() => heroStatus(page), '环境部署完成');
    expect(shell.commands()).toEqual([
      'authorize_installation',
      'inspect_environment',
      'prepare_environment',
      'inspect_environment',
      'release_installation_authorization',
    ]);
    expect(await heroTitle(page)).toBe('连接模型服务');
    expect(await activeStep(page)).toBe('连接服务');
    expect(await panelPhase(page)).toBe('准备步骤完成');
    expect(await panelMessage(page)).toBe('环境部署完成，复查已通过。现在可以连接模型服务。');
    expect(await panelWord(page)).toBe('已完成');
    expect(await results(page)).toEqual(['本次处理后已就绪：Microsoft Store、官方 Codex、Git、Node.js。']);
    expect(await page.locator('.checklist h2').innerText()).toBe('环境各项已就绪');
    expect(await page.locator('.checked').innerText()).toBe('最近检查 10:01:15');
    expect(await page.locator('.ready-rows summary').innerText()).toBe('已就绪 · 6 项');
    expect(await page.getByLabel('API Key').isVisible()).toBe(true);
    expect(await page.locator('.timer').count()).toBe(0);
    await screenshot(page, 'repair-done');
  });

  it('re-checks after an incomplete repair and shows what still needs work', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    const partly = makeSnapshot({
      codex: 'missing',
      tools: 'missing',
      toolList: [
        { id: 'git', version: '', source: 'missing' },
        { id: 'node', version: '22.12.0', source: 'managed' },
        { id: 'python', version: '3.12.8', source: 'system' },
        { id: 'rg', version: '14.1.1', source: 'managed' },
      ],
    });
    shell.once('companion_inspect_environment', () => missingMachine(), () => partly);
    shell.once('companion_prepare_environment', () => null);
    const recheck = shell.hold('companion_inspect_environment');

    await page.getByRole('button', { name: '开始安装' }).click();
    await recheck.called;
    // While the machine is inspected again every item needs a new check.
    await until(() => page.locator('.row-state').allInnerTexts(), ['待确认', '待确认', '待确认']);
    expect(await page.locator('.row-detail').first().innerText()).toBe('操作未完成，当前状态需要重新检查');
    expect(await page.locator('.checked').innerText()).toBe('等待检查结果');
    expect(await page.locator('.row[data-row="tools"] .row-action').innerText()).toBe('自动准备缺少的工具；检查失败时显示具体原因');
    recheck.resolve(partly);

    await until(() => alertText(page), '环境部署尚未完成，请查看清单中的待处理项目并重试。');
    expect(shell.commands()).toEqual([
      'authorize_installation',
      'inspect_environment',
      'prepare_environment',
      'inspect_environment',
      'release_installation_authorization',
      'inspect_environment',
    ]);
    expect(await heroTitle(page)).toBe('环境部署需要处理');
    expect(await page.locator('.hero-button').innerText()).toBe('重试检查与修复');
    expect(await activeStep(page)).toBe('安装环境');
    expect(await panelPhase(page)).toBe('操作暂未完成');
    expect(await panelMessage(page)).toBe('本次操作已停止，请查看下方原因后重试。');
    expect(await panelWord(page)).toBe('已暂停，可重试');
    expect(await results(page)).toEqual(['本次处理后已就绪：Microsoft Store、Node.js。其余项目尚未完成。']);
    expect(await page.locator('.checklist h2').innerText()).toBe('仍有 2 项待处理');
    expect(await page.locator('.row[data-row="codex"] .row-action').innerText()).toBe(
      '自动下载离线包、验证签名并安装；Windows 无需选择打开方式',
    );
    expect(await page.locator('.row[data-row="git"] .row-state').innerText()).toBe('待准备');
    expect(await page.locator('.row[data-row="git"] .row-action').count()).toBe(0);
    expect(await page.getByRole('region', { name: '操作与诊断' }).getByRole('button').allInnerTexts()).toEqual([
      '选择已下载的安装包',
      '导出诊断',
    ]);
    await screenshot(page, 'repair-incomplete');
  });

  it('shows a refused consent without a re-check and still releases', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    shell.once('companion_authorize_installation', () => {
      throw new Rejection('已取消管理员授权，尚未执行安装或配置保存');
    });
    await page.getByRole('button', { name: '开始安装' }).click();
    await until(() => alertText(page), '已取消管理员授权，尚未执行安装或配置保存');
    expect(shell.commands()).toEqual(['authorize_installation', 'release_installation_authorization']);
    expect(await page.getByRole('region', { name: '环境检查结果' }).count()).toBe(0);
  });

  it('shows that live progress is unavailable when the event stream is refused', async () => {
    session = await openCompanion({ prepare: (shell) => (shell.refuseEvents = true) });
    const { page, shell } = session;
    const authorize = shell.hold('companion_authorize_installation');
    shell.once('companion_inspect_environment', () => readyMachine(), () => readyMachine());
    await page.getByRole('button', { name: '开始安装' }).click();
    await authorize.called;
    // The flow writes the permission record again just before asking.
    expect(await panelMessage(page)).toBe('正在检查系统要求与安装权限。');
    authorize.resolve(null);
    await until(() => heroStatus(page), '环境部署完成');
    expect(shell.listening).toBe(0);
  });
});

describe('offline package import', () => {
  async function failRepair(s: Session) {
    s.shell.once('companion_authorize_installation', () => {
      throw new Rejection('安装授权已失效或尚未完成，请重新点击开始安装并授权');
    });
    await s.page.getByRole('button', { name: '开始安装' }).click();
    await until(() => alertText(s.page), '安装授权已失效或尚未完成，请重新点击开始安装并授权');
    s.shell.calls.length = 0;
  }

  it('brings back the panel, the alert and the step after a cancelled selection', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    await failRepair(session);
    const importing = shell.hold('companion_import_installer');
    await page.getByRole('button', { name: '选择已下载的安装包' }).click();
    await importing.called;
    await until(() => panelMessage(page), '请选择已下载的安装包；取消选择会保留当前状态。');
    expect(await panelPhase(page)).toBe('等待系统确认');
    expect(await page.locator('.recovery .alert').count()).toBe(0);
    importing.resolve(missingMachine());

    await until(() => alertText(page), '安装授权已失效或尚未完成，请重新点击开始安装并授权');
    expect(shell.commands()).toEqual(['authorize_installation', 'import_installer', 'release_installation_authorization']);
    expect(await panelMessage(page)).toBe('本次操作已停止，请查看下方原因后重试。');
    expect(await activeStep(page)).toBe('安装环境');
    expect(await results(page)).toEqual([]);
    expect(await page.locator('.checklist h2').innerText()).toBe('仍有 4 项待处理');
  });

  it('verifies, installs and repairs inside one authorization when a package was chosen', async () => {
    session = await openCompanion();
    const { page, shell } = session;
    await failRepair(session);
    const importing = shell.hold('companion_import_installer');
    shell.once('companion_inspect_environment', () => readyMachine());
    shell.once('companion_prepare_environment', () => null);
    await page.getByRole('button', { name: '选择已下载的安装包' }).click();
    await importing.called;
    shell.emit({ phase: 'verify', message: '正在验证已下载的离线包' });
    await until(() => panelMessage(page), '正在验证已下载的离线包');
    shell.emit({ phase: 'install', message: '正在安装并核验官方应用' });
    await until(() => panelMessage(page), '正在安装并核验官方应用');
    importing.resolve(makeSnapshot({ tools: 'missing', toolList: [{ id: 'git', version: '', source: 'missing' }] }));

    await until(() => heroStatus(page), '环境部署完成');
    expect(shell.commands()).toEqual([
      'authorize_installation',
      'import_installer',
      'prepare_environment',
      'inspect_environment',
      'release_installation_authorization',
    ]);
    expect(await results(page)).toEqual(['本次处理后已就绪：Git。']);
  });
});
