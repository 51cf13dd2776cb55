import { useLayoutEffect, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';

/** Height of every sidebar table row in pixels; the stylesheet holds rows to it. */
export const ROW_HEIGHT = 25;

// Rows drawn beyond each edge of the view, so a fast scroll or a focus move
// rarely shows an empty band before the next window is drawn.
const OVERSCAN = 40;
// The view's height before it has been measured (and where there is no layout).
const UNMEASURED_VIEW_PX = 1000;

export interface RowWindow {
  /** Index of the first row drawn. */
  first: number;
  /** One past the last row drawn. */
  end: number;
  /** Pixels of the rows above the window, and below it. */
  before: number;
  after: number;
}

type Span = { first: number; end: number };

function spanOf(count: number, top: number, height: number): Span {
  const view = height > 0 ? height : UNMEASURED_VIEW_PX;
  // A list that just got shorter may still be read at its old scroll position.
  top = Math.max(0, Math.min(top, count * ROW_HEIGHT - view));
  const first = Math.max(0, Math.min(count, Math.floor(top / ROW_HEIGHT) - OVERSCAN));
  const end = Math.max(first, Math.min(count, Math.ceil((top + view) / ROW_HEIGHT) + OVERSCAN));
  return { first, end };
}

/**
 * The rows of a long table that lie in (or near) the scroller's view. `rowsRef`
 * is the element whose top is the top of row 0 (the table body).
 */
export function useRowWindow(count: number, scroller: HTMLElement | null, rowsRef: RefObject<HTMLElement | null>): RowWindow {
  const [span, setSpan] = useState(() => spanOf(count, 0, 0));

  useLayoutEffect(() => {
    const measure = () => {
      const rows = rowsRef.current;
      let top = 0;
      let height = 0;
      if (scroller && rows) {
        const rowsTop = rows.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
        top = scroller.scrollTop - rowsTop;
        height = scroller.clientHeight;
      }
      const next = spanOf(count, top, height);
      setSpan((prev) => (prev.first === next.first && prev.end === next.end ? prev : next));
    };
    measure();
    if (!scroller) return;
    // Drawn within the scroll event, so the frame it scrolled to never shows a blank band.
    const onScroll = () => flushSync(measure);
    scroller.addEventListener('scroll', onScroll, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', onScroll);
      resize?.disconnect();
    };
  }, [count, scroller, rowsRef]);

  // Until the effect has measured a changed list, the span may reach past its end.
  const end = Math.min(span.end, count);
  const first = Math.min(span.first, end);
  return { first, end, before: first * ROW_HEIGHT, after: (count - end) * ROW_HEIGHT };
}
