import { errorText, pageError, type CompanionApi } from './api';
import type { ProgressSubscription } from './progress';
import {
  checklistRows,
  connectionReady,
  environmentReady,
  formatCheckTime,
  markUnknown,
  repairSummary,
  stepForSnapshot,
} from './readiness';
import type { ConnectRequest, DiagnosticsExport, EnvironmentSnapshot, PageProgress } from './types';

export const ACTIONS = {
  repair: '检查并修复环境',
  connect: '连接服务',
  importPackage: '安装本地离线包',
  launch: '启动 Codex',
  diagnostics: '导出诊断',
} as const;

/** The page's state as drawn; every change is a new object and a redraw. */
export interface PageState {
  snapshot: EnvironmentSnapshot | null;
  environmentConfirmed: boolean;
  activeAction: string;
  failureMessage: string;
  resultMessage: string;
  deferredMessage: string;
  editingConnection: boolean;
  lastCheckedAt: string;
  readyAfterRun: string[];
  progress: PageProgress | null;
}

/** The rest of the page's state, read and written at once by the action frames and the progress handler. */
export interface PageLiveState {
  busy: boolean;
  currentAction: string;
  repairBaseline: EnvironmentSnapshot | null;
  acceptingProgress: boolean;
  progressSeen: boolean;
  progressSubscription: ProgressSubscription | null;
}

export const INITIAL_VIEW: PageState = {
  snapshot: null,
  environmentConfirmed: false,
  activeAction: '',
  failureMessage: '',
  resultMessage: '',
  deferredMessage: '',
  editingConnection: false,
  lastCheckedAt: '',
  readyAfterRun: [],
  progress: null,
};

const record = (phase: string, message: string): PageProgress => ({ phase, message });

export const RECORDS = {
  launchCheck: record('launch-check', '正在检查应用、工作环境与连接配置，请稍候。'),
  permission: record('permission', '正在检查系统要求与安装权限。'),
  connect: record('connect', '正在验证所选模型与服务连接，请稍候。'),
  starting: record('starting', '正在处理，实时进度暂不可用，请等待结果。'),
  waiting: record('waiting', '请选择已下载的安装包；取消选择会保留当前状态。'),
  validate: record('validate', '安装与修复步骤结束，正在再次检测全部环境。'),
  connected: record('complete', '配置已永久保存，可以关闭助手，直接打开官方 Codex。'),
  programComplete: record('validate', '处理步骤已完成，正在核对最终结果。'),
  launchComplete: record('launch-complete', '系统已接受启动请求，正在由官方应用打开窗口。'),
  blocked: record('blocked', '本次操作已停止，请查看下方原因后重试。'),
} as const;

export function inspectRecord(pending: number): PageProgress {
  return record('inspect', pending === 0 ? '环境已具备，正在再次检测。' : `检查完成，${pending} 项待处理，正在自动修复。`);
}

export const LAUNCH_RESULT = '已发送官方 Codex 启动请求。你可以关闭助手，配置会继续保留。';

export function diagnosticsResult(answer: DiagnosticsExport): string {
  if (typeof answer !== 'object' || answer === null) throw new TypeError('diagnostics answer is malformed');
  const reveal =
    answer.revealed === true
      ? '已在文件管理器中选中诊断文件'
      : `诊断文件已导出：${String(answer.path)}。未能在文件管理器中选中，请按此路径打开。`;
  return [reveal, answer.reveal_error, answer.export_warning]
    .filter((part): part is string => typeof part === 'string' && part !== '')
    .join(' ');
}

/** Values derived from the view state on every redraw. */
export interface Derived {
  working: boolean;
  step: 0 | 1 | 2;
  connectedReady: boolean;
  needsConnection: boolean;
  launching: boolean;
  launchAccepted: boolean;
  launchStage: boolean;
  preparing: boolean;
}

export function derive(v: PageState): Derived {
  const phase = v.progress?.phase;
  const working = v.activeAction !== '' && v.failureMessage === '' && phase !== 'blocked';
  const ready = connectionReady(v.snapshot);
  return {
    working,
    step: !v.environmentConfirmed ? 0 : v.editingConnection ? 1 : stepForSnapshot(v.snapshot),
    connectedReady: v.environmentConfirmed && ready && !v.editingConnection,
    needsConnection: v.environmentConfirmed && v.snapshot !== null && (!ready || v.editingConnection),
    launching: v.activeAction === ACTIONS.launch && working,
    launchAccepted: v.activeAction === '' && phase === 'launch-complete',
    launchStage: phase !== undefined && phase.startsWith('launch-'),
    preparing: working && (v.activeAction === ACTIONS.repair || v.activeAction === ACTIONS.importPackage),
  };
}

export interface ControllerDeps {
  api: CompanionApi;
  inShell: () => boolean;
  subscribe: (handler: (progress: PageProgress) => void) => ProgressSubscription;
  now?: () => Date;
}

interface TrackedOptions {
  importing: boolean;
  authorize: boolean;
  recheck: boolean;
}

/** The page's state and its five actions; one action runs at a time. */
export class PageController {
  private view: PageState = INITIAL_VIEW;
  readonly live: PageLiveState = {
    busy: false,
    currentAction: '',
    repairBaseline: null,
    acceptingProgress: false,
    progressSeen: false,
    progressSubscription: null,
  };
  private readonly watchers = new Set<() => void>();
  private readonly deps: ControllerDeps;

  constructor(deps: ControllerDeps) {
    this.deps = deps;
  }

  getState = (): PageState => this.view;

  onChange = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  private set(patch: Partial<PageState>): void {
    this.view = { ...this.view, ...patch };
    for (const watcher of [...this.watchers]) watcher();
  }

  private applySnapshot(snapshot: EnvironmentSnapshot): void {
    this.set({ snapshot, lastCheckedAt: formatCheckTime(this.deps.now?.() ?? new Date()) });
  }

  /** Opens the one progress subscription of the page (inside the shell only). */
  start(): void {
    if (!this.deps.inShell() || this.live.progressSubscription) return;
    this.live.progressSubscription = this.deps.subscribe(this.handleProgress);
  }

  /** Ends what start() opened when the page goes away. */
  stop(): void {
    const subscription = this.live.progressSubscription;
    this.live.acceptingProgress = false;
    subscription?.dispose();
    if (this.live.progressSubscription === subscription) this.live.progressSubscription = null;
  }

  readonly handleProgress = (progress: PageProgress): void => {
    if (progress.phase === 'close-deferred') {
      if (this.live.busy) this.set({ deferredMessage: progress.message });
      return;
    }
    if (this.live.acceptingProgress || this.live.currentAction === ACTIONS.launch) {
      if (progress.phase !== 'permission' && progress.phase !== 'authorization') this.live.progressSeen = true;
      this.set({ progress: progress.phase === 'complete' ? RECORDS.programComplete : progress });
    }
  };

  private canStart(): boolean {
    return this.deps.inShell() && !this.live.busy;
  }

  private async runAction(label: string, body: (before: PageState) => Promise<void>): Promise<void> {
    if (!this.canStart()) return;
    this.live.busy = true;
    this.live.currentAction = label;
    const before = this.view;
    const cleared: Partial<PageState> = { activeAction: label, resultMessage: '', deferredMessage: '' };
    if (label !== ACTIONS.diagnostics) {
      cleared.failureMessage = '';
      cleared.readyAfterRun = [];
      cleared.progress = label === ACTIONS.launch ? RECORDS.launchCheck : null;
    }
    this.set(cleared);
    try {
      await body(before);
    } catch (failure) {
      if (label === ACTIONS.diagnostics) {
        this.set({ resultMessage: `诊断导出失败：${errorText(failure)}` });
      } else {
        this.set({ failureMessage: errorText(failure), progress: RECORDS.blocked });
      }
    } finally {
      this.set({ activeAction: '', deferredMessage: '' });
      this.live.busy = false;
      this.live.currentAction = '';
    }
  }

  private runTrackedAction(
    label: string,
    options: TrackedOptions,
    body: () => Promise<EnvironmentSnapshot>,
  ): Promise<void> {
    const { api } = this.deps;
    const { importing, authorize, recheck } = options;
    return this.runAction(label, async (before) => {
      let authorized = false;
      if (authorize) this.set({ environmentConfirmed: false });
      this.live.acceptingProgress = true;
      this.live.progressSeen = false;
      try {
        this.set({ progress: authorize ? RECORDS.permission : RECORDS.connect });
        try {
          const subscription = this.live.progressSubscription;
          if (!subscription) return;
          const listening = await subscription.ready;
          if (this.live.progressSubscription !== subscription) return;
          if (!listening) this.set({ progress: RECORDS.starting });

          let snapshot: EnvironmentSnapshot;
          if (authorize) {
            let failed = false;
            let failure: unknown;
            let result: EnvironmentSnapshot | undefined;
            try {
              this.set({ progress: RECORDS.permission });
              await api.authorizeInstallation();
              authorized = true;
              if (importing) this.set({ progress: RECORDS.waiting });
              result = await body();
            } catch (error) {
              failed = true;
              failure = error;
            }
            try {
              await api.releaseInstallationAuthorization();
            } catch (error) {
              failed = true;
              failure = error;
            }
            if (failed) throw failure;
            snapshot = result as EnvironmentSnapshot;
          } else {
            snapshot = await body();
          }

          this.applySnapshot(snapshot);
          const cancelledImport = importing && !this.live.progressSeen;
          if (authorize && !cancelledImport) {
            const { changed, summary } = repairSummary(this.live.repairBaseline, snapshot);
            const ready = environmentReady(snapshot);
            this.set({
              environmentConfirmed: ready,
              readyAfterRun: changed,
              progress: record(ready ? 'complete' : 'action-required', summary),
            });
          }
          if (label === ACTIONS.connect) this.set({ progress: RECORDS.connected });
          if (cancelledImport) {
            this.set({
              progress: before.progress,
              failureMessage: before.failureMessage,
              environmentConfirmed: before.environmentConfirmed,
            });
          }
        } catch (failure) {
          this.set({ progress: RECORDS.blocked });
          if (recheck && (!authorize || authorized)) await this.recheck(authorize);
          throw failure;
        }
      } finally {
        this.live.acceptingProgress = false;
      }
    });
  }

  // After a failure: every item needs a new check until the machine answers again.
  private async recheck(authorize: boolean): Promise<void> {
    const { api } = this.deps;
    if (this.view.snapshot) this.set({ snapshot: markUnknown(this.view.snapshot), lastCheckedAt: '' });
    try {
      const snapshot = authorize ? await api.inspectEnvironment() : await api.inspect();
      this.applySnapshot(snapshot);
      if (authorize) {
        this.set({ readyAfterRun: repairSummary(this.live.repairBaseline, snapshot).changed });
      } else if (!environmentReady(snapshot)) {
        this.set({ environmentConfirmed: false });
      }
    } catch {
      this.set({ environmentConfirmed: false });
    }
  }

  private async repairEnvironment(first: EnvironmentSnapshot): Promise<EnvironmentSnapshot> {
    const { api } = this.deps;
    this.live.repairBaseline = first;
    this.applySnapshot(first);
    const pending = checklistRows(first).filter((row) => row.state !== 'ready').length;
    this.set({ progress: inspectRecord(pending) });
    if (!environmentReady(first)) await api.prepareEnvironment();
    this.set({ progress: RECORDS.validate });
    const snapshot = await api.inspectEnvironment();
    this.applySnapshot(snapshot);
    if (!environmentReady(snapshot)) throw pageError('ENVIRONMENT_INCOMPLETE');
    return snapshot;
  }

  checkAndRepair = (): Promise<void> => {
    if (!this.canStart()) return Promise.resolve();
    this.live.repairBaseline = null;
    this.set({ editingConnection: false });
    return this.runTrackedAction(
      ACTIONS.repair,
      { importing: false, authorize: true, recheck: true },
      async () => this.repairEnvironment(await this.deps.api.inspectEnvironment()),
    );
  };

  importOfflinePackage = (): Promise<void> =>
    this.runTrackedAction(ACTIONS.importPackage, { importing: true, authorize: true, recheck: true }, async () => {
      const answer = await this.deps.api.importInstaller();
      return this.live.progressSeen ? this.repairEnvironment(answer) : answer;
    });

  connectService = (request: ConnectRequest): Promise<void> =>
    this.runTrackedAction(ACTIONS.connect, { importing: false, authorize: false, recheck: true }, async () => {
      if (!this.view.environmentConfirmed || !environmentReady(this.view.snapshot)) {
        throw pageError('ENVIRONMENT_REQUIRED');
      }
      const snapshot = await this.deps.api.connectManual(request);
      if (!connectionReady(snapshot)) throw pageError('CONNECTION_INCOMPLETE');
      this.set({ editingConnection: false });
      return snapshot;
    });

  launchCodex = (): Promise<void> =>
    this.runAction(ACTIONS.launch, async () => {
      await this.deps.api.launch();
      this.set({ progress: RECORDS.launchComplete, resultMessage: LAUNCH_RESULT });
    });

  exportDiagnosticsReport = (): Promise<void> =>
    this.runAction(ACTIONS.diagnostics, async () => {
      const answer = await this.deps.api.diagnostics();
      const text = diagnosticsResult(answer);
      this.set({ progress: null, resultMessage: text });
    });

  editConnection = (): void => {
    if (this.view.activeAction !== '' || !this.deps.inShell()) return;
    this.set({ editingConnection: true });
  };

  cancelEditing = (): void => {
    if (this.view.activeAction !== '' || !this.deps.inShell()) return;
    this.set({ editingConnection: false });
  };
}
