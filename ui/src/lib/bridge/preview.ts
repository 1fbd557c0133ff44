// The preview's backend: what the pages get in a plain browser, where there is no program. It answers
// every command from the samples in lib/preview and changes nothing that outlives the page. The
// address's switches pick the state it shows: on the shelf `state` = running, failed, empty, done or
// update; on the watch page `t` (the start in seconds), `state` = sort, sent or noanki (the sort view
// opened at once), and `pack` = fetching or missing (the dictionary's state).
import type { Backend, SortStart, Stop } from './backend';
import type { DownloadEvent } from './types';
import { previewFailure, previewLibrary, previewUpdate } from '$lib/preview/library';
import {
  previewFlags,
  previewGlossMap,
  previewIelts,
  previewLines,
  previewSendResult,
  previewSortFlags,
  previewSortPicks
} from '$lib/preview/watch';

/** The pack state of the `pack` switch: "fetching" or "missing" when it says so, else "ready". */
export function previewPackState(search: string): 'ready' | 'fetching' | 'missing' {
  const pack = new URLSearchParams(search).get('pack');
  return pack === 'fetching' || pack === 'missing' ? pack : 'ready';
}

/** The sort view the watch page's `state` switch opens at once, or null. */
export function sortSwitch(search: string): SortStart | null {
  switch (new URLSearchParams(search).get('state')) {
    case 'sort':
      return {};
    case 'sent':
      return { result: previewSendResult };
    case 'noanki':
      return { ankiUnreachable: true };
    default:
      return null;
  }
}

/** The download events the shelf's `state` switch plays to a new listener. */
function downloadEvents(search: string): DownloadEvent[] {
  switch (new URLSearchParams(search).get('state')) {
    case 'running':
      return [
        { kind: 'stage', stage: 'video' },
        { kind: 'progress', fraction: 0.42 }
      ];
    case 'failed':
      return [structuredClone(previewFailure)];
    case 'done':
      return [{ kind: 'done', id: previewLibrary[0].id }];
    default:
      return [];
  }
}

/**
 * The line a flag at `ms` lands on, as the program decides it: the line spoken then, or the one
 * before when the current line began less than a second ago; null before the first line.
 */
export function flaggedLineAt(starts: readonly number[], ms: number): number | null {
  let i = -1;
  while (i + 1 < starts.length && starts[i + 1] <= ms) i++;
  if (i < 0) return null;
  return i > 0 && ms - starts[i] < 1000 ? i - 1 : i;
}

const resolved = <T>(value: T) => Promise.resolve(value);
const unlistened: Stop = () => {};

/** The preview backend; `search` gives the address's query at the moment of each call. */
export function previewBackend(search: () => string = () => location.search): Backend {
  const shelfState = () => new URLSearchParams(search()).get('state');
  return {
    media: 'clock',
    watchOpening(query) {
      const sort = sortSwitch(`?${query}`);
      return {
        id: query.get('id') ?? previewLibrary[0].id,
        startMs: (Number(query.get('t')) || 0) * 1000,
        sort,
        picks: sort ? previewSortPicks : []
      };
    },

    download: () => resolved(null),
    downloading: () => resolved(shelfState() === 'running'),
    showLogs: () => resolved(null),
    library: () => resolved(shelfState() === 'empty' ? [] : structuredClone(previewLibrary)),
    showFolder: () => resolved(null),
    updateWaiting: () => resolved(shelfState() === 'update' ? previewUpdate : null),
    installUpdate: () => Promise.reject('there is no program to update in the preview'),
    watch: () =>
      resolved({
        lines: previewLines,
        flags: [...(sortSwitch(search()) ? previewSortFlags : previewFlags)],
        video: ''
      }),
    flag: (_id, ms) =>
      resolved(
        flaggedLineAt(
          previewLines.map((l) => l.startMs),
          ms
        )
      ),
    flagLine: () => resolved(null),
    unflag: () => resolved(null),
    packState: () => resolved(previewPackState(search())),
    lookup: (word) => resolved(previewGlossMap.get(word) ?? null),
    ieltsOf: (words) => {
      const asked = new Set(words);
      return resolved(previewIelts.filter((w) => asked.has(w)));
    },
    ankiState: () => resolved('ready'),
    sendCards: (picks) => resolved({ sent: picks.length, failed: [] }),

    onDownload(handler) {
      const events = downloadEvents(search());
      let live = true;
      // Played after the registration has answered, as the program's events would come.
      setTimeout(() => {
        for (const event of events) if (live) handler(event);
      });
      return resolved(() => {
        live = false;
      });
    },
    onUpdate: () => resolved(unlistened),
    assetUrl: (path) => path
  };
}
