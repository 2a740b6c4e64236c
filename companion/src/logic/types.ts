// Records exchanged with the program, as the page reads them.

export type ItemState = 'ready' | 'missing' | 'blocked' | 'reserved' | 'unknown' | (string & {});

export interface StatusItem {
  state: ItemState;
  detail: string;
}

export interface ToolState {
  id: string;
  version: string;
  source: 'missing' | 'system' | 'managed' | (string & {});
}

export interface DownloadItem {
  name: string;
  bytes: number;
}

export interface EnvironmentSnapshot {
  platform: string;
  architecture: string;
  codex: StatusItem;
  tools: StatusItem;
  windows_store?: StatusItem;
  tool_management?: { tools?: ToolState[] } & Record<string, unknown>;
  service: StatusItem;
  configuration: StatusItem;
  downloads: DownloadItem[];
  account?: unknown;
  notices?: unknown;
}

export interface DiagnosticsExport {
  path: string;
  revealed: boolean;
  reveal_error: string | null;
  export_warning: string | null;
}

export interface ModelList {
  models: string[];
}

export interface PageProgress {
  phase: string;
  message: string;
  completed?: number;
  total?: number;
}

export interface ChecklistRow {
  id: string;
  name: string;
  state: string;
  detail: string;
  action: string;
}

export interface ConnectRequest {
  apiKey: string;
  modelId: string;
  route: string;
}
