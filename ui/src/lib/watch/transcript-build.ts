// The transcript's lines as plain elements, built a piece at a time: first the lines around the start
// position (a screenful and some), then the rest in pieces small enough that no frame waits long for
// them. Each line is handed to the karaoke controller as soon as it is in the page, so it is marked,
// clickable and hoverable from then on.
import type { CaptionLine } from '$lib/bridge/types';
import { keyForm } from '$lib/words/forms';
import { afterFrame, type MarkedLine } from './karaoke-controller';

/** Lines built before the start line in the first piece, and lines from the start line on. */
export const FIRST_BEFORE = 20;
export const FIRST_AFTER = 40;
/** The script time one later piece may take; the layout of what it added comes on top in its frame. */
export const PIECE_MS = 4;

/** The order of the build: first `[first.from, first.to)`, then every line after it, then every line before it, nearest first. */
export interface BuildOrder {
  first: { from: number; to: number };
  after: { from: number; to: number };
  before: { from: number; to: number };
}

/** Where the build starts and which lines follow, for `count` lines and the line at the start position. */
export function buildOrder(count: number, startLine: number): BuildOrder {
  const start = Math.min(Math.max(startLine, 0), Math.max(count - 1, 0));
  const from = Math.max(0, start - FIRST_BEFORE);
  const to = Math.min(count, start + FIRST_AFTER);
  return { first: { from, to }, after: { from: to, to: count }, before: { from: 0, to: from } };
}

/** Key forms of the words seen, since the same words come back line after line; kept to a bound. */
const forms = new Map<string, string>();
export function formOf(text: string): string {
  let form = forms.get(text);
  if (form === undefined) {
    if (forms.size >= 50000) forms.clear();
    forms.set(text, (form = keyForm(text)));
  }
  return form;
}

export const FLAG_TITLE = 'Flagged. Click to remove · 已标记，点击取消';

/**
 * One line as built: its row (the flag-mark column, then the text) and its words' key forms. A line's
 * own calls are methods rather than closures, and its parts and words are read from the row when
 * needed rather than held: the lines hold few objects for the collector to go over (a long transcript
 * has over a hundred thousand words) while the rest of a long transcript comes.
 */
class BuiltLine implements MarkedLine {
  constructor(
    readonly el: HTMLElement,
    readonly forms: string[]
  ) {}

  /** The word elements in order: the text's only elements. */
  get words(): HTMLCollectionOf<HTMLElement> {
    return this.el.lastElementChild!.children as HTMLCollectionOf<HTMLElement>;
  }

  flag(on: boolean): void {
    this.el.classList.toggle('flagged', on);
    const mark = this.el.firstElementChild!;
    if (on && !mark.firstChild) {
      const button = this.el.ownerDocument.createElement('button');
      button.type = 'button';
      button.title = FLAG_TITLE;
      button.textContent = '⚑';
      mark.append(button);
    } else if (!on) mark.replaceChildren();
  }

  /** The group the line is in is kept laid out. */
  keep(on: boolean): void {
    this.el.parentElement?.classList.toggle('kept', on);
  }
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
/** Characters the HTML parser drops (NUL) or turns into others (CR) in text. */
const ALTERED = /[\0\r]/;
/** Characters a word's text needs escaped or set afterwards for: most words have none. */
const SPECIAL = /[&<>\0\r]/;

/** Lines that go into the page as one piece of HTML, at most. */
export const BATCH = 16;

/**
 * Lines `from` to `to` (exclusive, in one group) as one piece of HTML put in at `where` of `group`:
 * each a row holding the flag-mark column and the text, one element per word, each followed by a
 * space; gives the built lines in order. The page makes all their elements from the one piece,
 * without a script object for each, so a long transcript's build costs few calls and leaves the
 * collector little to do while it runs; only the rows are reached from the script. A word with a
 * character the parser would drop or change is given its text afterwards, so every word element
 * holds its word exactly.
 */
export function putLines(
  group: HTMLElement,
  where: 'afterbegin' | 'beforeend',
  captions: readonly CaptionLine[],
  from: number,
  to: number
): (MarkedLine & { el: HTMLElement })[] {
  const forms: string[][] = new Array(to - from);
  let html = '';
  let altered = false;
  for (let i = from; i < to; i++) {
    const words = captions[i].words;
    const keys: string[] = new Array(words.length);
    html += `<div class="line" data-i="${i}"><span class="mark"></span><span class="text">`;
    for (let j = 0; j < words.length; j++) {
      let word = words[j].text;
      keys[j] = formOf(word);
      if (SPECIAL.test(word)) {
        altered ||= ALTERED.test(word);
        word = word.replace(/[&<>]/g, (c) => ESCAPES[c]);
      }
      html += `<span class="w" data-j="${j}">${word}</span> `;
    }
    html += '</span></div>';
    forms[i - from] = keys;
  }
  const before = where === 'beforeend' ? group.lastElementChild : null;
  group.insertAdjacentHTML(where, html);
  let el = (before ? before.nextElementSibling : group.firstElementChild) as HTMLElement;
  const built = forms.map((keys) => {
    const line = new BuiltLine(el, keys);
    el = el.nextElementSibling as HTMLElement;
    return line;
  });
  if (altered)
    for (let i = from; i < to; i++)
      captions[i].words.forEach((word, j) => {
        if (ALTERED.test(word.text)) built[i - from].words[j].textContent = word.text;
      });
  return built;
}

/** What the build needs around it: the clock and a way to run the next piece soon, after a frame. */
export interface BuildSurroundings {
  now(): number;
  /** Runs `piece` in a task of its own once the page has had a frame; returns its cancel. */
  later(piece: () => void): () => void;
}

const windowBuild: BuildSurroundings = {
  now: () => performance.now(),
  later: afterFrame
};

/** The side the build needs of the karaoke controller. */
export interface BuildTarget {
  add(i: number, line: MarkedLine): void;
  /** Further marks on built lines until the deadline; true while some remain. */
  catchUp(deadline: number): boolean;
  refollow(): void;
}

/**
 * Lines per group. The lines go into groups by index (lines 0 to 63 in the first, and so on), and the
 * page lays out and paints only the groups near the view: a long transcript costs each frame about
 * what a short one does, and a group's lines are laid out again only when it comes near the view.
 * Every group is there from the start at the height its lines are expected to take, so the lines
 * built later go into groups away from the view and the transcript's height hardly changes.
 */
export const GROUP = 64;

/**
 * Builds `captions` into `holder` (inside the scrolling `box`): the first piece at once, the rest by
 * `later`. Lines put in above the first piece move the box's position by their height, so what the
 * learner sees stays where it is. Each piece first gives the controller's catch-up of the marks on the
 * lines already in their turn; `wake` starts that again after the IELTS forms change, and `stop` ends
 * the build.
 */
export class TranscriptBuild {
  #order: BuildOrder;
  #nextAfter: number;
  #nextBefore: number;
  #cancel: (() => void) | null = null;
  #stopped = false;
  /** The group elements, by group index. */
  #groups: HTMLElement[] = [];
  #measured = false;

  constructor(
    private readonly captions: readonly CaptionLine[],
    private readonly holder: HTMLElement,
    private readonly box: HTMLElement,
    private readonly target: BuildTarget,
    startLine: number,
    private readonly around: BuildSurroundings = windowBuild
  ) {
    this.#order = buildOrder(captions.length, startLine);
    this.#nextAfter = this.#order.after.from;
    this.#nextBefore = this.#order.before.to;
  }

  start(): void {
    const doc = this.holder.ownerDocument;
    const groups = doc.createDocumentFragment();
    for (let g = 0; g * GROUP < this.captions.length; g++) {
      const el = doc.createElement('div');
      el.className = 'piece';
      el.style.setProperty('--lines', String(Math.min(GROUP, this.captions.length - g * GROUP)));
      groups.append(el);
      this.#groups.push(el);
    }
    // The first piece goes into the groups before they go into the page, so that each line comes
    // into the page once.
    const { from, to } = this.#order.first;
    this.#forwards(from, to, Infinity);
    this.holder.append(groups);
    this.#schedule();
  }

  wake(): void {
    if (!this.#cancel && !this.#stopped) this.#schedule();
  }

  stop(): void {
    this.#stopped = true;
    this.#cancel?.();
    this.#cancel = null;
  }

  #schedule(): void {
    this.#cancel = this.around.later(() => {
      this.#cancel = null;
      if (this.#stopped) return;
      if (this.#step(this.around.now() + PIECE_MS)) this.#schedule();
    });
  }

  /** One piece of work; true while more remains. */
  #step(deadline: number): boolean {
    if (!this.#measured) this.#measure();
    // Marks still owed to lines already in the page come first: the lines built after them then get
    // theirs before they go in, rather than all of them at the end, restyled in one frame.
    if (this.target.catchUp(deadline)) return true;
    if (this.#nextAfter < this.#order.after.to) {
      this.#nextAfter = this.#forwards(this.#nextAfter, this.#order.after.to, deadline);
    } else if (this.#nextBefore > this.#order.before.from) {
      const top = this.box.scrollTop;
      const height = this.holder.offsetHeight;
      this.#nextBefore = this.#backwards(this.#nextBefore, this.#order.before.from, deadline);
      this.box.scrollTop = top + this.holder.offsetHeight - height;
      this.target.refollow();
    } else {
      return false;
    }
    return true;
  }

  /**
   * Lines from `from` on, up to `to` or until `deadline` passes (at least one batch), each batch put
   * in at its group's end; gives the line after the last one built.
   */
  #forwards(from: number, to: number, deadline: number): number {
    let i = from;
    while (i < to) {
      const group = Math.floor(i / GROUP);
      const end = Math.min(to, (group + 1) * GROUP, i + BATCH);
      const lines = putLines(this.#groups[group], 'beforeend', this.captions, i, end);
      lines.forEach((line, k) => this.target.add(i + k, line));
      i = end;
      if (this.around.now() >= deadline) break;
    }
    return i;
  }

  /**
   * Lines just before `end`, down to `from` or until `deadline` passes (at least one batch), each
   * batch put in at its group's start, the nearest lines first; gives the first one built.
   */
  #backwards(end: number, from: number, deadline: number): number {
    let i = end;
    while (i > from) {
      const group = Math.floor((i - 1) / GROUP);
      const start = Math.max(from, group * GROUP, i - BATCH);
      const lines = putLines(this.#groups[group], 'afterbegin', this.captions, start, i);
      for (let k = lines.length - 1; k >= 0; k--) this.target.add(start + k, lines[k]);
      i = start;
      if (this.around.now() >= deadline) break;
    }
    return i;
  }

  /**
   * The height of a line as the page lays out the first piece, which the groups not laid out yet
   * count with: it is read once the first piece has been shown.
   */
  #measure(): void {
    this.#measured = true;
    const group = this.#groups[Math.floor(this.#order.first.from / GROUP)];
    const lines = group?.childElementCount ?? 0;
    if (group && lines > 0 && group.offsetHeight > 0) this.holder.style.setProperty('--line', `${group.offsetHeight / lines}px`);
  }
}
