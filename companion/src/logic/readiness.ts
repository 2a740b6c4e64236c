import type { ChecklistRow, EnvironmentSnapshot, StatusItem } from './types';

export const TOOL_NAMES: Readonly<Record<string, string>> = {
  git: 'Git',
  node: 'Node.js',
  python: 'Python',
  rg: '搜索工具',
};

export const STEP_TITLES = ['安装环境', '连接服务', '启动 Codex'] as const;

type Snap = EnvironmentSnapshot | null | undefined;

export function environmentReady(s: Snap): s is EnvironmentSnapshot {
  return (
    !!s &&
    s.codex.state === 'ready' &&
    s.tools.state === 'ready' &&
    (s.windows_store === undefined || s.windows_store.state === 'ready')
  );
}

export function connectionReady(s: Snap): boolean {
  return environmentReady(s) && s.service.state === 'ready' && s.configuration.state === 'ready';
}

export function stepForSnapshot(s: Snap): 0 | 1 | 2 {
  if (!environmentReady(s)) return 0;
  return connectionReady(s) ? 2 : 1;
}

function toolName(id: string): string {
  return Object.hasOwn(TOOL_NAMES, id) ? TOOL_NAMES[id] : id;
}

export function checklistRows(s: EnvironmentSnapshot): ChecklistRow[] {
  const rows: ChecklistRow[] = [];
  if (s.windows_store) {
    rows.push({
      id: 'windows_store',
      name: 'Microsoft Store',
      state: s.windows_store.state,
      detail: s.windows_store.detail,
      action: '随环境部署自动检查并修复 Microsoft Store',
    });
  }
  rows.push({
    id: 'codex',
    name: '官方 Codex',
    state: s.codex.state,
    detail: s.codex.detail,
    action:
      s.codex.state === 'missing'
        ? '自动下载离线包、验证签名并安装；Windows 无需选择打开方式'
        : '按失败原因处理后重试检查与修复',
  });
  const tools = s.tool_management?.tools;
  if (tools && tools.length > 0 && s.tools.state !== 'blocked' && s.tools.state !== 'unknown') {
    for (const tool of tools) {
      const missing = tool.source === 'missing';
      rows.push({
        id: tool.id,
        name: toolName(tool.id),
        state: missing ? 'missing' : 'ready',
        detail: missing ? '未检测到可用版本' : tool.version || '版本未确认',
        action: '自动准备并验证此工具，优先使用内置组件包',
      });
    }
  } else {
    rows.push({
      id: 'tools',
      name: '基础工具',
      state: s.tools.state,
      detail: s.tools.detail,
      action: '自动准备缺少的工具；检查失败时显示具体原因',
    });
  }
  return rows;
}

export const SUMMARY_READY = '环境部署完成，复查已通过。现在可以连接模型服务。';
export const SUMMARY_INCOMPLETE = '环境部署尚未完成，请查看清单中的失败或待处理项目后重试。';

export function repairSummary(baseline: Snap, s: EnvironmentSnapshot): { changed: string[]; summary: string } {
  const before = new Map<string, string>();
  if (baseline) for (const row of checklistRows(baseline)) before.set(row.id, row.state);
  const changed = checklistRows(s)
    .filter((row) => before.has(row.id) && before.get(row.id) !== 'ready' && row.state === 'ready')
    .map((row) => row.name);
  return { changed, summary: environmentReady(s) ? SUMMARY_READY : SUMMARY_INCOMPLETE };
}

const UNKNOWN_ITEM: StatusItem = { state: 'unknown', detail: '操作未完成，当前状态需要重新检查' };

export function markUnknown(s: EnvironmentSnapshot): EnvironmentSnapshot {
  const copy: EnvironmentSnapshot = {
    ...s,
    codex: { ...UNKNOWN_ITEM },
    tools: { ...UNKNOWN_ITEM },
    service: { ...UNKNOWN_ITEM },
    configuration: { ...UNKNOWN_ITEM },
    downloads: [],
  };
  if (s.windows_store) copy.windows_store = { ...UNKNOWN_ITEM };
  delete copy.tool_management;
  return copy;
}

/** Local time as the page shows it: hours, minutes and seconds, 24-hour clock. */
export function formatCheckTime(date: Date): string {
  return date.toLocaleTimeString('zh-CN', { hourCycle: 'h23', hour: '2-digit', minute: '2-digit', second: '2-digit' });
}
