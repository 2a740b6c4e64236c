import { describe, expect, it, vi } from 'vitest';
import { PageError, type CompanionApi } from '../src/logic/api';
import { PageController, type PageState } from '../src/logic/controller';
import type { EnvironmentSnapshot, PageProgress } from '../src/logic/types';
import { connectedMachine, makeSnapshot, missingMachine, readyMachine } from './fixtures';

type Responder = (...args: unknown[]) => unknown;

const rejectWith = (text: string): Responder => () => {
  throw new PageError('LOCAL_ERROR', text);
};
const answer = (value: unknown): Responder => () => value;

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A controller over a scripted api; every command is logged in order. */
function setup({ listening = true }: { listening?: boolean } = {}) {
  const log: string[] = [];
  const args: Record<string, unknown[]> = {};
  const queues = new Map<string, Responder[]>();
  const api = new Proxy({} as CompanionApi, {
    get: (_target, name: string) => (...callArgs: unknown[]) => {
      log.push(name);
      args[name] = callArgs;
      const next = queues.get(name)?.shift();
      return Promise.resolve().then(() => (next ? next(...callArgs) : undefined));
    },
  });
  const script = (name: keyof CompanionApi, ...responders: Responder[]) =>
    queues.set(name, [...(queues.get(name) ?? []), ...responders]);
  let handler: (progress: PageProgress) => void = () => undefined;
  const subscription = { ready: Promise.resolve(listening), dispose: vi.fn() };
  const controller = new PageController({
    api,
    inShell: () => true,
    subscribe: (h) => {
      handler = h;
      return subscription;
    },
    now: () => new Date(2025, 0, 2, 9, 5, 7),
  });
  controller.start();
  const shown: (PageProgress | null)[] = [];
  controller.onChange(() => {
    const progress = controller.getState().progress;
    if (shown.at(-1) !== progress) shown.push(progress);
  });
  const state = (): PageState => controller.getState();
  return { controller, log, args, script, emit: (p: PageProgress) => handler(p), state, shown, subscription };
}

const phases = (shown: (PageProgress | null)[]) => shown.map((p) => p?.phase ?? null);

describe('check and repair', () => {
  it('asks for authorization and inspects twice on a ready machine', async () => {
    const t = setup();
    t.script('inspectEnvironment', answer(readyMachine()), answer(readyMachine()));
    await t.controller.checkAndRepair();
    expect(t.log).toEqual([
      'authorizeInstallation',
      'inspectEnvironment',
      'inspectEnvironment',
      'releaseInstallationAuthorization',
    ]);
    expect(t.state()).toMatchObject({
      environmentConfirmed: true,
      activeAction: '',
      failureMessage: '',
      readyAfterRun: [],
      lastCheckedAt: '09:05:07',
      progress: { phase: 'complete', message: '环境部署完成，复查已通过。现在可以连接模型服务。' },
    });
    expect(t.shown.map((p) => p?.message)).toContain('环境已具备，正在再次检测。');
    expect(t.controller.live).toMatchObject({ busy: false, currentAction: '', acceptingProgress: false });
  });

  it('prepares a missing machine, shows program progress and what became ready', async () => {
    const t = setup();
    t.script('inspectEnvironment', answer(missingMachine()), answer(readyMachine()));
    t.script('prepareEnvironment', () => {
      t.emit({ phase: 'authorization', message: '请批准' });
      t.emit({ phase: 'download', message: '下载中', completed: 5, total: 10 });
      t.emit({ phase: 'complete', message: '环境部署全部完成，可以连接模型服务' });
      return null;
    });
    await t.controller.checkAndRepair();
    expect(t.log).toEqual([
      'authorizeInstallation',
      'inspectEnvironment',
      'prepareEnvironment',
      'inspectEnvironment',
      'releaseInstallationAuthorization',
    ]);
    expect(phases(t.shown)).toEqual([
      null,
      'permission',
      'inspect',
      'authorization',
      'download',
      'validate',
      'validate',
      'complete',
    ]);
    expect(t.shown[2]?.message).toBe('检查完成，4 项待处理，正在自动修复。');
    expect(t.shown[5]?.message).toBe('处理步骤已完成，正在核对最终结果。');
    expect(t.shown[6]?.message).toBe('安装与修复步骤结束，正在再次检测全部环境。');
    expect(t.state().readyAfterRun).toEqual(['Microsoft Store', '官方 Codex', 'Git', 'Node.js']);
    expect(t.state().environmentConfirmed).toBe(true);
  });

  it('starts one action for two quick clicks', async () => {
    const t = setup();
    t.script('inspectEnvironment', answer(readyMachine()), answer(readyMachine()));
    await Promise.all([t.controller.checkAndRepair(), t.controller.checkAndRepair(), t.controller.launchCodex()]);
    expect(t.log.filter((name) => name === 'authorizeInstallation')).toHaveLength(1);
    expect(t.log).not.toContain('launch');
  });

  it('fails an incomplete repair, then re-checks after the release', async () => {
    const t = setup();
    const partly = makeSnapshot({ codex: 'missing', store: 'ready' });
    t.script('inspectEnvironment', answer(missingMachine()), answer(partly), answer(partly));
    await t.controller.checkAndRepair();
    expect(t.log).toEqual([
      'authorizeInstallation',
      'inspectEnvironment',
      'prepareEnvironment',
      'inspectEnvironment',
      'releaseInstallationAuthorization',
      'inspectEnvironment',
    ]);
    expect(t.state()).toMatchObject({
      failureMessage: '环境部署尚未完成，请查看清单中的待处理项目并重试。',
      environmentConfirmed: false,
      progress: { phase: 'blocked', message: '本次操作已停止，请查看下方原因后重试。' },
      readyAfterRun: ['Microsoft Store', 'Git', 'Node.js'],
      snapshot: partly,
    });
  });

  it('shows a refused consent without a re-check and still releases', async () => {
    const t = setup();
    t.script('authorizeInstallation', rejectWith('已取消管理员授权，尚未执行安装或配置保存'));
    await t.controller.checkAndRepair();
    expect(t.log).toEqual(['authorizeInstallation', 'releaseInstallationAuthorization']);
    expect(t.state().failureMessage).toBe('已取消管理员授权，尚未执行安装或配置保存');
    expect(t.state().snapshot).toBeNull();
  });

  it('turns a failed release into the failure', async () => {
    const t = setup();
    t.script('inspectEnvironment', answer(readyMachine()), answer(readyMachine()), answer(readyMachine()));
    t.script('releaseInstallationAuthorization', rejectWith('释放授权失败'));
    await t.controller.checkAndRepair();
    expect(t.state().failureMessage).toBe('释放授权失败');
    expect(t.log.at(-1)).toBe('inspectEnvironment');
  });

  it('marks every item unknown while re-checking and leaves them so when that fails', async () => {
    const t = setup();
    let seenDuringRecheck: EnvironmentSnapshot | null = null;
    let checkedAtDuringRecheck = 'unset';
    t.script('inspectEnvironment', answer(missingMachine()), () => {
      seenDuringRecheck = t.state().snapshot;
      checkedAtDuringRecheck = t.state().lastCheckedAt;
      throw new PageError('LOCAL_ERROR', '后台检查或启动任务异常');
    });
    t.script('prepareEnvironment', rejectWith('组件下载失败'));
    await t.controller.checkAndRepair();
    expect(checkedAtDuringRecheck).toBe('');
    expect(seenDuringRecheck!.codex).toEqual({ state: 'unknown', detail: '操作未完成，当前状态需要重新检查' });
    expect(t.state().snapshot!.tools.state).toBe('unknown');
    expect(t.state().snapshot!.downloads).toEqual([]);
    expect(t.state()).toMatchObject({ failureMessage: '组件下载失败', environmentConfirmed: false, lastCheckedAt: '' });
  });

  it('shows a malformed answer as the page’s own failure', async () => {
    const t = setup();
    t.script('inspectEnvironment', () => {
      throw new TypeError('snapshot is malformed');
    });
    await t.controller.checkAndRepair();
    expect(t.state().failureMessage).toBe('操作未完成，请检查连接后重试。');
  });
});

describe('offline package import', () => {
  async function failedRepair(t: ReturnType<typeof setup>) {
    t.script('authorizeInstallation', rejectWith('安装授权失败'));
    await t.controller.checkAndRepair();
    t.log.length = 0;
  }

  it('gives back panel, alert and step after a cancelled file dialog', async () => {
    const t = setup();
    await failedRepair(t);
    const before = t.state();
    t.script('importInstaller', answer(missingMachine()));
    await t.controller.importOfflinePackage();
    expect(t.log).toEqual(['authorizeInstallation', 'importInstaller', 'releaseInstallationAuthorization']);
    expect(phases(t.shown).slice(-3)).toEqual(['permission', 'waiting', 'blocked']);
    expect(t.state()).toMatchObject({
      progress: before.progress,
      failureMessage: '安装授权失败',
      environmentConfirmed: false,
      readyAfterRun: [],
      resultMessage: '',
      snapshot: missingMachine(),
    });
  });

  it('repairs inside the same authorization when the program reported progress', async () => {
    const t = setup();
    t.script('importInstaller', () => {
      t.emit({ phase: 'permission', message: '正在检查管理员权限' });
      t.emit({ phase: 'verify', message: '正在验证已下载的离线包' });
      return makeSnapshot({ tools: 'missing', codex: 'ready' });
    });
    t.script('inspectEnvironment', answer(readyMachine()));
    await t.controller.importOfflinePackage();
    expect(t.log).toEqual([
      'authorizeInstallation',
      'importInstaller',
      'prepareEnvironment',
      'inspectEnvironment',
      'releaseInstallationAuthorization',
    ]);
    expect(t.state()).toMatchObject({ environmentConfirmed: true, failureMessage: '', progress: { phase: 'complete' } });
  });

  it('takes an import without live progress for a cancelled one', async () => {
    const t = setup({ listening: false });
    t.script('importInstaller', answer(readyMachine()));
    await t.controller.importOfflinePackage();
    expect(t.shown.map((p) => p?.message)).toContain('正在处理，实时进度暂不可用，请等待结果。');
    expect(t.log).toEqual(['authorizeInstallation', 'importInstaller', 'releaseInstallationAuthorization']);
    expect(t.state()).toMatchObject({ progress: null, environmentConfirmed: false, snapshot: readyMachine() });
  });
});

describe('connect', () => {
  const request = { apiKey: 'sk-test', modelId: 'gpt-6-astra', route: 'auto' };

  async function confirmed(t: ReturnType<typeof setup>) {
    t.script('inspectEnvironment', answer(readyMachine()), answer(readyMachine()));
    await t.controller.checkAndRepair();
    t.log.length = 0;
    t.shown.length = 0;
  }

  it('saves the connection and ends on the last step', async () => {
    const t = setup();
    await confirmed(t);
    t.controller.editConnection();
    t.script('connectManual', () => {
      t.emit({ phase: 'configure', message: '正在保存官方 Codex 连接配置' });
      t.emit({ phase: 'complete', message: '配置已永久保存，可以关闭助手，直接打开官方 Codex' });
      return connectedMachine();
    });
    await t.controller.connectService(request);
    expect(t.log).toEqual(['connectManual']);
    expect(t.args.connectManual).toEqual([request]);
    expect(t.shown.slice(-4).map((p) => p?.message)).toEqual([
      '正在验证所选模型与服务连接，请稍候。',
      '正在保存官方 Codex 连接配置',
      '处理步骤已完成，正在核对最终结果。',
      '配置已永久保存，可以关闭助手，直接打开官方 Codex。',
    ]);
    expect(t.state()).toMatchObject({ editingConnection: false, environmentConfirmed: true, snapshot: connectedMachine() });
  });

  it('re-checks with inspect when the saved configuration is not ready', async () => {
    const t = setup();
    await confirmed(t);
    t.script('connectManual', answer(makeSnapshot({ service: 'ready' })));
    t.script('inspect', answer(makeSnapshot({ service: 'ready' })));
    await t.controller.connectService(request);
    expect(t.log).toEqual(['connectManual', 'inspect']);
    expect(t.state()).toMatchObject({
      failureMessage: '服务连接或启动配置未完成，请检查提示后重试。',
      environmentConfirmed: true,
      progress: { phase: 'blocked' },
    });
  });

  it('goes back to the first step when the re-check finds the environment broken', async () => {
    const t = setup();
    await confirmed(t);
    t.script('connectManual', rejectWith('当前密钥没有所选模型权限，请重新获取模型列表'));
    t.script('inspect', answer(makeSnapshot({ codex: 'missing' })));
    await t.controller.connectService(request);
    expect(t.state()).toMatchObject({
      failureMessage: '当前密钥没有所选模型权限，请重新获取模型列表',
      environmentConfirmed: false,
    });
  });

  it('refuses to connect before the environment is confirmed', async () => {
    const t = setup();
    t.script('inspect', answer(readyMachine()));
    await t.controller.connectService(request);
    expect(t.log).toEqual(['inspect']);
    expect(t.state().failureMessage).toBe('请先完成环境部署。');
  });
});

describe('launch, diagnostics and progress events', () => {
  it('launches and follows the program’s launch steps', async () => {
    const t = setup();
    t.script('launch', () => {
      t.emit({ phase: 'launch-open', message: '正在向系统提交官方 Codex 启动请求' });
      return null;
    });
    await t.controller.launchCodex();
    expect(phases(t.shown)).toEqual(['launch-check', 'launch-open', 'launch-complete']);
    expect(t.state()).toMatchObject({
      resultMessage: '已发送官方 Codex 启动请求。你可以关闭助手，配置会继续保留。',
      progress: { message: '系统已接受启动请求，正在由官方应用打开窗口。' },
    });
  });

  it('tells where the diagnostics file is when it could not be selected', async () => {
    const t = setup();
    t.script('diagnostics', answer({ path: 'C:\\Users\\a\\diagnostics.json', revealed: false, reveal_error: '无法打开文件管理器', export_warning: null }));
    await t.controller.exportDiagnosticsReport();
    expect(t.state().resultMessage).toBe(
      '诊断文件已导出：C:\\Users\\a\\diagnostics.json。未能在文件管理器中选中，请按此路径打开。 无法打开文件管理器',
    );
    t.script('diagnostics', answer({ path: 'x', revealed: true, reveal_error: '', export_warning: '部分记录不可读' }));
    await t.controller.exportDiagnosticsReport();
    expect(t.state().resultMessage).toBe('已在文件管理器中选中诊断文件 部分记录不可读');
    expect(t.state().progress).toBeNull();
  });

  it('keeps an earlier alert and panel when the export fails', async () => {
    const t = setup();
    t.script('authorizeInstallation', rejectWith('安装授权失败'));
    await t.controller.checkAndRepair();
    const progress = t.state().progress;
    t.script('diagnostics', rejectWith('诊断写入失败'));
    await t.controller.exportDiagnosticsReport();
    expect(t.state()).toMatchObject({ resultMessage: '诊断导出失败：诊断写入失败', failureMessage: '安装授权失败' });
    expect(t.state().progress).toBe(progress);
  });

  it('shows the close-deferred text only while an action runs and ignores idle events', async () => {
    const t = setup();
    t.emit({ phase: 'close-deferred', message: '当前操作仍在进行，完成后即可关闭助手。' });
    t.emit({ phase: 'install', message: 'stray' });
    expect(t.state()).toMatchObject({ deferredMessage: '', progress: null });

    const gate = deferred();
    t.script('inspectEnvironment', () => gate.promise, answer(readyMachine()));
    const running = t.controller.checkAndRepair();
    await vi.waitFor(() => expect(t.log).toContain('inspectEnvironment'));
    t.emit({ phase: 'close-deferred', message: '当前操作仍在进行，完成后即可关闭助手。' });
    expect(t.state().deferredMessage).toBe('当前操作仍在进行，完成后即可关闭助手。');
    expect(t.state().progress?.phase).not.toBe('close-deferred');
    gate.resolve(readyMachine());
    await running;
    expect(t.state().deferredMessage).toBe('');

    expect(t.state().progress?.phase).toBe('complete');
    const exported = { path: 'p', revealed: true, reveal_error: null, export_warning: null };
    t.script('diagnostics', answer(exported));
    await t.controller.exportDiagnosticsReport();
    const before = t.state().progress;
    t.script('diagnostics', () => {
      t.emit({ phase: 'install', message: 'during export' });
      return exported;
    });
    await t.controller.exportDiagnosticsReport();
    expect(before).toBeNull();
    expect(t.state().progress).toBeNull();
  });

  it('does nothing outside the shell', async () => {
    const api = new Proxy({} as CompanionApi, { get: () => vi.fn() });
    const subscribe = vi.fn();
    const controller = new PageController({ api, inShell: () => false, subscribe });
    controller.start();
    await controller.checkAndRepair();
    await controller.launchCodex();
    controller.editConnection();
    expect(subscribe).not.toHaveBeenCalled();
    expect(controller.getState()).toMatchObject({ activeAction: '', progress: null, editingConnection: false });
  });

  it('disposes its subscription when the page goes away', () => {
    const t = setup();
    t.controller.stop();
    expect(t.subscription.dispose).toHaveBeenCalledTimes(1);
    expect(t.controller.live.progressSubscription).toBeNull();
  });
});
