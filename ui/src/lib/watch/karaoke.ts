// The pure rules of the watch page: which line and word are current, the quote of a flagged line,
// the seek bounds, and what the key handler does with a key. The page applies them every frame.
import type { CaptionLine } from '$lib/bridge/types';

/**
 * The last line whose start is at or before `ms`, or -1 when none has started. A binary search, so
 * it stays cheap every frame on long transcripts; of several lines with one start, the last wins.
 */
export function currentLine(lines: readonly CaptionLine[], ms: number): number {
  let low = 0;
  let high = lines.length - 1;
  let result = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (lines[mid].startMs <= ms) {
      result = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  return result;
}

/**
 * The current word within one line: the number of words once the line has ended (all spoken, none
 * lit), else the last word started by `ms`, or -1 when the first word starts later. Scans one line only.
 */
export function currentWord(line: CaptionLine, ms: number): number {
  if (ms >= line.endMs) return line.words.length;
  let j = -1;
  while (j + 1 < line.words.length && line.words[j + 1].startMs <= ms) j++;
  return j;
}

/** A line's text as quoted in a bubble: whole up to 46 UTF-16 units, else its first 44 and "…". */
export function quoteOf(text: string): string {
  return text.length > 46 ? `${text.slice(0, 44)}…` : text;
}

/** The time a seek goes to: never before the start. */
export const seekTarget = (ms: number) => Math.max(0, ms);

/** What a key press asks of the page. */
export type KeyAction = 'flag' | 'toggle' | 'back' | 'forward' | 'pick' | 'closeSort';

/** The parts of a key event the handler reads. */
export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  /** Tag name of the event's target, upper case as the DOM gives it. */
  targetTag?: string;
}

/** The page's state as the key handler sees it. */
export interface KeyState {
  /** Loading, or the error screen shows: no key is handled. */
  inactive: boolean;
  sortOpen: boolean;
  paused: boolean;
}

const FORM_FIELDS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

/**
 * The action of a key, or null when the page leaves the key to the web view. With modifiers or in
 * form fields nothing is handled; with the sort view open only Escape is, and S only while paused.
 */
export function keyAction(event: KeyInput, state: KeyState): KeyAction | 'ignore' | null {
  if (state.inactive) return null;
  if (event.targetTag && FORM_FIELDS.has(event.targetTag.toUpperCase())) return null;
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (state.sortOpen) return key === 'escape' ? 'closeSort' : 'ignore';
  switch (key) {
    case 'f':
      return 'flag';
    case ' ':
      return 'toggle';
    case 'arrowleft':
      return 'back';
    case 'arrowright':
      return 'forward';
    case 's':
      return state.paused ? 'pick' : null;
    default:
      return null;
  }
}

/**
 * The key forms of a transcript for one IELTS question: in transcript order, empty ones and
 * repeats dropped, each form at its first place.
 */
export function distinctKeyForms(lines: readonly CaptionLine[], keyForm: (text: string) => string): string[] {
  const seen = new Set<string>();
  for (const line of lines)
    for (const word of line.words) {
      const form = keyForm(word.text);
      if (form) seen.add(form);
    }
  return [...seen];
}

/**
 * The same list as `distinctKeyForms`, gathered a piece at a time: after about `pieceMs` of work it
 * waits for `pause` before going on, so a long transcript never holds the page for long.
 */
export async function distinctKeyFormsInPieces(
  lines: readonly CaptionLine[],
  keyForm: (text: string) => string,
  pause: () => Promise<void>,
  now: () => number = () => performance.now(),
  pieceMs = 8
): Promise<string[]> {
  const seen = new Set<string>();
  let until = now() + pieceMs;
  for (let i = 0; i < lines.length; i++) {
    for (const word of lines[i].words) {
      const form = keyForm(word.text);
      if (form) seen.add(form);
    }
    if (i + 1 < lines.length && now() >= until) {
      await pause();
      until = now() + pieceMs;
    }
  }
  return [...seen];
}

/** The scroll position that puts a line's top edge at 34% of the transcript's visible height. */
export const scrollTargetFor = (lineTop: number, visibleHeight: number) => Math.max(0, lineTop - 0.34 * visibleHeight);

/** The hovered word handed to the word pop-up: where it is, its core form and its rectangle. */
export interface HoveredWord {
  line: number;
  at: number;
  word: string;
  rect: { left: number; top: number; width: number; bottom: number };
}
