// The word pop-up's rules: where the card goes, how a word is looked up, and the one look-up cache
// of the run, shared by the transcript and the sort view.
import type { Backend } from '$lib/bridge/backend';
import type { Gloss } from '$lib/bridge/types';

/** The hovered word's rectangle in window coordinates. */
export interface WordRect {
  left: number;
  top: number;
  width: number;
  bottom: number;
}

/** The card's fixed position: `left` always, then either `top` (below the word) or `bottom` (above it). */
export type Placement = { left: number; top: number; bottom?: undefined } | { left: number; bottom: number; top?: undefined };

/** The card is 300 px wide and keeps 8 px from the window's sides; the min comes first, so 8 wins in a narrow window. */
export function placement(rect: WordRect, innerWidth: number, innerHeight: number): Placement {
  const left = Math.max(Math.min(rect.left + rect.width / 2 - 150, innerWidth - 308), 8);
  return rect.top < 210 ? { left, top: rect.bottom + 8 } : { left, bottom: innerHeight - rect.top + 8 };
}

/** What the card shows for one word. */
export type Result =
  | { kind: 'loading' }
  | { kind: 'gloss'; gloss: Gloss }
  | { kind: 'none' }
  | { kind: 'pack'; state: string };

/** Where answers come from: the backend's `pack_state` and `lookup`. */
export interface GlossSource {
  packState(): Promise<string>;
  lookup(key: string): Promise<Gloss | null>;
}

/** A final apostrophe suffix: "'s", "’ll" and the like at the end of a word. */
const SUFFIX = /['’]\w+$/;

/** The lemma line shows only a lemma that differs from the headword beyond case. */
export function shownLemma(gloss: Gloss): string | null {
  return gloss.lemma && gloss.lemma.toLowerCase() !== gloss.word.toLowerCase() ? gloss.lemma : null;
}

/** Looks words up once per run: answers (a gloss or null) are kept by lower-cased word; pack answers are not. */
export class WordLookup {
  readonly cache = new Map<string, Gloss | null>();
  constructor(private readonly source: GlossSource) {}

  /** The cached result of a word, or undefined when it must be asked. */
  cached(word: string): Result | undefined {
    const key = word.toLowerCase();
    if (!this.cache.has(key)) return undefined;
    const gloss = this.cache.get(key) ?? null;
    return gloss ? { kind: 'gloss', gloss } : { kind: 'none' };
  }

  /** The result of a word; a failed pack question counts as "missing", a failed look-up as not found. */
  async resolve(word: string): Promise<Result> {
    const known = this.cached(word);
    if (known) return known;
    const key = word.toLowerCase();
    const state = await this.source.packState().catch(() => 'missing');
    if (state !== 'ready') return { kind: 'pack', state };
    const ask = (k: string) => this.source.lookup(k).catch(() => null);
    let gloss = await ask(key);
    if (gloss === null && key.includes("'")) {
      // A contraction or possessive the dictionary lacks may still be there without its suffix.
      const bare = key.replace(SUFFIX, '');
      if (bare !== key && bare !== '') gloss = await ask(bare);
    }
    this.cache.set(key, gloss ?? null);
    return gloss ? { kind: 'gloss', gloss } : { kind: 'none' };
  }
}

/**
 * Follows the word on show: each change starts at loading, and only the newest word's look-up may
 * set the result; an older one still fills the cache when it ends.
 */
export class PopupFollower {
  private shown = 0;
  constructor(
    private readonly lookup: WordLookup,
    private readonly onResult: (result: Result) => void
  ) {}

  /** Shows a word, or closes with null. */
  show(word: string | null): void {
    const turn = ++this.shown;
    this.onResult({ kind: 'loading' });
    if (word === null || word === '') return;
    const known = this.lookup.cached(word);
    if (known) {
      this.onResult(known);
      return;
    }
    void this.lookup.resolve(word).then((result) => {
      if (turn === this.shown) this.onResult(result);
    });
  }
}

const lookups = new WeakMap<Backend, WordLookup>();

/** The one look-up of the run for a backend, made on first use. */
export function wordLookup(backend: Backend): WordLookup {
  let found = lookups.get(backend);
  if (!found) {
    found = new WordLookup(backend);
    lookups.set(backend, found);
  }
  return found;
}
