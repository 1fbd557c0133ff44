// The one way pages reach the native side: a backend, chosen once when the UI starts and handed down
// by Svelte context. Inside the program's window it is the command client over the host bridge; in a
// plain browser it is the preview, which answers from sample data.
import { createContext } from 'svelte';
import type {
  AnkiState,
  DownloadEvent,
  Gloss,
  LibraryItem,
  PackState,
  Pick,
  SendResult,
  WatchData
} from './types';

/** Stops a listener: the handler is dropped at once, and the backend is asked to forget it. */
export type Stop = () => void;

/** How a sort view opened at once starts: with a send result on show, or with Anki unreachable. */
export interface SortStart {
  result?: SendResult;
  ankiUnreachable?: boolean;
}

/** What a watch page opens with besides the video's own data. */
export interface WatchOpening {
  /** The video to show; the address's `id`. */
  id: string;
  /** Where playback starts. */
  startMs: number;
  /** The sort view to open at once instead of playing, or null to open plain and play. */
  sort: SortStart | null;
  /** Picks to make on arrival, by line and word index. */
  picks: { line: number; at: number }[];
}

/**
 * Every command the pages call, under its own name, with the answers the native side gives. A
 * rejection carries the command's error text.
 */
export interface Backend {
  /**
   * What the watch page plays: the video file through the web view's player, or a clock that runs
   * over the transcript where there is no video to play.
   */
  readonly media: 'file' | 'clock';
  /** The watch page's opening for the address's query. */
  watchOpening(query: URLSearchParams): WatchOpening;

  download(url: string): Promise<null>;
  downloading(): Promise<boolean>;
  showLogs(): Promise<null>;
  library(): Promise<LibraryItem[]>;
  showFolder(id?: string | null): Promise<null>;
  updateWaiting(): Promise<string | null>;
  installUpdate(): Promise<null>;
  watch(id: string): Promise<WatchData>;
  /** Flags the line spoken at `ms`; resolves to its index, or null before the first line. */
  flag(id: string, ms: number): Promise<number | null>;
  flagLine(id: string, line: number): Promise<null>;
  unflag(id: string, line: number): Promise<null>;
  packState(): Promise<PackState>;
  lookup(word: string): Promise<Gloss | null>;
  ieltsOf(words: string[]): Promise<string[]>;
  ankiState(): Promise<AnkiState>;
  sendCards(picks: Pick[]): Promise<SendResult>;

  /** Follows the "download" event; resolves to the stop function once registered. */
  onDownload(handler: (event: DownloadEvent) => void): Promise<Stop>;
  /** Follows the "update" event, whose payload is the offered version. */
  onUpdate(handler: (version: string) => void): Promise<Stop>;
  /** The address the web view loads a local file (the video) from. */
  assetUrl(path: string): string;
}

/** The text of a rejected call, as the pages show it. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) return String(reason.message);
  return String(reason);
}

const [getBackend, setBackend] = createContext<Backend>();

/** The backend the root layout handed down; components call it while they are being set up. */
export const backend = getBackend;

/** Hands `chosen` down to every page and piece below the calling component. */
export const provideBackend = setBackend;
