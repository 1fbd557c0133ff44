import { afterFrame } from './karaoke-controller';

// The watch pages' video element. The web view makes a video element's player when the element
// first loads, and that holds the page's thread for tens of ms; made in the task that puts up a long
// transcript's first lines, it holds them up too. So the watch pages borrow one element in turn, and
// its player is made while nothing waits for it: while the shelf is up, and after a watch page has
// given the element back, stopped, emptied and out of the page.

/** The element's events a page listens to while it has it. */
export type VideoEvents = Partial<Record<'loadedmetadata' | 'play' | 'pause' | 'ended' | 'loadeddata' | 'error', () => void>>;

export interface LentVideo {
  readonly el: HTMLVideoElement;
  /** Stops the video, empties it and takes it out of the page; once. */
  giveBack(): void;
}

let kept: HTMLVideoElement | null = null;
let lent = false;
/** Whether the kept element has a player and no address. */
let ready = false;

function made(): HTMLVideoElement {
  const el = document.createElement('video');
  el.controls = true;
  el.setAttribute('controlslist', 'nofullscreen');
  el.setAttribute('disablepictureinpicture', '');
  el.tabIndex = -1;
  return el;
}

/**
 * The element, put in as `stage`'s first child, with `events` listened to until it is given back. A
 * second page that borrows while the element is out (two pages up at once, for a moment) gets an
 * element of its own, so neither page ever plays or stops the other's video.
 */
export function borrowVideo(stage: HTMLElement, events: VideoEvents): LentVideo {
  const shared = !lent;
  const el = shared ? (kept ??= made()) : made();
  if (shared) {
    lent = true;
    ready = false;
    // Given back too lately to be emptied yet: the last page's video goes before this page shows.
    if (el.networkState !== HTMLMediaElement.NETWORK_EMPTY) el.load();
  }
  const listening = Object.entries(events) as [string, () => void][];
  for (const [type, handler] of listening) el.addEventListener(type, handler);
  stage.prepend(el);
  let back = false;
  return {
    el,
    giveBack() {
      if (back) return;
      back = true;
      for (const [type, handler] of listening) el.removeEventListener(type, handler);
      el.pause();
      el.removeAttribute('src');
      // What the learner set with the controls stays with the page that set it.
      el.muted = false;
      el.volume = 1;
      el.remove();
      // The load without an address lets the file go and makes the next page's player: after the
      // next page has had a frame, unless a page has the element again by then.
      if (shared) {
        lent = false;
        readyVideo();
      } else afterFrame(() => el.load());
    }
  };
}

/**
 * Makes the kept element's player once the page has had a frame, where no page has the element
 * and it has none ready; gives the cancel. The page that borrows the element later gives it its
 * address in a few ms.
 */
export function readyVideo(): () => void {
  return afterFrame(() => {
    if (lent || ready) return;
    kept ??= made();
    kept.load();
    ready = true;
  });
}

/**
 * Gives `el` the address `src` once a page knows it. A borrowed element has none, and a page's address
 * does not change, so '' leaves the element as it is.
 */
export function showVideo(el: HTMLVideoElement, src: string): void {
  if (src && el.getAttribute('src') !== src) el.src = src;
}
