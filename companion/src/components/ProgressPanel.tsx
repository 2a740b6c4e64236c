import { useEffect, useState } from 'react';
import { Check, Circle, CircleCheck, LoaderCircle, Rocket } from 'lucide-react';
import type { Derived, PageState } from '../logic/controller';
import { downloadLine, elapsedText } from '../logic/heroTexts';
import { phaseLabel } from '../logic/progress';

const HINT_AFTER_SECONDS = 15;

/** Elapsed time of the running action, counted from when it is first shown. */
export function OperationTimer({ authorization }: { authorization: boolean }) {
  const [startedAt] = useState(() => Date.now());
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    const id = setInterval(() => setSeconds(Math.max(0, Math.floor((Date.now() - startedAt) / 1000))), 1000);
    return () => clearInterval(id);
  }, [startedAt]);
  return (
    <div className="timer" role="timer" aria-live="off" aria-label="已用时间">
      <span className="timer-value">{elapsedText(seconds)}</span>
      {seconds >= HINT_AFTER_SECONDS && (
        <span className="timer-hint">
          {authorization ? '请留意系统的管理员授权窗口。' : '仍在等待处理结果，请勿重复操作。'}
        </span>
      )}
    </div>
  );
}

const LAUNCH_STEPS = ['检查启动条件', '打开官方应用', '请求已发送'];

export function LaunchSteps({ view, derived }: { view: PageState; derived: Derived }) {
  const { launchAccepted, launching } = derived;
  const current = launchAccepted ? 2 : view.progress?.phase === 'launch-check' ? 0 : 1;
  return (
    <div className="launch">
      <span className={`launch-emblem${launching ? ' is-spinning' : ''}`} aria-hidden="true">
        {launchAccepted ? <Check size={20} /> : <Rocket size={20} />}
      </span>
      <ol className="launch-steps">
        {LAUNCH_STEPS.map((name, index) => {
          const done = index < current;
          const state = done ? 'done' : index === current ? 'active' : 'pending';
          return (
            <li key={name} className={`launch-step is-${state}`} aria-current={index === current ? 'step' : undefined}>
              <span className="launch-mark">
                {done || launchAccepted ? <Check size={13} aria-hidden="true" /> : index + 1}
              </span>
              <span>{name}</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

export function ProgressPanel({ view, derived }: { view: PageState; derived: Derived }) {
  const progress = view.progress;
  if (!progress) return null;
  const { working, launchAccepted, launchStage } = derived;
  const finished = progress.phase === 'complete' || launchAccepted;
  let word = '最近步骤';
  if (working) word = '进行中';
  else if (view.failureMessage) word = '已暂停，可重试';
  else if (finished) word = '已完成';
  else if (progress.phase === 'action-required' || progress.phase === 'waiting') word = '尚需操作';

  const counted = progress.phase === 'download' && progress.completed !== undefined && progress.total !== undefined;
  const label = phaseLabel(progress.phase);

  return (
    <section className="progress" aria-live="polite" aria-label={launchStage ? '启动进度' : '环境准备进度'}>
      <div className="progress-head">
        <span className="progress-phase">
          {working ? (
            <LoaderCircle className="spin" size={16} aria-hidden="true" />
          ) : finished ? (
            <CircleCheck size={16} aria-hidden="true" />
          ) : (
            <Circle size={16} aria-hidden="true" />
          )}
          <strong>{label}</strong>
        </span>
        <span className="progress-word">{word}</span>
      </div>
      <p key={progress.phase} className="progress-message">
        {progress.message}
      </p>
      {counted ? (
        <div className="download">
          <div
            className={`bar${working ? ' is-working' : ''}`}
            role="progressbar"
            aria-label="组件下载进度"
            aria-valuemin={0}
            aria-valuenow={progress.completed}
            aria-valuemax={progress.total}
            aria-valuetext={`${progress.completed} / ${progress.total} 字节`}
          >
            <span className="bar-fill" style={{ width: `${(progress.completed! / progress.total!) * 100}%` }} />
          </div>
          <div className="download-line">{downloadLine(progress.completed!, progress.total!)}</div>
        </div>
      ) : (
        working && (
          <div
            className="bar is-indeterminate"
            role="progressbar"
            aria-label="当前操作进度"
            aria-valuetext={`${label}，完成时间未知`}
          >
            <span className="bar-segment" />
          </div>
        )
      )}
      {working && <OperationTimer key={view.activeAction} authorization={progress.phase === 'authorization'} />}
    </section>
  );
}
