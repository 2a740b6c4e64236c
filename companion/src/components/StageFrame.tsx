import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function reducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(REDUCED_MOTION).matches;
}

/**
 * Frame around the hero card: the card enters softly when the step changes, and
 * the frame follows changes of the card's height. Both stay still when the
 * system asks for reduced motion.
 */
export function StageFrame({ step, children }: { step: number; children: ReactNode }) {
  const frameRef = useRef<HTMLDivElement>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const firstStep = useRef(true);
  const heightAnimation = useRef<Animation | null>(null);
  const enterAnimation = useRef<Animation | null>(null);

  useLayoutEffect(() => {
    if (firstStep.current) {
      firstStep.current = false;
      return;
    }
    const card = cardRef.current;
    if (!card || reducedMotion() || typeof card.animate !== 'function') return;
    enterAnimation.current?.cancel();
    enterAnimation.current = card.animate(
      [
        { opacity: 0.45, transform: 'translateY(6px)' },
        { opacity: 1, transform: 'translateY(0)' },
      ],
      { duration: 240, easing: 'ease-out' },
    );
  }, [step]);

  useEffect(() => {
    const frame = frameRef.current;
    const card = cardRef.current;
    if (!frame || !card || typeof ResizeObserver !== 'function') return;
    let lastHeight = card.getBoundingClientRect().height;

    const observer = new ResizeObserver(() => {
      const next = card.getBoundingClientRect().height;
      const running = heightAnimation.current;
      const from = running ? frame.getBoundingClientRect().height : lastHeight;
      lastHeight = next;
      if (Math.abs(next - from) < 1 || from === 0 || next === 0 || reducedMotion()) return;
      running?.cancel();
      frame.style.overflow = 'hidden';
      const animation = frame.animate([{ height: `${from}px` }, { height: `${next}px` }], {
        duration: 260,
        easing: 'cubic-bezier(0.22, 1, 0.36, 1)',
      });
      heightAnimation.current = animation;
      const settle = () => {
        if (heightAnimation.current === animation) {
          heightAnimation.current = null;
          frame.style.overflow = '';
        }
      };
      animation.onfinish = settle;
      animation.oncancel = settle;
    });
    observer.observe(card);

    // A switch to reduced motion stops whatever runs at once.
    const query = typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION) : null;
    const onPreference = () => {
      if (!query?.matches) return;
      heightAnimation.current?.cancel();
      enterAnimation.current?.cancel();
    };
    query?.addEventListener('change', onPreference);
    return () => {
      observer.disconnect();
      query?.removeEventListener('change', onPreference);
      heightAnimation.current?.cancel();
    };
  }, []);

  return (
    <div className="stage-frame" ref={frameRef}>
      <div className="stage-card" ref={cardRef}>
        {children}
      </div>
    </div>
  );
}
