import type { Derived, PageState } from './controller';

// The hero card's fixed texts; the first line that applies wins.

export interface HeroTexts {
  status: string;
  title: string;
  text: string;
  installButton: string;
  launchButton: string;
}

export function heroTexts(v: PageState, d: Derived): HeroTexts {
  const phase = v.progress?.phase;
  const confirmed = v.environmentConfirmed;

  let status = '第一步 · 安装工作环境';
  if (d.working) status = `${v.activeAction}中…`;
  else if (d.launchAccepted) status = '已交给系统打开';
  else if (d.connectedReady) status = '检查通过';
  else if (confirmed) status = '环境部署完成';

  let title = '一键准备这台电脑';
  if (confirmed && d.launching) title = '正在打开 Codex';
  else if (confirmed && d.launchAccepted) title = '启动请求已发送';
  else if (d.connectedReady) title = '可以开始使用 Codex';
  else if (confirmed) title = '连接模型服务';
  else if (d.working && phase === 'permission') title = '正在检查安装权限';
  else if (d.working && phase === 'authorization') title = '请确认系统授权';
  else if (d.working) title = '正在部署工作环境';
  else if (v.failureMessage) title = '环境部署需要处理';

  let text = '自动检查并准备官方 Codex 与所需工具，按需请求系统安装授权。';
  if (confirmed && d.launching) text = '正在检查启动条件并请求系统打开应用，请稍候。';
  else if (confirmed && d.launchAccepted) text = '官方窗口可能需要几秒出现。配置会保留，可以关闭助手。';
  else if (d.connectedReady) text = '配置已永久保存。你可以关闭助手，直接打开官方 Codex 使用。';
  else if (confirmed) text = '连接时会申请管理员授权，原地备份并替换官方配置。';

  let installButton = '开始安装';
  if (d.working && phase === 'authorization') installButton = '等待授权…';
  else if (d.working && phase === 'permission') installButton = '检查权限…';
  else if (d.working) installButton = '正在部署…';
  else if (v.failureMessage) installButton = '重试检查与修复';

  return { status, title, text, installButton, launchButton: d.launching ? '正在启动…' : '启动 Codex' };
}

export const STATE_WORDS: Readonly<Record<string, string>> = { ready: '已就绪', missing: '待准备', blocked: '需处理' };

export function stateWord(state: string): string {
  return Object.hasOwn(STATE_WORDS, state) ? STATE_WORDS[state] : '待确认';
}

const MIB = 1048576;

/** Bytes in MiB with one decimal, as the page writes sizes. */
export function mib(bytes: number): string {
  return (bytes / MIB).toFixed(1);
}

export function downloadHint(downloads: ReadonlyArray<{ bytes: number }>): string {
  const total = downloads.reduce((sum, item) => sum + item.bytes, 0);
  return `尚缺 ${downloads.length} 项基础工具，组件包约 ${mib(total)} MB。开始安装后自动准备；已有可用工具会复用。`;
}

/** The line under the download bar, for example 12.3 / 45.6 MB · 26%. */
export function downloadLine(completed: number, total: number): string {
  return `${mib(completed)} / ${mib(total)} MB · ${Math.floor((completed / total) * 100)}%`;
}

export function elapsedText(seconds: number): string {
  const minutes = String(Math.floor(seconds / 60)).padStart(2, '0');
  return `已用时 ${minutes}:${String(seconds % 60).padStart(2, '0')}`;
}
