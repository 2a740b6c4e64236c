import { invoke, isInShell } from '../bridge/shell';
import { readSnapshot } from './snapshot';
import type { ConnectRequest, DiagnosticsExport, EnvironmentSnapshot, ModelList } from './types';

export type PageErrorCode =
  | 'BROWSER_PREVIEW'
  | 'LOCAL_ERROR'
  | 'ENVIRONMENT_INCOMPLETE'
  | 'ENVIRONMENT_REQUIRED'
  | 'CONNECTION_INCOMPLETE';

export const PAGE_ERROR_TEXT = {
  BROWSER_PREVIEW: '当前是浏览器预览。请在桌面助手中检查电脑、准备环境或启动 Codex。',
  ENVIRONMENT_INCOMPLETE: '环境部署尚未完成，请查看清单中的待处理项目并重试。',
  ENVIRONMENT_REQUIRED: '请先完成环境部署。',
  CONNECTION_INCOMPLETE: '服务连接或启动配置未完成，请检查提示后重试。',
} as const;

export const LOCAL_ERROR_FALLBACK = '本机操作未完成，请重新检查。';
export const GENERIC_FAILURE_TEXT = '操作未完成，请检查连接后重试。';

export class PageError extends Error {
  readonly code: PageErrorCode;

  constructor(code: PageErrorCode, message: string) {
    super(message);
    this.name = 'PageError';
    this.code = code;
  }
}

export function pageError(code: Exclude<PageErrorCode, 'LOCAL_ERROR'>): PageError {
  return new PageError(code, PAGE_ERROR_TEXT[code]);
}

/** The text the page shows for a failure. */
export function errorText(error: unknown): string {
  return error instanceof PageError ? error.message : GENERIC_FAILURE_TEXT;
}

function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (typeof reason === 'object' && reason !== null && 'message' in reason) {
    return String((reason as { message: unknown }).message);
  }
  return LOCAL_ERROR_FALLBACK;
}

/** True when the page runs inside the desktop shell; otherwise it is a preview that sends nothing. */
export function isDesktopShell(): boolean {
  return isInShell();
}

/** Invokes a program command; every failure becomes a PageError. */
export async function callCommand(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!isDesktopShell()) throw pageError('BROWSER_PREVIEW');
  try {
    return await invoke(command, args);
  } catch (reason) {
    throw new PageError('LOCAL_ERROR', rejectionText(reason));
  }
}

export interface CompanionApi {
  listModels(request: { apiKey: string; route: string }): Promise<ModelList>;
  authorizeInstallation(): Promise<unknown>;
  releaseInstallationAuthorization(): Promise<unknown>;
  inspectEnvironment(): Promise<EnvironmentSnapshot>;
  prepareEnvironment(): Promise<unknown>;
  inspect(): Promise<EnvironmentSnapshot>;
  connectManual(request: ConnectRequest): Promise<EnvironmentSnapshot>;
  importInstaller(): Promise<EnvironmentSnapshot>;
  launch(): Promise<unknown>;
  diagnostics(): Promise<DiagnosticsExport>;
}

// A malformed snapshot is refused here with a plain error, which the flows show
// as the page's own generic failure text.
export const companionApi: CompanionApi = {
  listModels: ({ apiKey, route }) => callCommand('companion_list_models', { apiKey, route }) as Promise<ModelList>,
  authorizeInstallation: () => callCommand('companion_authorize_installation'),
  releaseInstallationAuthorization: () => callCommand('companion_release_installation_authorization'),
  inspectEnvironment: () => callCommand('companion_inspect_environment').then(readSnapshot),
  prepareEnvironment: () => callCommand('companion_prepare_environment'),
  inspect: () => callCommand('companion_inspect').then(readSnapshot),
  connectManual: ({ apiKey, modelId, route }) =>
    callCommand('companion_connect_manual', { apiKey, modelId, route }).then(readSnapshot),
  importInstaller: () => callCommand('companion_import_installer').then(readSnapshot),
  launch: () => callCommand('companion_launch'),
  diagnostics: () => callCommand('companion_diagnostics') as Promise<DiagnosticsExport>,
};
