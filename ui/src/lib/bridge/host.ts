// The host's script bridge as the page sees it: the object `window.__PARLOVA__`, present only when
// the page runs inside the program's own window.

/** What the host puts on the window for its pages. */
export interface HostBridge {
  /** Runs a native command by name; resolves with its JSON answer, rejects with its error. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a handler for a host event; resolves with the listener's number once registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  /** Drops a listener by its event name and number. */
  unlisten(event: string, id: number): Promise<void>;
  /** Turns a local file's full path into an address the web view can load. */
  assetUrl(path: string): string;
}

declare global {
  interface Window {
    __PARLOVA__?: HostBridge;
  }
}

/** The bridge when the page runs in the host, else undefined (preview mode). */
export function hostBridge(): HostBridge | undefined {
  return typeof window !== 'undefined' ? window.__PARLOVA__ : undefined;
}
