import { describe, expect, test } from 'vitest';
import { previewFailure, previewLibrary } from '$lib/preview/library';
import { previewGlossary, previewIelts, previewLines, previewSendResult } from '$lib/preview/watch';
import { keyForm } from '$lib/words/forms';

describe('the shelf samples', () => {
  test('list three playable videos: an 11-character id, then "b" and "c"', () => {
    expect(previewLibrary.map((e) => [e.id.length, e.captions, e.duration, e.video, e.url])).toEqual([
      [11, 'wordTimed', 1441, true, ''],
      [1, 'wordTimed', 1102, true, ''],
      [1, 'lineTimed', 845, true, '']
    ]);
    expect(previewLibrary.map((e) => Math.round(e.bytes / 1e6))).toEqual([200, 121, 98]);
  });

  test('fail on the network with the details the download command writes', () => {
    expect(previewFailure.cause).toBe('network');
    const [first, link, empty, error] = previewFailure.details.split('\n');
    expect(first).toMatch(/^Parlova 0\.1\.0 · yt-dlp \S+$/);
    expect(link).toBe(`link: https://www.youtube.com/watch?v=${previewLibrary[0].id}`);
    expect(empty).toBe('');
    expect(error).toMatch(/^ERROR: .*403/);
  });
});

describe('the watch samples', () => {
  const words = previewLines.flatMap((l) => l.words);

  test('hold 40 word-timed lines of 239 words from 160 ms to 76,320 ms, in order', () => {
    expect(previewLines.length).toBe(40);
    expect(words.length).toBe(239);
    expect(previewLines[0].startMs).toBe(160);
    expect(previewLines[39].endMs).toBe(76320);
    for (let i = 1; i < words.length; i++) expect(words[i].startMs).toBeGreaterThanOrEqual(words[i - 1].endMs);
    for (const line of previewLines) {
      expect(line.words.map((w) => w.text).join(' ')).toBe(line.text);
      expect([line.startMs, line.endMs]).toEqual([line.words[0].startMs, line.words.at(-1)!.endMs]);
    }
    expect(previewLines[2].words.length).toBeGreaterThanOrEqual(3);
    expect(previewLines[9].words.length).toBeGreaterThanOrEqual(2);
  });

  test('gloss ten words of the transcript, four of them IELTS words, and name seven IELTS words', () => {
    const keys = new Set(words.map((w) => keyForm(w.text)));
    expect(previewGlossary.length).toBe(10);
    expect(previewGlossary.filter((g) => g.ielts).length).toBe(4);
    expect(previewGlossary.filter((g) => !keys.has(g.word))).toEqual([]);
    expect(previewIelts.length).toBe(7);
    expect(previewIelts.filter((w) => !keys.has(w))).toEqual([]);
  });

  test('preset a send of three notes with one duplicate failure on a transcript word', () => {
    expect(previewSendResult.sent).toBe(3);
    expect(previewSendResult.failed).toEqual([
      { index: 0, word: expect.any(String), reason: 'stub: the note could not be added (duplicate)' }
    ]);
    expect(words.some((w) => keyForm(w.text) === previewSendResult.failed[0].word)).toBe(true);
  });
});
