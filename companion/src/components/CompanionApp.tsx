import { useEffect, useSyncExternalStore } from 'react';
import {
  ArrowRight,
  Check,
  Circle,
  CircleCheck,
  Download,
  FileText,
  Link,
  LoaderCircle,
  Monitor,
  RefreshCw,
  Rocket,
  ShieldCheck,
  TriangleAlert,
  Wrench,
} from 'lucide-react';
import markUrl from '../assets/tessarin-mark.png';
import { ACTIONS, derive, type PageController } from '../logic/controller';
import { downloadHint, heroTexts, mib, stateWord } from '../logic/heroTexts';
import { checklistRows, STEP_TITLES } from '../logic/readiness';
import { ConnectionForm } from './ConnectionForm';
import { LaunchSteps, ProgressPanel } from './ProgressPanel';
import { StageFrame } from './StageFrame';

const STEP_ICONS = [Download, Link, Rocket];

function Spinner({ size = 16 }: { size?: number }) {
  return <LoaderCircle className="spin" size={size} aria-hidden="true" />;
}

export function CompanionApp({ controller, inShell }: { controller: PageController; inShell: boolean }) {
  const view = useSyncExternalStore(controller.onChange, controller.getState);

  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);

  const derived = derive(view);
  const { working, step, connectedReady, needsConnection, launching, launchStage, preparing } = derived;
  const texts = heroTexts(view, derived);
  const { snapshot, activeAction, failureMessage, environmentConfirmed } = view;
  const locked = activeAction !== '' || !inShell;
  const rows = snapshot ? checklistRows(snapshot) : [];
  const pendingRows = rows.filter((row) => row.state !== 'ready');
  const readyRows = rows.filter((row) => row.state === 'ready');
  const downloads = snapshot?.downloads ?? [];
  const exporting = activeAction === ACTIONS.diagnostics;

  let statusIcon = <ShieldCheck size={16} aria-hidden="true" />;
  if (working) statusIcon = <Spinner />;
  else if (failureMessage) statusIcon = <TriangleAlert size={16} aria-hidden="true" />;
  else if (connectedReady || environmentConfirmed) statusIcon = <CircleCheck size={16} aria-hidden="true" />;

  let mainButton = null;
  if (!needsConnection && !environmentConfirmed) {
    mainButton = (
      <button
        type="button"
        className="button primary hero-button"
        disabled={locked}
        aria-busy={preparing}
        onClick={() => void controller.checkAndRepair()}
      >
        {texts.installButton}
        {working ? <Spinner /> : <ArrowRight size={16} aria-hidden="true" />}
      </button>
    );
  } else if (!needsConnection && connectedReady) {
    mainButton = (
      <button
        type="button"
        className="button primary hero-button"
        disabled={locked}
        aria-busy={launching}
        onClick={() => void controller.launchCodex()}
      >
        {texts.launchButton}
        {launching ? <Spinner /> : <ArrowRight size={16} aria-hidden="true" />}
      </button>
    );
  }

  const checkedLine = working ? '正在处理，请等待结果' : view.lastCheckedAt ? `最近检查 ${view.lastCheckedAt}` : '等待检查结果';

  return (
    <div className="app">
      <header className="topbar">
        <div className="topbar-inner">
          <div className="brand">
            <img src={markUrl} width={40} height={40} alt="" aria-hidden="true" />
            <div className="brand-words">
              <strong>Tessarin</strong>
              <small>Velowyn</small>
            </div>
          </div>
          <span className="tagline">为创造留出空间</span>
        </div>
      </header>

      <main className="workspace">
        <nav className="steps" aria-label="部署步骤">
          <ol>
            {STEP_TITLES.map((title, index) => {
              const active = index === step;
              const done = index < step;
              const StepIcon = STEP_ICONS[index];
              return (
                <li
                  key={title}
                  className={`step${active ? ' is-active' : ''}${done ? ' is-done' : ''}`}
                  aria-current={active ? 'step' : undefined}
                  aria-busy={active && working ? true : undefined}
                >
                  <span className="step-badge">
                    {active && working ? (
                      <Spinner size={14} />
                    ) : done ? (
                      <Check size={14} aria-hidden="true" />
                    ) : (
                      <StepIcon size={14} aria-hidden="true" />
                    )}
                  </span>
                  <span className="step-title">{title}</span>
                </li>
              );
            })}
          </ol>
        </nav>

        <div className="topline">
          <span>账户功能（预留）</span>
          <span className="device">
            <Monitor size={14} aria-hidden="true" />
            {snapshot ? `${snapshot.platform} · ${snapshot.architecture}` : '等待设备检查'}
          </span>
        </div>

        <StageFrame step={step}>
          <section className={`hero${working ? ' is-busy' : ''}`} data-step={step} aria-busy={working}>
            <div className="hero-head">
              <div className="hero-words">
                <p className="hero-status">
                  {statusIcon}
                  <span>{texts.status}</span>
                </p>
                <h1 className="hero-title">{texts.title}</h1>
                <p className="hero-text">{texts.text}</p>
              </div>
              {mainButton}
            </div>

            {!snapshot && !activeAction && !failureMessage && (
              <ul className="scope" aria-label="准备内容">
                <li>
                  <Monitor size={16} aria-hidden="true" />
                  官方 Codex
                </li>
                <li>
                  <Wrench size={16} aria-hidden="true" />
                  Git · Node · Python · 搜索工具
                </li>
              </ul>
            )}

            {!inShell && (
              <div className="alert" role="alert">
                <TriangleAlert size={16} aria-hidden="true" />
                <span>浏览器预览模式：无法检查或操作本机。请在桌面助手中继续。</span>
              </div>
            )}

            {needsConnection && (
              <ConnectionForm
                route="auto"
                disabled={activeAction !== '' || !inShell}
                connecting={activeAction === ACTIONS.connect && working}
                onConnect={controller.connectService}
              />
            )}

            {view.editingConnection && snapshot?.service.state === 'ready' && (
              <button type="button" className="text-button" disabled={locked} onClick={controller.cancelEditing}>
                取消修改，保留当前连接
              </button>
            )}

            {downloads.length > 0 && !view.progress && <p className="hint">{downloadHint(downloads)}</p>}

            {launchStage && <LaunchSteps view={view} derived={derived} />}
            <ProgressPanel view={view} derived={derived} />
          </section>
        </StageFrame>

        {inShell && (
          <section className="recovery" aria-label="操作与诊断">
            {failureMessage && (
              <div className="alert" role="alert">
                <TriangleAlert size={16} aria-hidden="true" />
                <span>{failureMessage}</span>
              </div>
            )}
            <div className="recovery-actions">
              {failureMessage && !environmentConfirmed && (
                <button
                  type="button"
                  className="text-button"
                  disabled={locked}
                  onClick={() => void controller.importOfflinePackage()}
                >
                  <Download size={15} aria-hidden="true" />
                  选择已下载的安装包
                </button>
              )}
              <button
                type="button"
                className="text-button"
                disabled={locked}
                aria-busy={exporting}
                onClick={() => void controller.exportDiagnosticsReport()}
              >
                {exporting ? <Spinner size={15} /> : <FileText size={15} aria-hidden="true" />}
                {exporting ? '正在导出…' : '导出诊断'}
              </button>
            </div>
          </section>
        )}

        {activeAction && view.deferredMessage && (
          <p className="result" role="status">
            {view.deferredMessage}
          </p>
        )}
        {view.resultMessage && (
          <p className="result" role="status">
            {view.resultMessage}
          </p>
        )}
        {view.readyAfterRun.length > 0 && (
          <p className="result" role="status">
            本次处理后已就绪：{view.readyAfterRun.join('、')}。{failureMessage ? '其余项目尚未完成。' : ''}
          </p>
        )}

        {snapshot && <p className="checked">{checkedLine}</p>}

        {snapshot && (
          <section className="checklist" aria-label="环境检查结果" aria-busy={preparing}>
            <div className="checklist-head">
              <h2>
                {preparing
                  ? '正在检查或准备…'
                  : pendingRows.length > 0
                    ? `仍有 ${pendingRows.length} 项待处理`
                    : '环境各项已就绪'}
              </h2>
              {environmentConfirmed && (
                <button
                  type="button"
                  className="text-button"
                  disabled={locked}
                  onClick={() => void controller.checkAndRepair()}
                >
                  <RefreshCw size={15} aria-hidden="true" />
                  检查并修复环境
                </button>
              )}
            </div>
            {pendingRows.length > 0 && (
              <ul className="rows">
                {pendingRows.map((row) => (
                  <li key={row.id} className="row" data-row={row.id}>
                    <div className="row-line">
                      <span className="row-name">
                        <Circle size={15} aria-hidden="true" />
                        {row.name}
                      </span>
                      <span className="row-state is-pending">{stateWord(row.state)}</span>
                    </div>
                    <p className="row-detail">{row.detail}</p>
                    {(row.id === 'codex' || row.id === 'windows_store' || row.state !== 'missing') && (
                      <p className="row-action">{row.action}</p>
                    )}
                  </li>
                ))}
              </ul>
            )}
            {readyRows.length > 0 && (
              <details className="ready-rows">
                <summary>已就绪 · {readyRows.length} 项</summary>
                <ul className="rows">
                  {readyRows.map((row) => (
                    <li key={row.id} className="row" data-row={row.id}>
                      <div className="row-line">
                        <span className="row-name">
                          <CircleCheck size={15} aria-hidden="true" />
                          {row.name}
                        </span>
                        <span className="row-state is-ready">已就绪</span>
                      </div>
                      <p className="row-detail">{row.detail}</p>
                    </li>
                  ))}
                </ul>
              </details>
            )}
          </section>
        )}

        {downloads.length > 0 && (
          <details className="downloads">
            <summary>
              <Download size={15} aria-hidden="true" />
              组件包明细 · {downloads.length} 项
            </summary>
            <ul>
              {downloads.map((item, index) => (
                <li key={`${item.name}-${index}`}>
                  <span>{item.name}</span>
                  <span>{mib(item.bytes)} MB</span>
                </li>
              ))}
            </ul>
            <p className="downloads-note">
              这些工具尚未就绪，不代表已损坏。开始安装后，助手会优先使用内置包并验证结果。
            </p>
          </details>
        )}

        {connectedReady && (
          <div className="saved">
            <span className="saved-words">
              <ShieldCheck size={16} aria-hidden="true" />
              连接已保存到官方 Codex
            </span>
            <button type="button" className="text-button" disabled={locked} onClick={controller.editConnection}>
              <Link size={15} aria-hidden="true" />
              修改服务凭据
            </button>
          </div>
        )}
      </main>

      <footer className="footer">
        <span>Tessarin · 为创造留出空间</span>
        <span className="footer-note">配置一次，直接使用官方 Codex</span>
      </footer>
    </div>
  );
}
