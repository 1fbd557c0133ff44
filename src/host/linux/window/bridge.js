// The script bridge, injected at document start into the app's own pages. The page sees only
// window.__PARLOVA__; every call carries the per-process key, and the host also checks the page's
// origin and window before it acts.
(function () {
  "use strict";
  if (window.__PARLOVA__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parlova;
  if (!channel) return;
  const key = "@KEY@";
  const assetBase = "@ASSET_BASE@";
  const text = (e) => (e instanceof Error ? e.message : e);

  function invoke(command, args) {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const bytes = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = { key, cmd: String(command), raw: Array.from(bytes) };
    } else {
      message = { key, cmd: String(command), args: args === undefined ? {} : args };
    }
    try {
      return channel.postMessage(message).catch((e) => { throw text(e); });
    } catch (e) {
      return Promise.reject(text(e));
    }
  }

  const handlers = new Map();
  let nextId = 1;

  async function listen(event, handler) {
    const id = nextId++;
    handlers.set(id, handler);
    try {
      await invoke("event.listen", { event, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return id;
  }

  function unlisten(event, id) {
    handlers.delete(id);
    return invoke("event.unlisten", { event, eventId: id });
  }

  function emit(event, payload) {
    return invoke("event.emit", { event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("event.emit_to", { target, event, payload: payload === undefined ? null : payload });
  }

  // Called by the host with the listener numbers it holds for the event.
  function deliver(ids, payload) {
    for (const id of ids) {
      const handler = handlers.get(id);
      if (!handler) continue;
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function assetUrl(path) {
    return assetBase + String(path).split("/").map(encodeURIComponent).join("/");
  }

  Object.defineProperty(window, "__PARLOVA__", {
    value: Object.freeze({ invoke, listen, unlisten, emit, emitTo, emit_to: emitTo, assetUrl, convertFileSrc: assetUrl }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__PARLOVA_DELIVER__", { value: deliver, writable: false, configurable: false });
})();
