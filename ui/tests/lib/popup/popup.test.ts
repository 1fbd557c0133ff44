// The pop-up's placement and its look-up rules, against a stand-in source that records every call.
import { describe, expect, test } from 'vitest';
import type { Gloss } from '$lib/bridge/types';
import { PopupFollower, WordLookup, placement, shownLemma, type GlossSource, type Result } from '$lib/popup/popup';

const gloss = (word: string, more: Partial<Gloss> = {}): Gloss => ({
  word, lemma: word, phonetic: '', translation: 'n. 词', definition: '', ielts: false, ...more
});

/** A source answering from a table; `hold` keeps a word's answer until `release` is called. */
function source(table: Record<string, Gloss | 'fail'>, pack: string | 'fail' = 'ready') {
  const calls: string[] = [];
  const held = new Map<string, () => void>();
  const hold = new Set<string>();
  const src: GlossSource = {
    packState: () => {
      calls.push('pack_state');
      return pack === 'fail' ? Promise.reject('no host') : Promise.resolve(pack);
    },
    lookup: (key) => {
      calls.push(`lookup ${key}`);
      const answer = table[key];
      const settle = () => (answer === 'fail' ? Promise.reject('boom') : Promise.resolve(answer ?? null));
      if (!hold.has(key)) return settle();
      return new Promise<void>((ok) => held.set(key, ok)).then(settle);
    }
  };
  return { src, calls, hold, release: (key: string) => held.get(key)?.() };
}

const tick = () => new Promise((ok) => setTimeout(ok, 0));

describe('placement', () => {
  const at = (left: number, top: number, width = 40) => ({ left, top, width, bottom: top + 20 });

  test.each([
    ['is centred on the word', at(400, 300), 1000, 270],
    ['keeps 8 px from the left edge', at(10, 300), 1000, 8],
    ['keeps its right edge 8 px inside the window', at(950, 300), 1000, 692],
    ['sits at 8 px in a window narrower than 316 px', at(100, 300), 315, 8],
    ['sits at 8 px in a window of exactly 316 px', at(280, 300), 316, 8]
  ])('the card %s', (_, rect, width, left) => {
    expect(placement(rect, width, 700).left).toBe(left);
  });

  test('a word whose top is at 209 px gets the card below it, at 210 px above it', () => {
    expect(placement(at(400, 209), 1000, 700)).toEqual({ left: 270, top: 237 });
    expect(placement(at(400, 210), 1000, 700)).toEqual({ left: 270, bottom: 498 });
  });
});

describe('the look-up of uncached words', () => {
  test('asks the pack once and looks the lower-cased word up once', async () => {
    const s = source({ market: gloss('market') });
    expect(await new WordLookup(s.src).resolve('Market')).toEqual({ kind: 'gloss', gloss: gloss('market') });
    expect(s.calls).toEqual(['pack_state', 'lookup market']);
  });

  test.each([
    ['an ASCII apostrophe with a suffix is tried again without it', "cat's", ['lookup cat\'s', 'lookup cat'], 'gloss'],
    ['a word found at once gets no second call', "o'clock", ["lookup o'clock"], 'gloss'],
    ['a word whose only apostrophe is U+2019 gets no second call', 'cat’s', ['lookup cat’s'], 'none'],
    ['a word without any apostrophe gets no second call', 'cats', ['lookup cats'], 'none'],
    ['the suffix ends at the last ASCII or curly apostrophe', "rock'n’roll", ["lookup rock'n’roll", "lookup rock'n"], 'none']
  ])('%s', async (_, word, lookups, kind) => {
    const s = source({ cat: gloss('cat'), "o'clock": gloss("o'clock") });
    const lookup = new WordLookup(s.src);
    const result = await lookup.resolve(word);
    expect(result.kind).toBe(kind);
    expect(s.calls).toEqual(['pack_state', ...lookups]);
  });

  test('the gloss found without the suffix is cached under the full word', async () => {
    const s = source({ cat: gloss('cat') });
    const lookup = new WordLookup(s.src);
    await lookup.resolve("Cat's");
    expect(lookup.cache.get("cat's")).toEqual(gloss('cat'));
    expect(lookup.cache.has('cat')).toBe(false);
  });

  test.each([
    ['fetching', 'fetching', 'fetching'],
    ['missing', 'missing', 'missing'],
    ['an unknown state', 'broken', 'broken'],
    ['a failed question, as missing', 'fail', 'missing']
  ])('a pack that is %s is shown, nothing is looked up and nothing cached', async (_, pack, state) => {
    const s = source({ cat: gloss('cat') }, pack);
    const lookup = new WordLookup(s.src);
    expect(await lookup.resolve('cat')).toEqual({ kind: 'pack', state });
    expect(s.calls).toEqual(['pack_state']);
    expect(lookup.cache.size).toBe(0);
  });
});

describe('the cache', () => {
  test('a word not found is stored as null and answered as none without a call', async () => {
    const s = source({});
    const lookup = new WordLookup(s.src);
    await lookup.resolve('zzz');
    expect(lookup.cache.get('zzz')).toBeNull();
    s.calls.length = 0;
    expect(await lookup.resolve('ZZZ')).toEqual({ kind: 'none' });
    expect(lookup.cached('Zzz')).toEqual({ kind: 'none' });
    expect(s.calls).toEqual([]);
  });

  test('a failed look-up is stored as null', async () => {
    const s = source({ cat: 'fail' });
    const lookup = new WordLookup(s.src);
    expect(await lookup.resolve('cat')).toEqual({ kind: 'none' });
    expect(lookup.cache.get('cat')).toBeNull();
  });

  test('a word asked while the pack was fetching is looked up once the pack is ready', async () => {
    const table = { cat: gloss('cat') };
    let pack = 'fetching';
    const calls: string[] = [];
    const lookup = new WordLookup({
      packState: async () => (calls.push('pack_state'), pack),
      lookup: async (key) => (calls.push(`lookup ${key}`), table[key as 'cat'] ?? null)
    });
    expect(await lookup.resolve('cat')).toEqual({ kind: 'pack', state: 'fetching' });
    pack = 'ready';
    expect(await lookup.resolve('cat')).toEqual({ kind: 'gloss', gloss: table.cat });
    expect(calls).toEqual(['pack_state', 'pack_state', 'lookup cat']);
  });
});

describe('following the word on show', () => {
  test('a stale answer is stored but not shown; only the newest word sets the result', async () => {
    const s = source({ cat: gloss('cat'), dog: gloss('dog') });
    s.hold.add('cat');
    const lookup = new WordLookup(s.src);
    const shown: Result[] = [];
    const follower = new PopupFollower(lookup, (r) => shown.push(r));
    follower.show('cat');
    await tick();
    follower.show('dog');
    await tick();
    s.release('cat');
    await tick();
    expect(shown).toEqual([{ kind: 'loading' }, { kind: 'loading' }, { kind: 'gloss', gloss: gloss('dog') }]);
    expect(lookup.cache.get('cat')).toEqual(gloss('cat'));
  });

  test('an answer that ends after the pop-up closed is not shown', async () => {
    const s = source({ cat: gloss('cat') });
    s.hold.add('cat');
    const shown: Result[] = [];
    const follower = new PopupFollower(new WordLookup(s.src), (r) => shown.push(r));
    follower.show('cat');
    await tick();
    follower.show(null);
    s.release('cat');
    await tick();
    expect(shown).toEqual([{ kind: 'loading' }, { kind: 'loading' }]);
  });

  test('a cached word goes from loading to its result at once, without a call', async () => {
    const s = source({ cat: gloss('cat') });
    const lookup = new WordLookup(s.src);
    await lookup.resolve('cat');
    s.calls.length = 0;
    const shown: Result[] = [];
    new PopupFollower(lookup, (r) => shown.push(r)).show('Cat');
    expect(shown).toEqual([{ kind: 'loading' }, { kind: 'gloss', gloss: gloss('cat') }]);
    expect(s.calls).toEqual([]);
  });
});

describe('small rules', () => {
  test.each([
    [gloss('reflected', { lemma: 'reflect' }), 'reflect'],
    [gloss('Paris', { lemma: 'paris' }), null],
    [gloss('cat', { lemma: undefined as unknown as string }), null],
    [gloss('cat', { lemma: '' }), null]
  ])('the lemma of %j shows as %j', (g, lemma) => {
    expect(shownLemma(g)).toBe(lemma);
  });
});
