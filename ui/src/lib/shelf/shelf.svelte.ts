// The shelf page's logic: it owns `ui`, runs the start-up order, follows the download and update
// events, and offers the actions the view calls on the learner's input.
import * as client from '$lib/bridge/client';
import type { DownloadEvent, FailedEvent } from '$lib/bridge/types';
import { previewFailure, previewLibrary, previewUpdate } from '$lib/preview/library';
import { freshUi, type ShelfUi } from './state';

/** How long the copy button says "Copied" after a click. */
export const COPIED_MS = 1500;

/** Opens another route through the client router. */
export type Navigate = (path: string) => void;

export class Shelf {
  ui: ShelfUi = $state(freshUi());
  readonly host: boolean;
  #listeners: Promise<client.Stop>[] = [];
  #navigate: Navigate;

  constructor(navigate: Navigate, host = client.inHost()) {
    this.#navigate = navigate;
    this.host = host;
  }

  /** The start-up steps; `previewState` is the page address's `state` switch, if any. */
  start(previewState: string | null): void {
    if (!this.host) {
      this.ui.entries = structuredClone(previewLibrary);
      this.#applyPreview(previewState);
      return;
    }
    client.library().then(
      (entries) => {
        this.ui.entries = entries;
        this.#applyPreview(previewState);
      },
      () => {}
    );
    const download = client.onDownload((event) => this.#onDownload(event));
    const update = client.onUpdate((version) => {
      this.ui.update = version;
    });
    this.#listeners = [download, update];
    Promise.all(this.#listeners)
      .then(() => client.updateWaiting())
      .then((version) => {
        if (version !== null) this.ui.update = version;
        return client.downloading();
      })
      .then((running) => {
        if (!running) return;
        this.ui.running = true;
        if (this.ui.stage === null) this.ui.stage = 'looking';
      })
      .catch(() => {});
  }

  /** Leaves the page: each listener stops as soon as its registration has completed. */
  stop(): void {
    for (const listener of this.#listeners) listener.then((stop) => stop(), () => {});
    this.#listeners = [];
  }

  #applyPreview(state: string | null): void {
    switch (state) {
      case 'running':
        Object.assign(this.ui, { running: true, stage: 'video', fraction: 0.42 });
        break;
      case 'failed':
        this.ui.failure = structuredClone(previewFailure);
        break;
      case 'empty':
        this.ui.entries = [];
        break;
      case 'done':
        this.ui.justDone = this.ui.entries[0]?.id ?? null;
        break;
      case 'update':
        this.ui.update = previewUpdate;
        break;
    }
  }

  #onDownload(event: DownloadEvent): void {
    const ui = this.ui;
    switch (event.kind) {
      case 'stage':
        ui.stage = event.stage;
        ui.fraction = 0;
        break;
      case 'progress':
        ui.fraction = event.fraction;
        break;
      case 'done':
        ui.running = false;
        ui.justDone = event.id;
        ui.url = '';
        client.library().then(
          (entries) => {
            this.ui.entries = entries;
          },
          () => {}
        );
        break;
      default:
        ui.running = false;
        ui.failure = event as FailedEvent;
    }
  }

  /** Submits the link form. */
  go = (event?: Event): void => {
    event?.preventDefault();
    const ui = this.ui;
    if (ui.url.trim() === '' || ui.running) return;
    ui.failure = null;
    ui.justDone = null;
    ui.running = true;
    ui.stage = 'looking';
    ui.fraction = 0;
    if (!this.host) return;
    client.download(ui.url).catch((reason) => {
      this.ui.running = false;
      this.ui.failure = { kind: 'failed', cause: 'other', details: client.errorText(reason) };
    });
  };

  /** Copies the failure's details; "Copied" shows for 1500 ms after each successful write. */
  copyDetails = async (): Promise<void> => {
    const failure = this.ui.failure;
    if (!failure) return;
    try {
      await navigator.clipboard.writeText(failure.details);
    } catch {
      return;
    }
    this.ui.copied = true;
    setTimeout(() => {
      this.ui.copied = false;
    }, COPIED_MS);
  };

  /** Installs the offered update; a refusal only gives the button back. */
  doUpdate = (): void => {
    this.ui.installing = true;
    client.installUpdate().catch(() => {
      this.ui.installing = false;
    });
  };

  play = (id: string): void => {
    this.#navigate(`/watch?id=${id}`);
  };

  showFolder = (): void => {
    if (this.host) client.showFolder().catch(() => {});
  };

  showLogs = (): void => {
    if (this.host) client.showLogs().catch(() => {});
  };

  /** The actions the view calls on the learner's input. */
  readonly act = {
    go: this.go,
    copyDetails: this.copyDetails,
    doUpdate: this.doUpdate,
    play: this.play,
    showFolder: this.showFolder,
    showLogs: this.showLogs
  };
}
