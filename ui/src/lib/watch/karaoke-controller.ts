// The marks of the transcript's plain elements: each frame it switches only the classes of the lines and
// words whose karaoke state changes, and keeps the current line in view unless the learner has just
// moved the transcript. It also holds the flags, picks and IELTS forms and gives each line its
// `flagged`, `has-picks`, `ielts` and `picked` classes, both when they change and when a line is built
// later than they were set, so the transcript can be built a piece at a time.
import type { CaptionLine } from '$lib/bridge/types';
import { currentLine, currentWord, scrollTargetFor } from './karaoke';

/** How long a wheel, touch or press on the transcript holds auto-scroll. */
export const HOLD_MS = 4000;
/** When the transcript goes back to the current line after such a gesture, if playing. */
export const RETURN_MS = 4100;
/**
 * For how many frames after a scroll to a line out of view was last aimed it checks that the line is
 * still where it was: the lines it passes take their real height as they come into view, so the
 * line may move more than once, and later the slower the machine.
 */
export const FOLLOW_FRAMES = 120;

/** The part of a DOM element the marks touch. */
export interface Marked {
  classList: { add(name: string): void; remove(name: string): void; toggle(name: string, on: boolean): unknown };
}

/**
 * A transcript line as marked: its element, with its place, and its word elements in order (which may
 * be read from the page each time); the key form of each word (for the IELTS and pick marks), and
 * what shows the line as flagged (its class and its flag mark), where the line has them.
 */
export interface MarkedLine {
  el: Marked & { offsetTop: number };
  readonly words: ArrayLike<Marked>;
  forms?: readonly string[];
  flag?(on: boolean): void;
  /** Keeps the line laid out even away from the view, so that its place can be read; or lets it go. */
  keep?(on: boolean): void;
}

/** The scrolling panel around the lines. */
export interface Scroller {
  clientHeight: number;
  /** Where it is scrolled to, where known. */
  scrollTop?: number;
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
  #lines: (MarkedLine | undefined)[] = [];
  /** The indexes of the lines there are, in the order they came. */
  #built: number[] = [];
  #scroller: Scroller | null = null;
  #shownLine = -1;
  #shownWord = -1;
  #holdUntil = 0;
  #scrollDue = false;
  /** A scroll under way to a line that was out of view: the line, its place then, and the frames left to check. */
  #follow: { line: number; top: number; frames: number } | null = null;
  /** The line kept laid out for the scroll, or -1. */
  #kept = -1;
  #returnTimer: unknown;
  #around: Surroundings;
  #flags: ReadonlySet<number> = new Set();
  /** Pick keys ("line|form") by line. */
  #picks = new Map<number, Set<string>>();
  #ielts: ReadonlySet<string> = new Set();
  /** How far into `#built` the IELTS marks of the current set have got. */
  #ieltsDone = 0;
  /** By line, the IELTS set its words were last marked from (none: no word marked). */
  #ieltsMarked: (ReadonlySet<string> | undefined)[] = [];

  constructor(around: Surroundings | (() => boolean)) {
    this.#around = typeof around === 'function' ? windowSurroundings(around) : around;
  }

  /**
   * Starts over on a new transcript with the lines there are so far (any more come by `add`):
   * nothing is marked until the next `mark`.
   */
  attach(captions: readonly CaptionLine[], lines: MarkedLine[], scroller: Scroller | null): void {
    this.#captions = captions;
    this.#lines = [];
    this.#built = [];
    this.#scroller = scroller;
    this.#shownLine = -1;
    this.#shownWord = -1;
    this.#ieltsDone = 0;
    this.#ieltsMarked = [];
    this.#follow = null;
    this.#kept = -1;
    lines.forEach((line, i) => this.add(i, line));
  }

  /** A line built after `attach`: it gets the flag, pick and IELTS marks, and the karaoke's if current. */
  add(i: number, line: MarkedLine): void {
    this.#lines[i] = line;
    this.#built.push(i);
    if (this.#flags.has(i)) line.flag?.(true);
    if (this.#picks.has(i)) this.#markPicks(i);
    // Caught up with the IELTS marks: this line gets them now rather than in the next catch-up.
    if (this.#ieltsDone === this.#built.length - 1) {
      this.#markIelts(i);
      this.#ieltsDone++;
    }
    if (i === this.#shownLine) {
      line.el.classList.add('cur');
      this.#markWords(i, this.#shownWord, this.#shownWord);
      if (this.#around.now() >= this.#holdUntil) this.#scrollDue = true;
    }
  }

  /** The index of the line marked current, or -1. */
  get shownLine(): number {
    return this.#shownLine;
  }

  /** The flagged lines: only the lines that join or leave the set are touched. */
  setFlags(flags: ReadonlySet<number>): void {
    const old = this.#flags;
    this.#flags = new Set(flags);
    for (const i of old) if (!flags.has(i)) this.#lines[i]?.flag?.(false);
    for (const i of flags) if (!old.has(i)) this.#lines[i]?.flag?.(true);
  }

  /** The pick keys ("line|form"): only the lines whose picks changed are marked again. */
  setPicks(keys: Iterable<string>): void {
    const next = new Map<number, Set<string>>();
    for (const key of keys) {
      const line = Number(key.slice(0, key.indexOf('|')));
      let set = next.get(line);
      if (!set) next.set(line, (set = new Set()));
      set.add(key);
    }
    const changed = new Set<number>();
    for (const [line, set] of next) {
      const was = this.#picks.get(line);
      if (!was || was.size !== set.size || [...set].some((k) => !was.has(k))) changed.add(line);
    }
    for (const line of this.#picks.keys()) if (!next.has(line)) changed.add(line);
    this.#picks = next;
    for (const line of changed) this.#markPicks(line);
  }

  /**
   * The IELTS forms. The lines already built are marked again by `catchUp`, a few at a time in the
   * order they were built; lines built afterwards get the marks at once.
   */
  setIelts(forms: ReadonlySet<string>): void {
    this.#ielts = forms;
    this.#ieltsDone = 0;
  }

  /** Marks the IELTS forms on built lines until `deadline` (on the clock); false once all are done. */
  catchUp(deadline: number): boolean {
    while (this.#ieltsDone < this.#built.length) {
      this.#markIelts(this.#built[this.#ieltsDone++]);
      if (this.#around.now() >= deadline) break;
    }
    return this.#ieltsDone < this.#built.length;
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

  /**
   * One frame: the scroll asked for by the last frame, or a scroll under way aimed again where its
   * line has moved since; then the marks at `ms`.
   */
  frame(ms: number): void {
    if (this.#scrollDue) {
      this.#scrollDue = false;
      if (this.#around.now() >= this.#holdUntil) this.scrollToCurrent();
    } else if (this.#follow) this.#checkFollow();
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

  /**
   * The content above the lines moved (lines were put in before them, and the panel's position was
   * moved to match): a scroll to the current line that was under way starts again from there, unless
   * auto-scroll is held.
   */
  refollow(): void {
    if (this.#around.now() >= this.#holdUntil) this.scrollToCurrent();
  }

  /**
   * Puts the current line's top at 34% of the panel's height. The lines between here and a line out
   * of view may not have been laid out yet, so they count at an estimated height until the scroll
   * passes them: such a scroll is aimed again for a while whenever its line moves.
   */
  scrollToCurrent(): void {
    const line = this.#lines[this.#shownLine];
    const scroller = this.#scroller;
    if (!line || !scroller) return;
    if (this.#kept !== this.#shownLine) {
      this.#lines[this.#kept]?.keep?.(false);
      line.keep?.(true);
      this.#kept = this.#shownLine;
    }
    const top = line.el.offsetTop;
    const target = scrollTargetFor(top, scroller.clientHeight);
    const far = scroller.scrollTop !== undefined && Math.abs(target - scroller.scrollTop) > scroller.clientHeight;
    // A scroll aimed again keeps being checked, however near it has come.
    const following = this.#follow?.line === this.#shownLine;
    this.#follow = far || following ? { line: this.#shownLine, top, frames: FOLLOW_FRAMES } : null;
    scroller.scrollTo({ top: target, behavior: 'smooth' });
  }

  #checkFollow(): void {
    const follow = this.#follow!;
    const line = this.#lines[follow.line];
    if (!line || follow.line !== this.#shownLine || --follow.frames <= 0 || this.#around.now() < this.#holdUntil) this.#follow = null;
    else if (line.el.offsetTop !== follow.top) this.scrollToCurrent();
  }

  dispose(): void {
    this.#around.clearTimeout(this.#returnTimer);
  }

  #markPicks(i: number): void {
    const line = this.#lines[i];
    if (!line?.forms) return;
    const keys = this.#picks.get(i);
    line.el.classList.toggle('has-picks', !!keys);
    for (let j = 0; j < line.words.length; j++) {
      const form = line.forms[j];
      line.words[j].classList.toggle('picked', !!keys && form !== '' && keys.has(`${i}|${form}`));
    }
  }

  /**
   * Only the words whose mark differs between the set the line was last marked from and the current
   * one are touched: most words of a transcript are never marked, and reaching a word element from
   * the script costs an object for it.
   */
  #markIelts(i: number): void {
    const line = this.#lines[i];
    const was = this.#ieltsMarked[i];
    const now = this.#ielts;
    if (!line?.forms || was === now || (!was && !now.size)) return;
    this.#ieltsMarked[i] = now;
    let words: ArrayLike<Marked> | undefined;
    for (let j = 0; j < line.forms.length; j++) {
      const form = line.forms[j];
      const on = now.has(form);
      if (on !== (was?.has(form) ?? false)) (words ??= line.words)[j].classList.toggle('ielts', on);
    }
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

/** Runs `then` in a task of its own once the page has had a frame; returns the cancel. */
export function afterFrame(then: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(then, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
