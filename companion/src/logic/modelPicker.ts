import { PageError } from './api';
import type { ConnectRequest, ModelList } from './types';

export const DEFAULT_MODEL = 'gpt-6-astra';
export const FETCH_DELAY_MS = 600;
export const LIST_REFUSED_TEXT = '模型列表获取失败或格式异常，请重试。';
const MAX_MODELS = 2048;
const MAX_ID_LENGTH = 256;
// eslint-disable-next-line no-control-regex
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/;

class ListRefused extends Error {}

/** The model ids of an answer without repeats, or null when the answer is refused as a whole. */
export function validateModelList(answer: unknown): string[] | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const models = (answer as { models?: unknown }).models;
  if (!Array.isArray(models) || models.length > MAX_MODELS) return null;
  const seen = new Set<string>();
  const ids: string[] = [];
  for (const id of models) {
    if (typeof id !== 'string' || id.trim() === '' || id.length > MAX_ID_LENGTH || CONTROL_CHARACTERS.test(id)) {
      return null;
    }
    if (!seen.has(id)) {
      seen.add(id);
      ids.push(id);
    }
  }
  return ids;
}

/** The id to pre-select: the exact default, else the default in other letter case, else none. */
export function defaultSelection(ids: readonly string[]): string {
  return ids.find((id) => id === DEFAULT_MODEL) ?? ids.find((id) => id.toLowerCase() === DEFAULT_MODEL) ?? '';
}

export type ListStatus = 'idle' | 'loading' | 'ready' | 'failed';

export interface PickerState {
  keyText: string;
  apiKey: string;
  selectedModel: string;
  modelList: { models: string[]; apiKey: string; route: string } | null;
  listStatus: ListStatus;
  retryCount: number;
  listError: string;
  keyCleared: boolean;
  requestToken: number;
  route: string;
  disabled: boolean;
}

export interface PickerDeps {
  listModels: (request: { apiKey: string; route: string }) => Promise<ModelList>;
  setTimer?: (callback: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/**
 * The connection form's key and model list: fetches the list once the key has
 * stood still for 600 ms, drops answers that became stale, and forgets the key
 * when the form is submitted.
 */
export class ModelPicker {
  private state: PickerState;
  private timer: unknown = null;
  private readonly watchers = new Set<() => void>();
  private readonly deps: PickerDeps;

  constructor(deps: PickerDeps, inputs: { route: string; disabled: boolean }) {
    this.deps = deps;
    this.state = {
      keyText: '',
      apiKey: '',
      selectedModel: '',
      modelList: null,
      listStatus: 'idle',
      retryCount: 0,
      listError: '',
      keyCleared: false,
      requestToken: 0,
      route: inputs.route,
      disabled: inputs.disabled,
    };
    this.fetchList();
  }

  getState = (): PickerState => this.state;

  onChange = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  };

  private set(patch: Partial<PickerState>): void {
    this.state = { ...this.state, ...patch };
    for (const watcher of [...this.watchers]) watcher();
  }

  /** The list fetched for the current key and route, if any. */
  currentModels(s: PickerState = this.state): string[] | null {
    const list = s.modelList;
    return list && list.apiKey === s.apiKey && list.route === s.route ? list.models : null;
  }

  usable(s: PickerState = this.state): boolean {
    const models = this.currentModels(s);
    return s.apiKey !== '' && !s.disabled && s.listStatus === 'ready' && !!models && models.length > 0;
  }

  canSubmit(s: PickerState = this.state): boolean {
    return this.usable(s) && (this.currentModels(s) ?? []).includes(s.selectedModel);
  }

  private cancelTimer(): void {
    if (this.timer !== null) {
      (this.deps.clearTimer ?? clearTimeout)(this.timer as ReturnType<typeof setTimeout>);
      this.timer = null;
    }
  }

  private fetchList(): void {
    this.cancelTimer();
    const token = this.state.requestToken + 1;
    this.set({ requestToken: token, modelList: null, selectedModel: '' });
    const { apiKey, route, disabled } = this.state;
    if (apiKey === '' || disabled) {
      this.set({ listStatus: 'idle' });
      return;
    }
    this.set({ listStatus: 'loading' });
    this.timer = (this.deps.setTimer ?? setTimeout)(() => {
      this.timer = null;
      this.deps
        .listModels({ apiKey, route })
        .then((answer) => {
          if (this.state.requestToken !== token) return;
          const models = validateModelList(answer);
          if (!models) throw new ListRefused();
          this.set({
            modelList: { models, apiKey, route },
            selectedModel: defaultSelection(models),
            listStatus: 'ready',
          });
        })
        .catch((failure: unknown) => {
          if (this.state.requestToken !== token) return;
          this.set({
            modelList: null,
            selectedModel: '',
            listStatus: 'failed',
            listError: failure instanceof PageError ? failure.message : LIST_REFUSED_TEXT,
          });
        });
    }, FETCH_DELAY_MS);
  }

  /** The key field changed. */
  typeKey(text: string): void {
    const apiKey = text.trim();
    if (apiKey === this.state.apiKey) {
      // Blanks around an unchanged key change nothing but the field itself.
      this.set({ keyText: text });
      return;
    }
    this.set({
      keyText: text,
      requestToken: this.state.requestToken + 1,
      modelList: null,
      selectedModel: '',
      apiKey,
      keyCleared: false,
    });
    this.fetchList();
  }

  /** The page's properties changed. */
  setInputs(inputs: { route: string; disabled: boolean }): void {
    if (inputs.route === this.state.route && inputs.disabled === this.state.disabled) return;
    this.set({ route: inputs.route, disabled: inputs.disabled });
    this.fetchList();
  }

  retry(): void {
    this.set({ retryCount: this.state.retryCount + 1 });
    this.fetchList();
  }

  select(id: string): void {
    this.set({ selectedModel: id });
  }

  /** Takes the request out of the form and forgets the key; null when nothing may be sent. */
  submit(): ConnectRequest | null {
    if (!this.canSubmit()) return null;
    const request: ConnectRequest = {
      apiKey: this.state.apiKey,
      modelId: this.state.selectedModel,
      route: this.state.route,
    };
    this.cancelTimer();
    this.set({
      requestToken: this.state.requestToken + 1,
      keyText: '',
      apiKey: '',
      modelList: null,
      selectedModel: '',
      listStatus: 'idle',
      keyCleared: true,
    });
    return request;
  }

  /** The form goes away: nothing may fire afterwards. */
  dispose(): void {
    this.cancelTimer();
    this.set({ requestToken: this.state.requestToken + 1 });
    this.watchers.clear();
  }
}
