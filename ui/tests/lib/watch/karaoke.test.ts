import { describe, expect, test } from 'vitest';
import type { CaptionLine } from '$lib/bridge/types';
import { currentLine, currentWord, distinctKeyForms, distinctKeyFormsInPieces, keyAction, quoteOf, seekTarget, type KeyInput } from '$lib/watch/karaoke';
import { keyForm } from '$lib/words/forms';

const line = (startMs: number, endMs: number, words: [string, number][]): CaptionLine => ({
  startMs,
  endMs,
  text: words.map(([w]) => w).join(' '),
  words: words.map(([text, start], j) => ({ text, startMs: start, endMs: words[j + 1]?.[1] ?? endMs }))
});

// Two lines with a gap between 2000 and 3000, then two lines sharing one start.
const lines = [
  line(1000, 2000, [['Hello', 1000], ['there,', 1400]]),
  line(3000, 4000, [['big', 3200], ['—', 3500], ['world', 3600]]),
  line(5000, 6000, [['first', 5000]]),
  line(5000, 6500, [['second', 5000]])
];

describe('the current line and word', () => {
  test.each([
    ['before the first line', 999, -1, null],
    ['at the first line start', 1000, 0, 0],
    ['at a word start', 1400, 0, 1],
    ['at a line end', 2000, 0, 2],
    ['in a gap between lines', 2500, 0, 2],
    ['in a line before its first word', 3100, 1, -1],
    ['inside a later word', 3700, 1, 2],
    ['with equal starts, the last line', 5000, 3, 0],
    ['long after the end', 99999, 3, 1]
  ])('%s (%d ms) is line %d, word %s', (_, ms, lineIndex, word) => {
    expect(currentLine(lines, ms)).toBe(lineIndex);
    if (word !== null) expect(currentWord(lines[lineIndex], ms)).toBe(word);
  });

  test('an empty transcript has no current line', () => {
    expect(currentLine([], 5000)).toBe(-1);
  });

  test('a 2,000-line transcript agrees with a linear scan', () => {
    const many = Array.from({ length: 2000 }, (_, i) => line(i * 3000, i * 3000 + 2500, [['w', i * 3000]]));
    for (const ms of [0, 1, 2999, 3000, 2_999_999, 5_999_999, 10_000_000]) {
      let expected = -1;
      many.forEach((l, i) => l.startMs <= ms && (expected = i));
      expect(currentLine(many, ms)).toBe(expected);
    }
  });
});

describe('the quote of a line', () => {
  test.each([
    [46, 46, false],
    [47, 45, true]
  ])('a text of %d characters is quoted as %d', (length, quoted, cut) => {
    const quote = quoteOf('a'.repeat(length));
    expect(quote.length).toBe(quoted);
    expect(quote.endsWith('…')).toBe(cut);
  });

  test('counts UTF-16 units, so an emoji counts twice', () => {
    expect(quoteOf('😀'.repeat(23))).toBe('😀'.repeat(23));
    expect(quoteOf('😀'.repeat(24))).toBe(`${'😀'.repeat(22)}…`);
  });
});

describe('the keys', () => {
  const key = (k: string, extra: Partial<KeyInput> = {}): KeyInput => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...extra });
  const paused = { inactive: false, sortOpen: false, paused: true };
  const playing = { ...paused, paused: false };

  test.each([
    ['F', paused, 'flag'],
    [' ', playing, 'toggle'],
    ['ArrowLeft', playing, 'back'],
    ['ArrowRight', paused, 'forward'],
    ['s', paused, 'pick'],
    ['S', playing, null],
    ['Escape', { ...paused, sortOpen: true }, 'closeSort'],
    ['f', { ...paused, sortOpen: true }, 'ignore'],
    [' ', { ...paused, sortOpen: true }, 'ignore'],
    ['f', { ...paused, inactive: true }, null],
    ['x', paused, null]
  ] as const)('%j with %o does %s', (k, state, action) => {
    expect(keyAction(key(k), state)).toBe(action);
  });

  test.each([{ ctrlKey: true }, { metaKey: true }, { altKey: true }, { targetTag: 'INPUT' }, { targetTag: 'textarea' }])(
    'leaves F to the web view with %o',
    (extra) => expect(keyAction(key('f', extra), paused)).toBeNull()
  );

  test('a seek never goes before the start', () => {
    expect(seekTarget(3200 - 5000)).toBe(0);
    expect(seekTarget(9000 - 5000)).toBe(4000);
  });
});

describe('word forms of the transcript', () => {
  test('asks for each non-empty key form once, in transcript order', () => {
    expect(distinctKeyForms([...lines, line(7000, 8000, [['Hello!', 7000], ['-', 7500]])], keyForm)).toEqual([
      'hello', 'there', 'big', 'world', 'first', 'second'
    ]);
  });

  test('gathered a piece at a time, the list is the same, with a pause after each piece', async () => {
    const long = [...lines, line(7000, 8000, [['Hello!', 7000], ['-', 7500]]), line(9000, 9500, [['world', 9000], ['Last', 9200]])];
    let clock = 0;
    let pauses = 0;
    // The clock moves 5 ms at every read, so a piece of 8 ms holds two lines: six lines, two pauses.
    const forms = await distinctKeyFormsInPieces(long, keyForm, async () => void pauses++, () => (clock += 5), 8);
    expect(forms).toEqual([...distinctKeyForms(long, keyForm)]);
    expect(forms.at(-1)).toBe('last');
    expect(pauses).toBe(2);
  });

  test('a trailing comma goes and a dash alone is empty', () => {
    expect(keyForm('There,')).toBe('there');
    expect(keyForm('—')).toBe('');
  });
});
