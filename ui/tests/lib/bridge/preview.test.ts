// The preview's backend: the switches of the address and the flag rule it shares with the program.
import { describe, expect, test } from 'vitest';
import { flaggedLineAt, previewBackend, previewPackState } from '$lib/bridge/preview';
import type { DownloadEvent } from '$lib/bridge/types';
import { previewLibrary } from '$lib/preview/library';
import { previewLines, previewSendResult, previewSortFlags } from '$lib/preview/watch';

describe('the address switches', () => {
  test.each([
    ['?pack=fetching', 'fetching'],
    ['?pack=missing&id=x', 'missing'],
    ['?pack=other', 'ready'],
    ['', 'ready']
  ])('the pack for %j is %s', (search, state) => {
    expect(previewPackState(search)).toBe(state);
  });

  test.each([
    ['', { id: previewLibrary[0].id, startMs: 0, sort: null, picks: 0 }],
    ['?id=b&t=20.5', { id: 'b', startMs: 20500, sort: null, picks: 0 }],
    ['?t=soon', { id: previewLibrary[0].id, startMs: 0, sort: null, picks: 0 }],
    ['?state=sort', { id: previewLibrary[0].id, startMs: 0, sort: {}, picks: 3 }],
    ['?state=sent', { id: previewLibrary[0].id, startMs: 0, sort: { result: previewSendResult }, picks: 3 }],
    ['?state=noanki', { id: previewLibrary[0].id, startMs: 0, sort: { ankiUnreachable: true }, picks: 3 }]
  ])('the watch page for %j opens as %j', (search, expected) => {
    const opening = previewBackend(() => search).watchOpening(new URLSearchParams(search));
    expect({ ...opening, picks: opening.picks.length }).toEqual(expected);
  });

  test('the sort switches open on the four sample flags, a plain page on its own flags', async () => {
    const watched = await previewBackend(() => '?state=sort').watch('x');
    expect(watched.flags).toEqual(previewSortFlags);
    const plain = await previewBackend(() => '').watch('x');
    expect(plain.flags).not.toEqual(previewSortFlags);
  });

  test.each([
    ['running', [{ kind: 'stage', stage: 'video' }, { kind: 'progress', fraction: 0.42 }], true, 3, null],
    ['failed', [expect.objectContaining({ kind: 'failed', cause: 'network' })], false, 3, null],
    ['done', [{ kind: 'done', id: previewLibrary[0].id }], false, 3, null],
    ['empty', [], false, 0, null],
    ['update', [], false, 3, '0.1.1']
  ])('the shelf state %s plays its events and answers', async (state, events, downloading, listed, update) => {
    const client = previewBackend(() => `?state=${state}`);
    const seen: DownloadEvent[] = [];
    await client.onDownload((e) => seen.push(e));
    await new Promise((ok) => setTimeout(ok));
    expect(seen).toEqual(events);
    expect(await client.downloading()).toBe(downloading);
    expect((await client.library()).length).toBe(listed);
    expect(await client.updateWaiting()).toBe(update);
  });

  test('a listener stopped before its events arrive gets none', async () => {
    const seen: DownloadEvent[] = [];
    const stop = await previewBackend(() => '?state=failed').onDownload((e) => seen.push(e));
    stop();
    await new Promise((ok) => setTimeout(ok));
    expect(seen).toEqual([]);
  });
});

describe('the flag rule', () => {
  const starts = [1000, 3000, 5000];
  test.each([
    ['before the first line', 999, null],
    ['at the first line', 1000, 0],
    ['early in the second line: the first', 3999, 0],
    ['a second into the second line', 4000, 1],
    ['late in the last line', 9000, 2]
  ])('%s flags %j', (_, ms, line) => {
    expect(flaggedLineAt(starts, ms)).toBe(line);
  });

  test('the preview flags through the same rule on its sample lines', async () => {
    const at = previewLines[6].startMs + 10;
    expect(await previewBackend(() => '').flag('x', at)).toBe(5);
  });
});
