import { isInShell, listen } from '../bridge/shell';
import type { PageProgress } from './types';

export const PHASE_LABELS: Readonly<Record<string, string>> = {
  permission: '检查管理员权限',
  authorization: '等待管理员授权',
  inspect: '检查准备条件',
  manifest: '验证下载清单',
  download: '下载所需组件',
  verify: '验证组件完整性',
  install: '安装组件',
  configure: '配置工作环境',
  validate: '检查准备结果',
  complete: '准备步骤完成',
  'action-required': '尚需完成以下操作',
  waiting: '等待系统确认',
  starting: '正在开始准备',
  connect: '验证模型服务',
  'launch-check': '检查启动条件',
  'launch-open': '打开官方应用',
  'launch-complete': '启动请求已发送',
  'close-deferred': '等待当前操作结束',
  blocked: '操作暂未完成',
};

export const PROGRESS_EVENT = 'companion-progress';
export const MESSAGE_LIMIT = 180;
const UNKNOWN_MESSAGE = '正在准备环境，请稍候。';
const ADDRESS_HIDDEN = '[地址已隐藏]';
const CREDENTIAL_HIDDEN = '[凭据已隐藏]';

function knownPhase(phase: string): boolean {
  return Object.hasOwn(PHASE_LABELS, phase);
}

export function phaseLabel(phase: string): string {
  return knownPhase(phase) ? PHASE_LABELS[phase] : '准备环境';
}

// Applied in this order; each replaces every match. `\b` without the `u` flag is
// exactly the ASCII word boundary (letters, digits, underscore).
const REDACTIONS: ReadonlyArray<readonly [RegExp, string]> = [
  [/(?:https?|wss?):\/\/[^\s，。；]*/gi, ADDRESS_HIDDEN],
  [/\bBearer\s+\S+/gi, CREDENTIAL_HIDDEN],
  [/\b(?:api[_ -]?key|token|authorization)\s*[:=：]\s*\S+/gi, CREDENTIAL_HIDDEN],
  [/\b\d{1,3}(?:\.\d{1,3}){3}(?::\d+)?\b/g, ADDRESS_HIDDEN],
  [/\b(?:sk-[A-Za-z0-9_-]+|[A-Za-z0-9_-]{24,}(?:\.[A-Za-z0-9_-]+)*)\b/g, CREDENTIAL_HIDDEN],
  [/\b(?:[A-Za-z0-9-]+\.)+(?:com|net|org|io|cn|ai|dev|app)(?::\d+)?(?:\/[^\s，。；]*)?/gi, ADDRESS_HIDDEN],
];

/** Hides addresses and credentials in a progress message. */
export function redactMessage(message: string): string {
  return REDACTIONS.reduce((text, [pattern, replacement]) => text.replace(pattern, replacement), message);
}

function isCounter(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value);
}

/** Turns an event payload into what the panel may show, or null when refused. */
export function sanitizeProgress(payload: unknown): PageProgress | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { phase: rawPhase, message: rawMessage, completed, total } = payload as Record<string, unknown>;
  if (typeof rawPhase !== 'string' || typeof rawMessage !== 'string') return null;
  const phase = knownPhase(rawPhase) ? rawPhase : 'unknown';
  let message = phase === 'unknown' ? UNKNOWN_MESSAGE : redactMessage(rawMessage).slice(0, MESSAGE_LIMIT);
  if (message === '') message = phaseLabel(phase);
  const progress: PageProgress = { phase, message };
  if (
    phase === 'download' &&
    isCounter(completed) &&
    isCounter(total) &&
    completed >= 0 &&
    total > 0 &&
    completed <= total
  ) {
    progress.completed = completed;
    progress.total = total;
  }
  return progress;
}

export interface ProgressSubscription {
  ready: Promise<boolean>;
  dispose(): void;
}

/** Follows the program's progress event; the handler gets every accepted record. */
export function subscribeProgress(handler: (progress: PageProgress) => void): ProgressSubscription {
  if (!isInShell()) return { ready: Promise.resolve(false), dispose() {} };
  let disposed = false;
  let stop: (() => void) | null = null;
  const ready = listen(PROGRESS_EVENT, (payload) => {
    if (disposed) return;
    const progress = sanitizeProgress(payload);
    if (progress) handler(progress);
  }).then(
    (unlisten) => {
      if (disposed) {
        unlisten();
        return false;
      }
      stop = unlisten;
      return true;
    },
    () => false,
  );
  return {
    ready,
    dispose() {
      disposed = true;
      const unlisten = stop;
      stop = null;
      unlisten?.();
    },
  };
}
