// The watch answer asked for at the click: the page opening that video takes that call once;
// anything else asks anew.
import { describe, expect, test } from 'vitest';
import type { Backend } from '$lib/bridge/backend';
import type { WatchData } from '$lib/bridge/types';
import { takeWatch, watchAhead } from '$lib/watch/watch-ahead';

/** A backend whose `watch` answers with the number of the call, and that counts its calls. */
function counting() {
  const asked: string[] = [];
  const backend = {
    watch: (id: string) => {
      asked.push(id);
      return Promise.resolve({ video: `${id}#${asked.length}`, lines: [], flags: [] } as WatchData);
    }
  } as unknown as Backend;
  return { backend, asked };
}

const answer = async (p: Promise<WatchData>) => (await p).video;

describe('a watch answer asked ahead', () => {
  test('the page opening that video takes it, and a second page asks anew', async () => {
    const { backend, asked } = counting();
    watchAhead(backend, 'a');
    expect(await answer(takeWatch(backend, 'a'))).toBe('a#1');
    expect(await answer(takeWatch(backend, 'a'))).toBe('a#2');
    expect(asked).toEqual(['a', 'a']);
  });

  test.each([
    // case, whether the page has another backend, the video it opens, its answer, then a page opening "a" again
    ['another video opens', false, 'b', 'b#2', 'a#3'],
    ['the page has another backend', true, 'a', 'a#1', 'a#2']
  ])('a page asks anew when %s, and the answer asked ahead is dropped', async (_, otherBackend, id, first, then) => {
    const mine = counting();
    const other = counting();
    watchAhead(mine.backend, 'a');
    expect(await answer(takeWatch(otherBackend ? other.backend : mine.backend, id))).toBe(first);
    expect(await answer(takeWatch(mine.backend, 'a'))).toBe(then);
  });

  test('a failed answer asked ahead reaches the page that takes it, and none nobody takes is reported', async () => {
    const failing = { watch: () => Promise.reject('video not found') } as unknown as Backend;
    watchAhead(failing, 'a');
    await expect(takeWatch(failing, 'a')).rejects.toBe('video not found');
    watchAhead(failing, 'b');
    takeWatch(failing, 'c').catch(() => {});
  });
});
