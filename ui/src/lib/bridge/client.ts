// The command client: the one module through which pages reach the native side. Each function
// sends exactly the argument object its command reads and resolves with the command's answer; a
// rejection carries the command's error text.
import { hostBridge } from './host';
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

export { inHost } from './host';

/** The text of a rejected call, as the pages show it. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) return String(reason.message);
  return String(reason);
}

const NO_HOST = 'the host bridge is missing';

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_HOST);
  try {
    return bridge.invoke(command, args).then(
      (answer) => answer as T,
      (reason) => Promise.reject(errorText(reason))
    );
  } catch (reason) {
    return Promise.reject(errorText(reason));
  }
}

/** Rounds to the nearest whole number, a half up (also for negative halves). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

export const download = (url: string) => call<null>('download', { url });
export const downloading = () => call<boolean>('downloading');
export const showLogs = () => call<null>('show_logs');
export const library = () => call<LibraryItem[]>('library');
export const showFolder = (id?: string | null) => call<null>('show_folder', { id: id ?? null });
export const updateWaiting = () => call<string | null>('update_waiting');
export const installUpdate = () => call<null>('install_update');
export const watch = (id: string) => call<WatchData>('watch', { id });
export const flag = (id: string, ms: number) => call<number | null>('flag', { id, atMs: roundHalfUp(ms) });
export const flagLine = (id: string, line: number) => call<null>('flag_line', { id, line });
export const unflag = (id: string, line: number) => call<null>('unflag', { id, line });
export const packState = () => call<PackState>('pack_state');
export const lookup = (word: string) => call<Gloss | null>('lookup', { word });
export const ieltsOf = (words: string[]) => call<string[]>('ielts_of', { words });
export const ankiState = () => call<AnkiState>('anki_state');
export const sendCards = (picks: Pick[]) => call<SendResult>('send_cards', { picks });

/** Stops a listener: the handler is dropped at once, and the host is asked to forget it. */
export type Stop = () => void;

function listenTo<T>(event: string, handler: (payload: T) => void): Promise<Stop> {
  const bridge = hostBridge();
  if (!bridge) return Promise.reject(NO_HOST);
  let live = true;
  const deliver = (payload: unknown) => {
    if (live) handler(payload as T);
  };
  return bridge.listen(event, deliver).then(
    (id) => () => {
      if (!live) return;
      live = false;
      bridge.unlisten(event, id).catch(() => {});
    },
    (reason) => Promise.reject(errorText(reason))
  );
}

/** Follows the "download" event; resolves to the stop function once the host has registered it. */
export const onDownload = (handler: (event: DownloadEvent) => void) => listenTo('download', handler);

/** Follows the "update" event, whose payload is the offered version. */
export const onUpdate = (handler: (version: string) => void) => listenTo('update', handler);

/** The host's address for a local file (the video), or the path itself outside the host. */
export function assetUrl(path: string): string {
  const bridge = hostBridge();
  return bridge ? bridge.assetUrl(path) : path;
}
