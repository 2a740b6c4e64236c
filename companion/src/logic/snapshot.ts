import type { DownloadItem, EnvironmentSnapshot, StatusItem, ToolState } from './types';

// Checks the shape of a snapshot answer before the page draws from it.

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function statusItem(value: unknown, name: string): StatusItem {
  if (!isObject(value) || typeof value.state !== 'string' || typeof value.detail !== 'string') {
    throw new TypeError(`snapshot item ${name} is malformed`);
  }
  return { state: value.state, detail: value.detail };
}

function toolState(value: unknown): ToolState {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.version !== 'string' || typeof value.source !== 'string') {
    throw new TypeError('tool state is malformed');
  }
  return { id: value.id, version: value.version, source: value.source };
}

function downloadItem(value: unknown): DownloadItem {
  if (!isObject(value) || typeof value.name !== 'string' || typeof value.bytes !== 'number' || !Number.isFinite(value.bytes)) {
    throw new TypeError('download item is malformed');
  }
  return { name: value.name, bytes: value.bytes };
}

/** The parts of an EnvironmentSnapshot that the page reads; throws on a malformed answer. */
export function readSnapshot(value: unknown): EnvironmentSnapshot {
  if (!isObject(value) || typeof value.platform !== 'string' || typeof value.architecture !== 'string') {
    throw new TypeError('snapshot is malformed');
  }
  const snapshot: EnvironmentSnapshot = {
    platform: value.platform,
    architecture: value.architecture,
    codex: statusItem(value.codex, 'codex'),
    tools: statusItem(value.tools, 'tools'),
    service: statusItem(value.service, 'service'),
    configuration: statusItem(value.configuration, 'configuration'),
    downloads: [],
  };
  if (value.windows_store !== undefined && value.windows_store !== null) snapshot.windows_store = statusItem(value.windows_store, 'windows_store');
  if (value.tool_management !== undefined) {
    if (!isObject(value.tool_management)) throw new TypeError('tool management is malformed');
    const tools = value.tool_management.tools;
    if (tools !== undefined && !Array.isArray(tools)) throw new TypeError('tool list is malformed');
    snapshot.tool_management = tools === undefined ? {} : { tools: tools.map(toolState) };
  }
  if (value.downloads !== undefined) {
    if (!Array.isArray(value.downloads)) throw new TypeError('downloads are malformed');
    snapshot.downloads = value.downloads.map(downloadItem);
  }
  return snapshot;
}
