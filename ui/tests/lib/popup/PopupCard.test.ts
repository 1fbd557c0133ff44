// The card's four views, rendered to HTML: the exact two-language texts, and what each gloss field shows.
import { describe, expect, test } from 'vitest';
import { render } from 'svelte/server';
import PopupCard from '$lib/popup/PopupCard.svelte';
import type { Gloss } from '$lib/bridge/types';
import type { Result } from '$lib/popup/popup';

const gloss: Gloss = {
  word: 'reflected', lemma: 'reflect', phonetic: "ri'flektid",
  translation: 'v. 反射\nv. 思考', definition: 'threw back light', ielts: false
};

/** The card's paragraphs as text, markup and comments dropped. */
function card(result: Result, ielts = false, word = 'Reflected'): string[] {
  const { body } = render(PopupCard, { props: { word, result, ielts } });
  return [...body.matchAll(/<p[^>]*>([\s\S]*?)<\/p>/g)].map((m) =>
    m[1].replace(/<!--[\s\S]*?-->/g, '').replace(/<span[^>]*>/g, '[').replace(/<\/span>/g, ']').replace(/&#39;/g, "'")
  );
}

describe('the card', () => {
  test.each<[string, Result, string[]]>([
    ['loading', { kind: 'loading' }, ['…']],
    ['none', { kind: 'none' }, ['Reflected', 'Not in my dictionary. · 词典里没有这个词。']],
    ['a fetching pack', { kind: 'pack', state: 'fetching' }, ['Reflected', 'The dictionary is still downloading. Give it a minute!', '词典还在下载，稍等一会儿。']],
    ['a missing pack', { kind: 'pack', state: 'missing' }, ['Reflected', "The dictionary isn't here yet.", '词典还没有准备好。']],
    ['any other pack state', { kind: 'pack', state: 'odd' }, ['Reflected', "The dictionary isn't here yet.", '词典还没有准备好。']]
  ])('shows %s with its texts and no badge, even for an IELTS word', (_, result, texts) => {
    expect(card(result, true)).toEqual(texts);
  });

  test('a gloss shows its word, the badge, lemma, phonetic, both translation lines and the definition', () => {
    expect(card({ kind: 'gloss', gloss }, true)).toEqual([
      'reflected [IELTS]', "[← reflect] [/ri'flektid/]", 'v. 反射\nv. 思考', 'threw back light'
    ]);
  });

  test.each<[string, Partial<Gloss>, boolean, string[]]>([
    ['no badge without the ielts flag, whatever the gloss says', { ielts: true }, false, ['reflected ', "[← reflect] [/ri'flektid/]", 'v. 反射\nv. 思考', 'threw back light']],
    ['no lemma when it equals the word except for case', { lemma: 'REFLECTED' }, false, ['reflected ', "[/ri'flektid/]", 'v. 反射\nv. 思考', 'threw back light']],
    ['no slashes without a phonetic', { phonetic: '' }, false, ['reflected ', '[← reflect] ', 'v. 反射\nv. 思考', 'threw back light']],
    ['no definition paragraph for an empty definition', { definition: '' }, false, ['reflected ', "[← reflect] [/ri'flektid/]", 'v. 反射\nv. 思考']]
  ])('a gloss shows %s', (_, change, ielts, texts) => {
    expect(card({ kind: 'gloss', gloss: { ...gloss, ...change } }, ielts).map((t) => t.trim())).toEqual(texts.map((t) => t.trim()));
  });
});
