import { describe, expect, it } from 'vitest';
import { derive, INITIAL_VIEW, type PageState } from '../src/logic/controller';
import {
  checklistRows,
  connectionReady,
  environmentReady,
  formatCheckTime,
  markUnknown,
  repairSummary,
  stepForSnapshot,
} from '../src/logic/readiness';
import { connectedMachine, makeSnapshot, missingMachine, readyMachine, TOOLS_READY } from './fixtures';

describe('readiness rules', () => {
  it.each([
    ['no snapshot', null, false, false, 0],
    ['everything ready, no connection', readyMachine(), true, false, 1],
    ['connected', connectedMachine(), true, true, 2],
    ['without Microsoft Store item', makeSnapshot({ store: null }), true, false, 1],
    ['store missing', makeSnapshot({ store: 'missing', service: 'ready', configuration: 'ready' }), false, false, 0],
    ['codex blocked', makeSnapshot({ codex: 'blocked' }), false, false, 0],
    ['tools missing', makeSnapshot({ tools: 'missing' }), false, false, 0],
    ['service ready, configuration not', makeSnapshot({ service: 'ready' }), true, false, 1],
  ])('%s', (_name, snapshot, env, conn, step) => {
    expect(environmentReady(snapshot)).toBe(env);
    expect(connectionReady(snapshot)).toBe(conn);
    expect(stepForSnapshot(snapshot)).toBe(step);
  });

  it('derives the wizard step from the confirmation first', () => {
    const view = (patch: Partial<PageState>): PageState => ({ ...INITIAL_VIEW, ...patch });
    expect(derive(view({ snapshot: connectedMachine() })).step).toBe(0);
    expect(derive(view({ snapshot: connectedMachine(), environmentConfirmed: true })).step).toBe(2);
    const editing = derive(view({ snapshot: connectedMachine(), environmentConfirmed: true, editingConnection: true }));
    expect(editing).toMatchObject({ step: 1, needsConnection: true, connectedReady: false });
    expect(derive(view({ snapshot: readyMachine(), environmentConfirmed: true }))).toMatchObject({
      step: 1,
      needsConnection: true,
    });
  });

  it('is working only while an action runs without failure or block', () => {
    const base = { ...INITIAL_VIEW, activeAction: '检查并修复环境' };
    expect(derive(base)).toMatchObject({ working: true, preparing: true });
    expect(derive({ ...base, failureMessage: 'x' }).working).toBe(false);
    expect(derive({ ...base, progress: { phase: 'blocked', message: 'x' } }).working).toBe(false);
    const launch = { ...INITIAL_VIEW, activeAction: '启动 Codex', progress: { phase: 'launch-open', message: 'x' } };
    expect(derive(launch)).toMatchObject({ launching: true, launchStage: true, launchAccepted: false, preparing: false });
    const accepted = { ...INITIAL_VIEW, progress: { phase: 'launch-complete', message: 'x' } };
    expect(derive(accepted)).toMatchObject({ launchAccepted: true, launchStage: true, working: false });
  });
});

describe('checklistRows', () => {
  it('starts with the Codex row when there is no Microsoft Store item', () => {
    const rows = checklistRows(makeSnapshot({ store: null }));
    expect(rows.map((r) => r.id)).toEqual(['codex', 'git', 'node', 'python', 'rg']);
  });

  it('lists one row per tool unless the tools item is blocked or unknown', () => {
    const missing = checklistRows(missingMachine());
    expect(missing.map((r) => [r.id, r.name, r.state, r.detail])).toEqual([
      ['windows_store', 'Microsoft Store', 'missing', 'Microsoft Store 未安装'],
      ['codex', '官方 Codex', 'missing', '未发现官方 Codex，需要准备官方安装包'],
      ['git', 'Git', 'missing', '未检测到可用版本'],
      ['node', 'Node.js', 'missing', '未检测到可用版本'],
      ['python', 'Python', 'ready', '3.12.8'],
      ['rg', '搜索工具', 'ready', '14.1.1'],
    ]);
    expect(missing[1].action).toBe('自动下载离线包、验证签名并安装；Windows 无需选择打开方式');
    expect(missing[0].action).toBe('随环境部署自动检查并修复 Microsoft Store');
    expect(missing[2].action).toBe('自动准备并验证此工具，优先使用内置组件包');

    const blocked = checklistRows(makeSnapshot({ tools: 'blocked', codex: 'blocked', toolList: TOOLS_READY }));
    expect(blocked.slice(1)).toEqual([
      { id: 'codex', name: '官方 Codex', state: 'blocked', detail: '官方应用检测失败', action: '按失败原因处理后重试检查与修复' },
      { id: 'tools', name: '基础工具', state: 'blocked', detail: '工具检查失败', action: '自动准备缺少的工具；检查失败时显示具体原因' },
    ]);
    expect(checklistRows(makeSnapshot({ toolList: [] })).at(-1)?.id).toBe('tools');
    expect(checklistRows(makeSnapshot({ toolList: null })).at(-1)?.id).toBe('tools');
  });

  it('names unknown tools by id and marks an empty version', () => {
    const rows = checklistRows(
      makeSnapshot({ toolList: [{ id: 'git', version: '', source: 'managed' }, { id: 'uv', version: '0.5', source: 'system' }] }),
    );
    expect(rows.slice(-2).map((r) => [r.name, r.state, r.detail])).toEqual([
      ['Git', 'ready', '版本未确认'],
      ['uv', 'ready', '0.5'],
    ]);
    expect(checklistRows(makeSnapshot({ toolList: [{ id: 'toString', version: '1', source: 'managed' }] })).at(-1)?.name).toBe('toString');
  });
});

describe('repairSummary', () => {
  it('reports rows that became ready, matched by id', () => {
    const result = repairSummary(missingMachine(), readyMachine());
    expect(result).toEqual({
      changed: ['Microsoft Store', '官方 Codex', 'Git', 'Node.js'],
      summary: '环境部署完成，复查已通过。现在可以连接模型服务。',
    });
  });

  it('reports nothing without a baseline or when the ids differ', () => {
    expect(repairSummary(null, readyMachine()).changed).toEqual([]);
    const singleRow = makeSnapshot({ tools: 'blocked', codex: 'missing' });
    const result = repairSummary(singleRow, makeSnapshot({ codex: 'missing' }));
    expect(result).toEqual({ changed: [], summary: '环境部署尚未完成，请查看清单中的失败或待处理项目后重试。' });
  });
});

describe('markUnknown', () => {
  it('marks every item unknown, drops downloads and tool management', () => {
    const original = missingMachine();
    const marked = markUnknown(original);
    const unknown = { state: 'unknown', detail: '操作未完成，当前状态需要重新检查' };
    expect(marked).toMatchObject({
      platform: 'windows',
      architecture: 'x86_64',
      codex: unknown,
      tools: unknown,
      windows_store: unknown,
      service: unknown,
      configuration: unknown,
      downloads: [],
    });
    expect(marked).not.toHaveProperty('tool_management');
    expect(original.downloads).toHaveLength(2);
    expect(checklistRows(marked).map((r) => [r.name, r.state])).toEqual([
      ['Microsoft Store', 'unknown'],
      ['官方 Codex', 'unknown'],
      ['基础工具', 'unknown'],
    ]);
    expect(markUnknown(makeSnapshot({ store: null }))).not.toHaveProperty('windows_store');
  });
});

describe('formatCheckTime', () => {
  it('writes local time with a 24-hour clock', () => {
    expect(formatCheckTime(new Date(2025, 0, 1, 0, 5, 7))).toBe('00:05:07');
    expect(formatCheckTime(new Date(2025, 0, 1, 23, 59, 9))).toBe('23:59:09');
  });
});
