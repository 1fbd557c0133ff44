// The shelf samples the preview backend answers from.
import type { FailedEvent, LibraryItem } from '$lib/bridge/types';

/** Three shelf entries: two with word-timed captions, one with line captions only. */
export const previewLibrary: LibraryItem[] = [
  {
    id: 'Qm7cT2wLp4s',
    title: 'How cats really spend the night: a backyard camera diary',
    channel: 'Whisker Field Notes',
    duration: 1441,
    url: '',
    video: true,
    captions: 'wordTimed',
    bytes: 200_412_377
  },
  {
    id: 'b',
    title: 'Ordering coffee in London without panicking',
    channel: 'Everyday English Corner',
    duration: 1102,
    url: '',
    video: true,
    captions: 'wordTimed',
    bytes: 121_093_640
  },
  {
    id: 'c',
    title: 'A slow walk through the harbour market',
    channel: 'Quiet Places',
    duration: 845,
    url: '',
    video: true,
    captions: 'lineTimed',
    bytes: 98_240_112
  }
];

/** A network failure with the details text the download command writes. */
export const previewFailure: FailedEvent = {
  kind: 'failed',
  cause: 'network',
  details:
    'Parlova 0.1.0 · yt-dlp 2024.08.06\n' +
    'link: https://www.youtube.com/watch?v=Qm7cT2wLp4s\n' +
    '\n' +
    'ERROR: [youtube] Qm7cT2wLp4s: Unable to download video data: HTTP Error 403: Forbidden'
};

/** The version the shelf's "update" switch offers. */
export const previewUpdate = '0.1.1';
