// The shelf page's logic: it owns `ui`, runs the start-up order, follows the download and update
// events, and offers the actions the view calls on the learner's input.
import { errorText, type Backend, type Stop } from '$lib/bridge/backend';
import type { DownloadEvent, FailedEvent } from '$lib/bridge/types';
import { watchAhead } from '$lib/watch/watch-ahead';
import { freshUi, type ShelfUi } from './state';

/** How long the copy button says "Copied" after a click. */
export const COPIED_MS = 1500;

/** Opens another route through the client router. */
export type Navigate = (path: string) => void;

export class Shelf {
  ui: ShelfUi = $state(freshUi());
  #listeners: Promise<Stop>[] = [];
  #navigate: Navigate;
  #backend: Backend;

  constructor(backend: Backend, navigate: Navigate) {
    this.#backend = backend;
    this.#navigate = navigate;
  }

  /** The start-up steps: the listing, both listeners, then whether an update waits and a download runs. */
  start(): void {
    const client = this.#backend;
    client.library().then(
      (entries) => {
        this.ui.entries = entries;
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
        this.#backend.library().then(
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
    this.#backend.download(ui.url).catch((reason) => {
      this.ui.running = false;
      this.ui.failure = { kind: 'failed', cause: 'other', details: errorText(reason) };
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
    this.#backend.installUpdate().catch(() => {
      this.ui.installing = false;
    });
  };

  play = (id: string): void => {
    watchAhead(this.#backend, id);
    this.#navigate(`/watch?id=${id}`);
  };

  showFolder = (): void => {
    this.#backend.showFolder().catch(() => {});
  };

  showLogs = (): void => {
    this.#backend.showLogs().catch(() => {});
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
