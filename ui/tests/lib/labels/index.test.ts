import { describe, expect, test } from 'vitest';
import { captionLabel, formatDuration, percentOf, spriteUrl, stageLabels } from '$lib/labels';

describe('formatDuration', () => {
  test.each([
    [null, '0:00'],
    [0, '0:00'],
    [59.4, '0:59'],
    [59.6, '1:00'],
    [61, '1:01'],
    [119.7, '2:00'],
    [1441, '24:01'],
    [3600, '60:00']
  ])('writes %s seconds as %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  test('rounds a half second up', () => {
    expect(formatDuration(0.5)).toBe('0:01');
    expect(formatDuration(59.5)).toBe('1:00');
  });
});

describe('spriteUrl', () => {
  test('starts with the orange companion and repeats every six', () => {
    expect(spriteUrl(0)).toBe('/skin/sprites/orange.png');
    expect(spriteUrl(6)).toBe('/skin/sprites/orange.png');
    expect([1, 2, 3, 4, 5, 7].map(spriteUrl)).toEqual([
      '/skin/sprites/blue.png',
      '/skin/sprites/black.png',
      '/skin/sprites/purple.png',
      '/skin/sprites/white.png',
      '/skin/sprites/tan.png',
      '/skin/sprites/blue.png'
    ]);
  });
});

describe('captionLabel', () => {
  test.each([
    ['wordTimed', true, 'word-timed captions · 逐词字幕'],
    ['lineTimed', false, 'line captions only · 仅整句字幕'],
    ['missing', false, 'no English captions · 无英文字幕'],
    ['somethingNew', false, 'no English captions · 无英文字幕']
  ])('names %s captions', (captions, ready, label) => {
    expect(captionLabel({ captions } as never)).toEqual({ ready, label });
  });
});

describe('percentOf', () => {
  test.each([
    [0, 0],
    [0.42, 42],
    [0.425, 43],
    [0.005, 1],
    [0.994, 99],
    [0.995, 100],
    [1, 100]
  ])('shows fraction %s as %s %%', (fraction, percent) => {
    expect(percentOf(fraction)).toBe(percent);
  });
});

test('every stage has an English and a Chinese label', () => {
  expect(Object.keys(stageLabels)).toEqual(['looking', 'video', 'audio', 'captions', 'merging']);
  expect(stageLabels.looking).toEqual({ en: 'Finding the video', zh: '正在查找视频' });
});
