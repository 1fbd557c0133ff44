// The program's backend: the typed command client over the host bridge. Each method sends exactly
// the argument object its command reads and resolves with the command's answer; a rejection carries
// the command's error text.
import { errorText, type Backend, type Stop } from './backend';
import type { HostBridge } from './host';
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

/** Rounds to the nearest whole number, a half up (also for negative halves). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

export function programBackend(bridge: HostBridge): Backend {
  function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    try {
      return bridge.invoke(command, args).then(
        (answer) => answer as T,
        (reason) => Promise.reject(errorText(reason))
      );
    } catch (reason) {
      return Promise.reject(errorText(reason));
    }
  }

  function listenTo<T>(event: string, handler: (payload: T) => void): Promise<Stop> {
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

  return {
    media: 'file',
    watchOpening: (query) => ({ id: query.get('id') ?? '', startMs: 0, sort: null, picks: [] }),

    download: (url) => call<null>('download', { url }),
    downloading: () => call<boolean>('downloading'),
    showLogs: () => call<null>('show_logs'),
    library: () => call<LibraryItem[]>('library'),
    showFolder: (id) => call<null>('show_folder', { id: id ?? null }),
    updateWaiting: () => call<string | null>('update_waiting'),
    installUpdate: () => call<null>('install_update'),
    watch: (id) => call<WatchData>('watch', { id }),
    flag: (id, ms) => call<number | null>('flag', { id, atMs: roundHalfUp(ms) }),
    flagLine: (id, line) => call<null>('flag_line', { id, line }),
    unflag: (id, line) => call<null>('unflag', { id, line }),
    packState: () => call<PackState>('pack_state'),
    lookup: (word) => call<Gloss | null>('lookup', { word }),
    ieltsOf: (words) => call<string[]>('ielts_of', { words }),
    ankiState: () => call<AnkiState>('anki_state'),
    sendCards: (picks) => call<SendResult>('send_cards', { picks }),

    onDownload: (handler) => listenTo<DownloadEvent>('download', handler),
    onUpdate: (handler) => listenTo<string>('update', handler),
    assetUrl: (path) => bridge.assetUrl(path)
  };
}
