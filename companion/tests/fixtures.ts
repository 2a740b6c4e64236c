import type { EnvironmentSnapshot, ToolState } from '../src/logic/types';

// Snapshots as the program builds them, with the parts each test changes.

export const TOOLS_READY: ToolState[] = [
  { id: 'git', version: '2.47.1', source: 'managed' },
  { id: 'node', version: '22.12.0', source: 'managed' },
  { id: 'python', version: '3.12.8', source: 'system' },
  { id: 'rg', version: '14.1.1', source: 'managed' },
];

export interface SnapshotParts {
  codex?: string;
  tools?: string;
  store?: string | null;
  service?: string;
  configuration?: string;
  toolList?: ToolState[] | null;
  downloads?: { name: string; bytes: number }[];
}

const DETAILS: Record<string, Record<string, string>> = {
  codex: { ready: '官方 Codex 已安装', missing: '未发现官方 Codex，需要准备官方安装包', blocked: '官方应用检测失败' },
  tools: { ready: 'Git、Node、Python 和搜索工具已就绪', missing: '需要准备：Git、Node.js', blocked: '工具检查失败' },
  store: { ready: 'Microsoft Store 可用', missing: 'Microsoft Store 未安装', blocked: 'Microsoft Store 服务被禁用' },
  service: { ready: '模型服务配置已保存', missing: '填写 API Key 并选择模型后连接服务', blocked: '配置读取失败' },
  configuration: {
    ready: '配置已永久保存，可以关闭助手，直接打开官方 Codex',
    missing: '完成连接后自动保存到官方 Codex',
    blocked: '配置读取失败',
  },
};

const item = (kind: string, state: string) => ({ state, detail: DETAILS[kind][state] ?? `${kind} ${state}` });

export function makeSnapshot(parts: SnapshotParts = {}): EnvironmentSnapshot {
  const tools = parts.tools ?? 'ready';
  const snapshot: EnvironmentSnapshot = {
    platform: 'windows',
    architecture: 'x86_64',
    codex: item('codex', parts.codex ?? 'ready'),
    tools: item('tools', tools),
    windows_store: item('store', parts.store ?? 'ready'),
    tool_management: { can_update: false, can_rollback: false, detail: '', tools: parts.toolList ?? TOOLS_READY },
    service: item('service', parts.service ?? 'missing'),
    configuration: item('configuration', parts.configuration ?? 'missing'),
    account: { state: 'reserved', detail: '账户功能预留' },
    notices: [],
    downloads: parts.downloads ?? [],
  };
  if (parts.store === null) delete snapshot.windows_store;
  if (parts.toolList === null) delete snapshot.tool_management;
  return snapshot;
}

export const missingMachine = () =>
  makeSnapshot({
    codex: 'missing',
    tools: 'missing',
    store: 'missing',
    toolList: [
      { id: 'git', version: '', source: 'missing' },
      { id: 'node', version: '', source: 'missing' },
      { id: 'python', version: '3.12.8', source: 'system' },
      { id: 'rg', version: '14.1.1', source: 'managed' },
    ],
    downloads: [
      { name: '内置 Git', bytes: 13107200 },
      { name: '内置 Node.js', bytes: 31457280 },
    ],
  });

export const readyMachine = () => makeSnapshot();
export const connectedMachine = () => makeSnapshot({ service: 'ready', configuration: 'ready' });
