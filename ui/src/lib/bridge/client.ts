// The program's backend: the typed command client over the host bridge. Each method sends exactly
// the argument object its command reads and resolves with the command's answer; a rejection carries
// the command's error text.
import { errorText, type Backend, type Stop } from './backend';
import type { HostBridge } from './host';

/** Rounds to the nearest whole number, a half up (also for negative halves). */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

export function programBackend(bridge: HostBridge): Backend {
  // Each answer's type is the one `Backend` gives the method that makes the call.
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

    download: (url) => call('download', { url }),
    downloading: () => call('downloading'),
    showLogs: () => call('show_logs'),
    library: () => call('library'),
    showFolder: (id) => call('show_folder', { id: id ?? null }),
    updateWaiting: () => call('update_waiting'),
    installUpdate: () => call('install_update'),
    watch: (id) => call('watch', { id }),
    flag: (id, ms) => call('flag', { id, atMs: roundHalfUp(ms) }),
    flagLine: (id, line) => call('flag_line', { id, line }),
    unflag: (id, line) => call('unflag', { id, line }),
    packState: () => call('pack_state'),
    lookup: (word) => call('lookup', { word }),
    ieltsOf: (words) => call('ielts_of', { words }),
    ankiState: () => call('anki_state'),
    sendCards: (picks) => call('send_cards', { picks }),

    onDownload: (handler) => listenTo('download', handler),
    onUpdate: (handler) => listenTo('update', handler),
    assetUrl: (path) => bridge.assetUrl(path)
  };
}
