import { useEffect, useState, useSyncExternalStore, type FormEvent } from 'react';
import { ArrowRight, LoaderCircle } from 'lucide-react';
import { companionApi } from '../logic/api';
import { DEFAULT_MODEL, ModelPicker, type PickerState } from '../logic/modelPicker';
import type { ConnectRequest } from '../logic/types';

export interface ConnectionFormProps {
  disabled: boolean;
  connecting: boolean;
  route: string;
  onConnect: (request: ConnectRequest) => Promise<void>;
}

function statusMessage(picker: ModelPicker, s: PickerState, connecting: boolean): string {
  if (connecting) return '正在验证并保存连接配置，请稍候。';
  if (s.apiKey !== '') {
    if (s.listStatus === 'loading') return '正在获取可用模型…';
    if (s.listStatus === 'failed') return s.listError;
    if (picker.usable(s) && s.selectedModel === '') return `未找到默认模型 ${DEFAULT_MODEL}，请选择列表中的可用模型。`;
    return '已获取模型列表，连接时使用所选模型。';
  }
  return s.keyCleared ? '凭据输入已清空；连接失败时请重新输入 Key 获取模型后重试。' : '输入 Key 后自动获取可用模型。';
}

/** API key and model picker; the key lives only here and is emptied on submit. */
export function ConnectionForm({ disabled, connecting, route, onConnect }: ConnectionFormProps) {
  const [picker] = useState(() => new ModelPicker({ listModels: companionApi.listModels }, { route, disabled }));
  const s = useSyncExternalStore(picker.onChange, picker.getState);

  useEffect(() => picker.setInputs({ route, disabled }), [picker, route, disabled]);
  useEffect(() => () => picker.dispose(), [picker]);

  const usable = picker.usable(s);
  const models = picker.currentModels(s) ?? [];
  const loadingWithKey = s.listStatus === 'loading' && s.apiKey !== '';

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const request = picker.submit();
    if (request) onConnect(request).catch(() => undefined);
  };

  return (
    <form className="connect" onSubmit={submit}>
      <label className="field">
        <span className="field-label">API Key</span>
        <input
          type="password"
          name="api-key"
          autoComplete="off"
          spellCheck={false}
          placeholder="输入服务凭据，自动获取模型"
          required
          maxLength={8192}
          disabled={disabled}
          value={s.keyText}
          onChange={(event) => picker.typeKey(event.target.value)}
        />
      </label>
      <label className="field">
        <span className="field-label">
          模型
          {loadingWithKey && <LoaderCircle className="spin small" size={12} aria-hidden="true" />}
        </span>
        <select
          aria-label="模型"
          required
          disabled={!usable}
          value={usable ? s.selectedModel : ''}
          onChange={(event) => picker.select(event.target.value)}
        >
          <option value="">{loadingWithKey ? '正在获取模型…' : '请选择可用模型'}</option>
          {models.map((id) => (
            <option key={id} value={id}>
              {id}
            </option>
          ))}
        </select>
      </label>
      <button type="submit" className="button primary connect-button" disabled={!picker.canSubmit(s)} aria-busy={connecting}>
        {connecting ? '正在连接…' : '验证并连接'}
        {connecting ? (
          <LoaderCircle className="spin" size={16} aria-hidden="true" />
        ) : (
          <ArrowRight size={16} aria-hidden="true" />
        )}
      </button>
      <p className="connect-status" role="status">
        默认思考强度：低（low）。 {statusMessage(picker, s, connecting)}
      </p>
      {s.apiKey !== '' && !disabled && s.listStatus === 'failed' && (
        <button type="button" className="text-button connect-retry" onClick={() => picker.retry()}>
          重新获取模型
        </button>
      )}
    </form>
  );
}
