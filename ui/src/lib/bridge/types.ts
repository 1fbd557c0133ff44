// The records that cross the command boundary, as the native side writes them (camelCase keys).

/** How a video's captions are timed: word by word, line by line, or not at all. */
export type CaptionKind = 'wordTimed' | 'lineTimed' | 'missing';

/** One shelf entry as the `library` command lists it; `duration` is in seconds. */
export interface LibraryItem {
  id: string;
  title: string;
  channel: string | null;
  duration: number | null;
  url: string;
  video: boolean;
  captions: CaptionKind;
  bytes: number;
}

/** The record of a video's `meta.json`. */
export interface Meta {
  id: string;
  title: string;
  channel: string | null;
  duration: number | null;
  url: string;
}

/** The steps a download goes through, in the order they usually come. */
export type Stage = 'looking' | 'video' | 'audio' | 'captions' | 'merging';

/** Why a download failed. */
export type Cause = 'network' | 'unavailable' | 'other';

export interface StageEvent {
  kind: 'stage';
  stage: Stage;
}
export interface ProgressEvent {
  kind: 'progress';
  fraction: number;
}
export interface DoneEvent {
  kind: 'done';
  id: string;
}
export interface FailedEvent {
  kind: 'failed';
  cause: Cause;
  details: string;
}

/** The payload of the "download" event, tagged by `kind`. */
export type DownloadEvent = StageEvent | ProgressEvent | DoneEvent | FailedEvent;

/** One timed word; times are integer milliseconds from the start of the video. */
export interface CaptionWord {
  text: string;
  startMs: number;
  endMs: number;
}

/** One transcript line with its timed words. */
export interface CaptionLine {
  startMs: number;
  endMs: number;
  text: string;
  words: CaptionWord[];
}

/** The answer of `watch`: the video file's full path, the lines and the flagged line indexes. */
export interface WatchData {
  video: string;
  lines: CaptionLine[];
  flags: number[];
}

/** One dictionary answer. */
export interface Gloss {
  word: string;
  lemma: string;
  phonetic: string;
  translation: string;
  definition: string;
  ielts: boolean;
}

/** One word chosen for a card; `at` is the word's index within its line. */
export interface Pick {
  videoId: string;
  line: number;
  word: string;
  at?: number;
}

export interface SendFailure {
  index: number;
  word: string;
  reason: string;
}

/** The answer of `send_cards`: how many notes were made and which picks failed. */
export interface SendResult {
  sent: number;
  failed: SendFailure[];
}

export type PackState = 'ready' | 'fetching' | 'missing';
export type AnkiState = 'ready' | 'unreachable';
