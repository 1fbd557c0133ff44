import { describe, expect, test } from 'vitest';
import { parsePicks, picksKey, serializePicks } from '$lib/storage';

describe('reading stored picks', () => {
  test('keeps entries with a numeric at, in stored order, and drops the others', () => {
    const text = JSON.stringify({
      '12|market': { line: 12, word: 'Market', at: 3 },
      '2|go': { line: 2, word: 'go' },
      '3|the': { line: 3, word: 'the', at: '1' },
      '1|river': { line: 1, word: 'river', at: 0 }
    });
    expect([...parsePicks(text)]).toEqual([
      ['12|market', { line: 12, word: 'Market', at: 3 }],
      ['1|river', { line: 1, word: 'river', at: 0 }]
    ]);
  });

  test.each([null, '', '{not json', '[1,2]', '"text"', 'null'])('reads %j as no picks', (text) => {
    expect(parsePicks(text).size).toBe(0);
  });

  test('writes the map back as one object in map order with line, word, at', () => {
    const picks = parsePicks(JSON.stringify({ '5|b': { at: 1, word: 'B', line: 5 }, '4|a': { line: 4, word: 'a', at: 0 } }));
    expect(serializePicks(picks)).toBe('{"5|b":{"line":5,"word":"B","at":1},"4|a":{"line":4,"word":"a","at":0}}');
  });

  test('names the storage key after the video id', () => {
    expect(picksKey('abcdefghijk')).toBe('parlova.picks.abcdefghijk');
  });
});
