// What a person at this window size cannot see whole: every control and every line of text is
// measured against the window and against each box that holds it.
import type { Page } from 'playwright-core';

/** One control or line of text that is cut off, and by what. */
export interface Cut {
  /** The control's tag and class, or "text in" the element holding the line. */
  what: string;
  /** The first characters of its text. */
  text: string;
  /** The window, the box that cuts it, or the place it cannot be scrolled to. */
  by: string;
}

/**
 * Lists every control (button, field, summary, link) and every line of text that is not wholly
 * inside the window, or sticks out of its own box (a line of text out of its block, a control out of
 * the drawn panel that holds it), or is cut by a box that clips without scrolling.
 *
 * Inside a box that scrolls, what lies outside the view counts as reachable, as long as it lies in
 * the part the box can scroll to; what shows of it is measured further out. Texts cut on purpose with
 * an ellipsis or after a number of lines are not reported. With `whole`, the elements it matches must
 * also lie wholly in view in every box that scrolls: the part a state has just opened.
 */
export function cutOff(page: Page, whole: string[] = []): Promise<Cut[]> {
  return page.evaluate((whole) => {
    type Rect = { left: number; top: number; right: number; bottom: number };
    const SLACK = 0.5;
    const W = window.innerWidth;
    const H = window.innerHeight;
    const cuts: { what: string; text: string; by: string }[] = [];

    const name = (el: Element) => {
      const cls = typeof el.className === 'string' ? el.className.split(/\s+/).filter((c) => c && !c.startsWith('svelte-')) : [];
      return [el.tagName.toLowerCase(), ...cls].join('.');
    };
    const inside = (r: Rect, box: Rect) =>
      r.left >= box.left - SLACK && r.top >= box.top - SLACK && r.right <= box.right + SLACK && r.bottom <= box.bottom + SLACK;
    const meet = (a: Rect, b: Rect): Rect | null => {
      const r = { left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) };
      return r.right - r.left > SLACK && r.bottom - r.top > SLACK ? r : null;
    };
    /** The padding box: what a box that clips shows of its content. */
    const viewOf = (el: Element): Rect => {
      const b = el.getBoundingClientRect();
      const left = b.left + el.clientLeft;
      const top = b.top + el.clientTop;
      return { left, top, right: left + el.clientWidth, bottom: top + el.clientHeight };
    };
    const cutsText = (style: CSSStyleDeclaration) =>
      style.textOverflow === 'ellipsis' || (style.webkitLineClamp !== 'none' && style.webkitLineClamp !== '');
    const drawn = (style: CSSStyleDeclaration) =>
      parseFloat(style.borderTopWidth) > 0 || (style.backgroundColor !== 'rgba(0, 0, 0, 0)' && style.backgroundColor !== 'transparent');
    const shown = (el: Element) => {
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && !el.closest('[aria-hidden="true"]');
    };

    const escapeOf = (style: CSSStyleDeclaration, now: 'none' | 'positioned' | 'window') =>
      style.position === 'fixed' ? 'window' : style.position === 'absolute' && now === 'none' ? 'positioned' : now;

    /**
     * Walks out from `from` through the boxes that hold it: a text's own element first, a control's
     * parent first. Gives what cuts `r` (or null) and the part of it in view (null when scrolled out
     * of view); with `mustShow` being scrolled out of view counts as cut.
     */
    function cutBy(from: Element, r0: Rect, text: boolean, mustShow: boolean): { by: string | null; seen: Rect | null } {
      let r: Rect = r0;
      // A box placed absolutely escapes the clipping of the boxes inside the one it is placed in; a
      // fixed one escapes all of them.
      let escape: 'none' | 'positioned' | 'window' = text ? 'none' : escapeOf(getComputedStyle(from), 'none');
      for (let el = text ? from : from.parentElement; el && el !== document.documentElement; el = el.parentElement) {
        const style = getComputedStyle(el);
        if (escape === 'positioned' && style.position !== 'static') escape = 'none';
        const clipsX = style.overflowX !== 'visible';
        const clipsY = style.overflowY !== 'visible';
        if (escape === 'none' && (clipsX || clipsY)) {
          const view = viewOf(el);
          const scrollsX = (style.overflowX === 'auto' || style.overflowX === 'scroll') && el.scrollWidth > el.clientWidth;
          const scrollsY = (style.overflowY === 'auto' || style.overflowY === 'scroll') && el.scrollHeight > el.clientHeight;
          if (scrollsX || scrollsY) {
            // Where it lies in the scrolled content: what lies before its start cannot be scrolled to.
            const x = r.left - view.left + el.scrollLeft;
            const y = r.top - view.top + el.scrollTop;
            if (x < -SLACK || y < -SLACK || x + (r.right - r.left) > el.scrollWidth + SLACK || y + (r.bottom - r.top) > el.scrollHeight + SLACK)
              return { by: `out of reach in ${name(el)}`, seen: null };
            if (mustShow && !inside(r, view)) return { by: `scrolled out of ${name(el)}`, seen: null };
            const seen = meet(r, view);
            if (!seen) return { by: null, seen: null };
            r = seen;
          } else if (!inside(r, view)) {
            if (text && cutsText(style)) return { by: null, seen: meet(r, view) };
            return { by: `cut by ${name(el)}`, seen: null };
          }
        }
        escape = escapeOf(style, escape);
      }
      if (!inside(r, { left: 0, top: 0, right: W, bottom: H })) return { by: 'outside the window', seen: null };
      return { by: null, seen: r };
    }

    // Controls: in the window, unclipped, and inside the nearest drawn box that holds them.
    const controls = document.querySelectorAll('button, input, select, textarea, summary, a[href], [role="button"]');
    for (const el of controls) {
      const b = el.getBoundingClientRect();
      if (b.width === 0 && b.height === 0) continue;
      if (!shown(el)) continue;
      const label = ((el as HTMLInputElement).value || el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 40);
      let { by, seen } = cutBy(el, b, false, false);
      if (!by && seen) {
        for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
          const style = getComputedStyle(up);
          if (style.position === 'fixed' || style.position === 'absolute') break;
          if (!drawn(style)) continue;
          if (!inside(seen, up.getBoundingClientRect())) by = `out of ${name(up)}`;
          break;
        }
      }
      if (by) cuts.push({ what: name(el), text: label, by });
    }

    // Lines of text: each line box in the window, unclipped, and inside the block that holds it.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent?.trim()) continue;
      const parent = node.parentElement;
      if (!parent || parent.closest('script, style, template') || !shown(parent)) continue;
      let block: Element = parent;
      while (block.parentElement && getComputedStyle(block).display.startsWith('inline') && getComputedStyle(block).display !== 'inline-block') block = block.parentElement;
      const blockBox = block.getBoundingClientRect();
      const blockCuts = cutsText(getComputedStyle(block));
      // The lines the words fall on, each as wide as its words: white space that hangs past the
      // end of a wrapped line is not drawn and does not count.
      const lines = new Map<number, Rect>();
      for (const word of node.textContent.matchAll(/\S+/g)) {
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        for (const r of range.getClientRects()) {
          if (r.width < 1 || r.height < 1) continue;
          const key = Math.round(r.top);
          const had = lines.get(key);
          lines.set(key, had ? { left: Math.min(had.left, r.left), top: Math.min(had.top, r.top), right: Math.max(had.right, r.right), bottom: Math.max(had.bottom, r.bottom) } : { left: r.left, top: r.top, right: r.right, bottom: r.bottom });
        }
      }
      for (const line of lines.values()) {
        let { by, seen } = cutBy(parent, line, true, false);
        if (!by && seen && !blockCuts && !inside(seen, blockBox)) by = `out of ${name(block)}`;
        if (by) {
          cuts.push({ what: `text in ${name(parent)}`, text: node.textContent.trim().slice(0, 40), by });
          break;
        }
      }
    }

    // The part a state opened: wholly in view.
    for (const selector of whole) {
      const found = document.querySelectorAll(selector);
      if (found.length === 0) cuts.push({ what: selector, text: '', by: 'not on the page' });
      for (const el of found) {
        const { by } = cutBy(el, el.getBoundingClientRect(), false, true);
        if (by) cuts.push({ what: selector, text: (el.textContent ?? '').trim().slice(0, 40), by });
      }
    }
    return cuts;
  }, whole);
}
