// A modal layer for the keyboard: on open, focus moves into the layer (onto the layer itself, so no
// control inside is pressed by a stray key); Tab and Shift+Tab cycle through its controls and never
// leave it; on close, focus goes back to what had it before. The page behind is made inert by its owner.
import type { Action } from 'svelte/action';

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

/** The controls of `layer` that Tab reaches, in document order. */
export function tabStops(layer: HTMLElement): HTMLElement[] {
  return [...layer.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0 && !el.closest('[inert]'));
}

export const modal: Action<HTMLElement> = (layer) => {
  const before = document.activeElement as HTMLElement | null;
  if (!layer.hasAttribute('tabindex')) layer.tabIndex = -1;
  layer.focus({ preventScroll: true });

  function onkeydown(event: KeyboardEvent) {
    if (event.key !== 'Tab') return;
    const stops = tabStops(layer);
    if (stops.length === 0) {
      event.preventDefault();
      return;
    }
    const first = stops[0];
    const last = stops[stops.length - 1];
    const at = document.activeElement;
    const inside = at instanceof HTMLElement && layer.contains(at) && at !== layer;
    if (event.shiftKey && (!inside || at === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || at === last)) {
      event.preventDefault();
      first.focus();
    }
  }
  // Focus that lands outside while the layer is open (a click on the page behind) comes back in.
  function onfocusin(event: FocusEvent) {
    if (event.target instanceof Node && !layer.contains(event.target)) layer.focus({ preventScroll: true });
  }
  document.addEventListener('keydown', onkeydown, true);
  document.addEventListener('focusin', onfocusin);
  return {
    destroy() {
      document.removeEventListener('keydown', onkeydown, true);
      document.removeEventListener('focusin', onfocusin);
      // After this update: the page behind is inert until it has been drawn without the layer.
      queueMicrotask(() => {
        if (before && before.isConnected) before.focus({ preventScroll: true });
      });
    }
  };
};
