// The karaoke marks of the transcript: each frame it switches only the classes of the lines and words
// that change, and keeps the current line in view unless the learner has just moved the transcript.
import type { CaptionLine } from '$lib/bridge/types';
import { currentLine, currentWord, scrollTargetFor } from './karaoke';

/** How long a wheel, touch or press on the transcript holds auto-scroll. */
export const HOLD_MS = 4000;
/** When the transcript goes back to the current line after such a gesture, if playing. */
export const RETURN_MS = 4100;

/** The part of a DOM element the marks touch. */
export interface Marked {
  classList: { add(name: string): void; remove(name: string): void; toggle(name: string, on: boolean): unknown };
}

/** A transcript line as marked: its element, with its place, and its word elements in order. */
export interface MarkedLine {
  el: Marked & { offsetTop: number };
  words: Marked[];
}

/** The scrolling panel around the lines. */
export interface Scroller {
  clientHeight: number;
  scrollTo(options: { top: number; behavior: 'smooth' }): void;
}

/** What the controller needs from the page: the clock, timers, and whether the video plays. */
export interface Surroundings {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
  playing(): boolean;
}

const windowSurroundings = (playing: () => boolean): Surroundings => ({
  now: () => performance.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  playing
});

export class KaraokeController {
  #captions: readonly CaptionLine[] = [];
  #lines: MarkedLine[] = [];
  #scroller: Scroller | null = null;
  #shownLine = -1;
  #shownWord = -1;
  #holdUntil = 0;
  #scrollDue = false;
  #returnTimer: unknown;
  #around: Surroundings;

  constructor(around: Surroundings | (() => boolean)) {
    this.#around = typeof around === 'function' ? windowSurroundings(around) : around;
  }

  /** Starts over on a new transcript: nothing is marked until the next `mark`. */
  attach(captions: readonly CaptionLine[], lines: MarkedLine[], scroller: Scroller | null): void {
    this.#captions = captions;
    this.#lines = lines;
    this.#scroller = scroller;
    this.#shownLine = -1;
    this.#shownWord = -1;
  }

  /** The index of the line marked current, or -1. */
  get shownLine(): number {
    return this.#shownLine;
  }

  /** Marks the line and word spoken at `ms`; a change of line asks for a scroll in the next frame. */
  mark(ms: number): void {
    const i = currentLine(this.#captions, ms);
    const j = i >= 0 ? currentWord(this.#captions[i], ms) : -1;
    if (i === this.#shownLine && j === this.#shownWord) return;
    const changedLine = i !== this.#shownLine;
    if (changedLine) {
      const old = this.#lines[this.#shownLine];
      if (old) {
        old.el.classList.remove('cur');
        this.#markWords(this.#shownLine, -1, -1);
      }
      if (i >= 0) this.#lines[i]?.el.classList.add('cur');
    }
    if (i >= 0) this.#markWords(i, j, j);
    this.#shownLine = i;
    this.#shownWord = j;
    // The scroll waits for the next frame: reading the line's place now, right after the class
    // changes, would force a layout of the whole transcript inside this frame.
    if (changedLine && i >= 0 && this.#around.now() >= this.#holdUntil) this.#scrollDue = true;
  }

  /** One frame: the scroll asked for by the last frame, then the marks at `ms`. */
  frame(ms: number): void {
    if (this.#scrollDue) {
      this.#scrollDue = false;
      if (this.#around.now() >= this.#holdUntil) this.scrollToCurrent();
    }
    if (this.#lines.length) this.mark(ms);
  }

  /** The learner moved the transcript: hold auto-scroll, then come back to the line if still playing. */
  gesture(): void {
    this.#holdUntil = this.#around.now() + HOLD_MS;
    this.#around.clearTimeout(this.#returnTimer);
    this.#returnTimer = this.#around.setTimeout(() => {
      if (this.#around.playing()) this.scrollToCurrent();
    }, RETURN_MS);
  }

  /** Puts the current line's top at 34% of the panel's height. */
  scrollToCurrent(): void {
    const line = this.#lines[this.#shownLine];
    if (!line || !this.#scroller) return;
    this.#scroller.scrollTo({ top: scrollTargetFor(line.el.offsetTop, this.#scroller.clientHeight), behavior: 'smooth' });
  }

  dispose(): void {
    this.#around.clearTimeout(this.#returnTimer);
  }

  #markWords(i: number, upTo: number, lit: number): void {
    const words = this.#lines[i]?.words;
    if (!words) return;
    for (let j = 0; j < words.length; j++) {
      const cl = words[j].classList;
      cl.toggle('spoken', j < upTo);
      cl.toggle('lit', j === lit);
    }
  }
}

/** Calls `step` with the time since the last frame, every animation frame; returns the stop function. */
export function frameLoop(step: (dt: number) => void): () => void {
  let last = performance.now();
  let frame = requestAnimationFrame(function tick(t) {
    const dt = t - last;
    last = t;
    step(dt);
    frame = requestAnimationFrame(tick);
  });
  return () => cancelAnimationFrame(frame);
}
