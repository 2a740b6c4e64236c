import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageError } from '../src/logic/api';
import { defaultSelection, ModelPicker, validateModelList } from '../src/logic/modelPicker';
import type { ModelList } from '../src/logic/types';

describe('validateModelList', () => {
  it('keeps the ids in order without repeats', () => {
    expect(validateModelList({ models: ['b', 'gpt-6-astra', 'b', 'a'] })).toEqual(['b', 'gpt-6-astra', 'a']);
    expect(validateModelList({ models: [] })).toEqual([]);
    expect(validateModelList({ models: ['x'.repeat(256)] })).toHaveLength(1);
    expect(validateModelList({ models: Array.from({ length: 2048 }, (_, i) => `m${i}`) })).toHaveLength(2048);
  });

  it.each([
    ['2049 ids', { models: Array.from({ length: 2049 }, (_, i) => `m${i}`) }],
    ['an id of 257 characters', { models: ['ok', 'x'.repeat(257)] }],
    ['an id of blanks only', { models: ['ok', '   '] }],
    ['an empty id', { models: [''] }],
    ['a tab', { models: ['gpt\t6'] }],
    ['DEL', { models: ['gpt\u007f'] }],
    ['a number', { models: ['ok', 5] }],
    ['models not a list', { models: 'gpt-6-astra' }],
    ['no models', {}],
    ['null answer', null],
  ])('refuses the whole list with %s', (_name, answer) => {
    expect(validateModelList(answer)).toBeNull();
  });

  it('pre-selects the exact default first, else another letter case', () => {
    expect(defaultSelection(['GPT-6-ASTRA', 'a', 'gpt-6-astra'])).toBe('gpt-6-astra');
    expect(defaultSelection(['a', 'GPT-6-Astra', 'GPT-6-ASTRA'])).toBe('GPT-6-Astra');
    expect(defaultSelection(['a', 'b'])).toBe('');
  });
});

describe('ModelPicker', () => {
  let listModels: ReturnType<typeof vi.fn<(request: { apiKey: string; route: string }) => Promise<ModelList>>>;
  const open = (disabled = false) => new ModelPicker({ listModels }, { route: 'auto', disabled });

  beforeEach(() => {
    vi.useFakeTimers();
    listModels = vi.fn(async () => ({ models: ['claude', 'gpt-6-astra'] }));
  });
  afterEach(() => vi.useRealTimers());

  it('sends one request 600 ms after the last keystroke, with the trimmed key', async () => {
    const picker = open();
    for (const text of ['s', 'sk', 'sk-', 'sk-a', '  sk-ab  ']) {
      picker.typeKey(text);
      await vi.advanceTimersByTimeAsync(599);
    }
    expect(listModels).not.toHaveBeenCalled();
    expect(picker.getState().listStatus).toBe('loading');
    await vi.advanceTimersByTimeAsync(1);
    expect(listModels).toHaveBeenCalledTimes(1);
    expect(listModels).toHaveBeenCalledWith({ apiKey: 'sk-ab', route: 'auto' });
    expect(picker.getState()).toMatchObject({ listStatus: 'ready', selectedModel: 'gpt-6-astra', apiKey: 'sk-ab' });
    expect(picker.usable()).toBe(true);
  });

  it('drops an answer for an earlier key', async () => {
    let release!: (list: ModelList) => void;
    listModels.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const picker = open();
    picker.typeKey('key-one');
    await vi.advanceTimersByTimeAsync(600);
    picker.typeKey('key-two');
    release({ models: ['gpt-6-astra'] });
    await vi.advanceTimersByTimeAsync(0);
    expect(picker.getState()).toMatchObject({ listStatus: 'loading', modelList: null });
    listModels.mockResolvedValueOnce({ models: ['only-two'] });
    await vi.advanceTimersByTimeAsync(600);
    expect(picker.currentModels()).toEqual(['only-two']);
    expect(picker.getState().selectedModel).toBe('');
  });

  it('drops a failure that became stale, shows a current one and retries', async () => {
    let refuse!: (reason: unknown) => void;
    listModels.mockImplementationOnce(() => new Promise((_resolve, reject) => (refuse = reject)));
    const picker = open();
    picker.typeKey('old');
    await vi.advanceTimersByTimeAsync(600);
    picker.typeKey('new');
    refuse(new PageError('LOCAL_ERROR', 'stale'));
    listModels.mockRejectedValueOnce(new PageError('LOCAL_ERROR', 'API Key 无效，请检查后重新填写'));
    await vi.advanceTimersByTimeAsync(600);
    expect(picker.getState()).toMatchObject({ listStatus: 'failed', listError: 'API Key 无效，请检查后重新填写' });
    picker.retry();
    await vi.advanceTimersByTimeAsync(600);
    expect(listModels).toHaveBeenCalledTimes(3);
    expect(picker.getState().listStatus).toBe('ready');
  });

  it('reports a malformed list with its own text', async () => {
    listModels.mockResolvedValueOnce({ models: ['a', 'a\tb'] });
    const picker = open();
    picker.typeKey('k');
    await vi.advanceTimersByTimeAsync(600);
    expect(picker.getState()).toMatchObject({ listStatus: 'failed', listError: '模型列表获取失败或格式异常，请重试。' });
  });

  it('sends nothing while disabled and fetches 600 ms after it is enabled again', async () => {
    const picker = open();
    picker.typeKey('k');
    await vi.advanceTimersByTimeAsync(300);
    picker.setInputs({ route: 'auto', disabled: true });
    await vi.advanceTimersByTimeAsync(5000);
    expect(listModels).not.toHaveBeenCalled();
    expect(picker.getState().listStatus).toBe('idle');
    expect(picker.usable()).toBe(false);
    picker.setInputs({ route: 'auto', disabled: false });
    await vi.advanceTimersByTimeAsync(599);
    expect(listModels).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(listModels).toHaveBeenCalledTimes(1);
  });

  it('empties the key on submit and forgets the list', async () => {
    const picker = open();
    picker.typeKey('sk-secret');
    await vi.advanceTimersByTimeAsync(600);
    picker.select('claude');
    expect(picker.submit()).toEqual({ apiKey: 'sk-secret', modelId: 'claude', route: 'auto' });
    expect(picker.getState()).toMatchObject({
      keyText: '',
      apiKey: '',
      modelList: null,
      selectedModel: '',
      listStatus: 'idle',
      keyCleared: true,
    });
    expect(JSON.stringify(picker.getState())).not.toContain('sk-secret');
    expect(picker.submit()).toBeNull();
    picker.typeKey('x');
    expect(picker.getState().keyCleared).toBe(false);
  });

  it('refuses to submit a model outside the list or without a list', async () => {
    const picker = open();
    expect(picker.submit()).toBeNull();
    picker.typeKey('k');
    await vi.advanceTimersByTimeAsync(600);
    picker.select('not-listed');
    expect(picker.canSubmit()).toBe(false);
    expect(picker.submit()).toBeNull();
  });

  it('keeps the list when only blanks around the key change', async () => {
    const picker = open();
    picker.typeKey('k');
    await vi.advanceTimersByTimeAsync(600);
    picker.typeKey('k ');
    expect(picker.getState()).toMatchObject({ listStatus: 'ready', selectedModel: 'gpt-6-astra', keyText: 'k ' });
    expect(listModels).toHaveBeenCalledTimes(1);
  });

  it('fires nothing after it is disposed', async () => {
    const picker = open();
    picker.typeKey('k');
    picker.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(listModels).not.toHaveBeenCalled();
  });
});
