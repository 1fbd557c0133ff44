import { describe, expect, test } from 'vitest';
import { clockTime, coreForm, keyForm } from '$lib/words/forms';

describe('word forms', () => {
  test.each([
    ['market,', 'market', 'market'],
    ['Market', 'Market', 'market'],
    ['—', '', ''],
    ["don't", "don't", "don't"],
    ['"well-known."', 'well-known', 'well-known'],
    ['U.S.', 'U.S', 'u.s'],
    ['(3rd)', '3rd', '3rd'],
    ['«Où»', 'Où', 'où'],
    ['你好！', '你好', '你好']
  ])('%s has the core form %s and the key form %s', (text, core, key) => {
    expect(coreForm(text)).toBe(core);
    expect(keyForm(text)).toBe(key);
  });
});

describe('clockTime', () => {
  test.each([
    [0, '0:00'],
    [999, '0:00'],
    [61999, '1:01'],
    [3600000, '60:00']
  ])('writes %s ms as %s', (ms, text) => {
    expect(clockTime(ms)).toBe(text);
  });
});
