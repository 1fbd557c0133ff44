// The script bridge, injected at document start into the app's own pages, the same on every
// system: the window's backend hands in only its channel's post function. The page sees only
// window.__PARLOVA__. Each call leaves as one JSON text and each answer arrives as one, so answers
// keep the key order the host writes; the host checks the page's origin and window before it acts.
// A large answer's text is handed over by a script of the host's just before its reply, which is
// only a marker naming it; answers settle in the order they arrive all the same.
(function () {
  "use strict";
  if (window.__PARLOVA__) return;
  // The window's channel, as its web view offers it: a function that posts one message text and
  // gives a promise of the answer's text (rejected with the error's text). Without it this page is
  // not one of the app's, and the bridge stays away.
  const post = @CHANNEL@;
  if (typeof post !== "function") return;
  const assetBase = "@ASSET_BASE@";

  // The built-ins the bridge uses, taken before any page script runs, so a page that replaces
  // them later changes nothing here.
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const getPrototypeOf = Object.getPrototypeOf;
  const ownKeys = Reflect.ownKeys;
  const hasOwn = Object.prototype.hasOwnProperty;
  const ObjectProto = Object.prototype;
  const ArrayProto = Array.prototype;
  const clone = typeof structuredClone === "function" ? structuredClone : null;
  const Uint8ArrayCtor = Uint8Array;
  const ArrayBufferCtor = ArrayBuffer;
  const ErrorCtor = Error;
  const PromiseCtor = Promise;
  const then = Promise.prototype.then;
  const StringCtor = String;
  const encodeSegment = encodeURIComponent;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const slice = String.prototype.slice;
  const split = String.prototype.split;
  const join = Array.prototype.join;
  const map = Array.prototype.map;
  const maxDepth = 64;

  const text = (e) => (e instanceof ErrorCtor ? e.message : StringCtor(e));
  const reject = (why) => PromiseCtor.reject(why);

  class Unsendable {
    constructor(why) { this.why = why; }
  }

  // JSON text of an argument value. Only what JSON carries as written is sent: null, booleans,
  // finite numbers, strings, arrays and plain objects with string keys. Members that are
  // undefined are left out (in arrays they become null), as JSON.stringify does.
  function encode(value, depth) {
    switch (typeof value) {
      case "string":
      case "boolean":
        return stringify(value);
      case "number":
        if (value !== value || value === Infinity || value === -Infinity) throw new Unsendable(`the number ${value}`);
        return stringify(value);
      case "undefined":
        return undefined;
      case "function":
        throw new Unsendable("a function");
      case "symbol":
        throw new Unsendable("a symbol");
      case "bigint":
        throw new Unsendable("a bigint");
    }
    if (value === null) return "null";
    if (depth >= maxDepth) throw new Unsendable(`values nested more than ${maxDepth} deep`);
    const proto = getPrototypeOf(value);
    if (isArray(value)) {
      if (proto !== ArrayProto) throw new Unsendable("an array of another kind");
      const parts = [];
      const n = value.length;
      for (let i = 0; i < n; i++) {
        const part = encode(value[i], depth + 1);
        parts[i] = part === undefined ? "null" : part;
      }
      return "[" + join.call(parts, ",") + "]";
    }
    if (proto !== ObjectProto && proto !== null) throw new Unsendable("an object that is not plain data");
    const parts = [];
    const keys = ownKeys(value);
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      if (typeof key !== "string") throw new Unsendable("a key that is a symbol");
      const part = encode(value[key], depth + 1);
      if (part !== undefined) parts[parts.length] = stringify(key) + ":" + part;
    }
    return "{" + join.call(parts, ",") + "}";
  }

  // The message text of one call, or throws the reason it cannot be sent.
  function message(command, args) {
    if (typeof command !== "string") throw new Unsendable("a command name that is not a string");
    if (args instanceof ArrayBufferCtor || isView(args)) {
      const bytes = args instanceof ArrayBufferCtor
        ? new Uint8ArrayCtor(args)
        : new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
      const parts = [];
      for (let i = 0; i < bytes.length; i++) parts[i] = "" + bytes[i];
      return '{"cmd":' + stringify(command) + ',"raw":[' + join.call(parts, ",") + "]}";
    }
    const body = args === undefined ? "{}" : encode(args, 0);
    // What reads like plain data but is not (a proxy) fails the structured clone.
    if (clone && args !== undefined) {
      try {
        clone(args);
      } catch (e) {
        throw new Unsendable("an object that cannot be copied (a proxy or a platform object)");
      }
    }
    return '{"cmd":' + stringify(command) + ',"args":' + (body === undefined ? "{}" : body) + "}";
  }

  function invoke(command, args) {
    let sent;
    try {
      sent = message(command, args);
    } catch (e) {
      const name = typeof command === "string" ? command : "a command";
      return reject(e instanceof Unsendable
        ? `the call to ${name} cannot be sent: it holds ${e.why}`
        : `the call to ${name} cannot be sent: reading its arguments failed: ${text(e)}`);
    }
    try {
      const boxed = then.call(post(sent), (answer) => inOrder(answerOf(command, answer)), (e) => inOrder(reject(text(e))));
      return then.call(boxed, unbox);
    } catch (e) {
      return reject(text(e));
    }
  }

  // Large answers by token, handed over by the host's script just before their markers arrive
  // (each the value itself, its JSON text where the host sends a text, or why it could not be
  // handed over); and markers that came
  // first, waiting for theirs.
  const heldAnswers = new MapCtor();
  // On their way to the caller, answers travel in boxes without a prototype: a page that gives
  // every object a `then` would otherwise have each promise of the way adopt it, and one answer
  // held up that way would hold up all after it. Only the promise the caller gets adopts its value.
  const box = (value) => ({ __proto__: null, value });
  const unbox = (boxed) => boxed.value;
  const waitingForAnswer = new MapCtor();

  function held(answer) {
    const token = answer.token;
    const resolve = mapGet.call(waitingForAnswer, token);
    if (resolve === undefined) {
      mapSet.call(heldAnswers, token, answer);
      return;
    }
    mapDelete.call(waitingForAnswer, token);
    resolve(box(answer));
  }

  // The value of an answer's text, or, for a large answer (the marker "#" and a token), the answer
  // handed over under that token.
  function answerOf(command, answer) {
    if (answer[0] !== "#") {
      try {
        return PromiseCtor.resolve(box(parse(answer)));
      } catch (e) {
        return reject(text(e));
      }
    }
    const token = slice.call(answer, 1);
    const valueOf = (handed) => {
      if (hasOwn.call(handed, "error")) throw `the answer of ${command} could not be read: ${handed.error}`;
      if (!hasOwn.call(handed, "text")) return box(handed.value);
      try {
        return box(parse(handed.text));
      } catch (e) {
        throw `the answer of ${command} could not be read: ${text(e)}`;
      }
    };
    const arrived = mapGet.call(heldAnswers, token);
    if (arrived === undefined) {
      return then.call(new PromiseCtor((resolve) => { mapSet.call(waitingForAnswer, token, resolve); }),
        (boxed) => valueOf(boxed.value));
    }
    mapDelete.call(heldAnswers, token);
    try {
      return PromiseCtor.resolve(valueOf(arrived));
    } catch (e) {
      return reject(e);
    }
  }

  // Answers settle in the order they arrived: one still being read holds back those after it.
  let settled = PromiseCtor.resolve();
  const nothing = () => {};
  function inOrder(value) {
    const next = then.call(settled, () => value);
    settled = then.call(next, nothing, nothing);
    return next;
  }

  const handlers = new MapCtor();
  let nextId = 1;

  async function listen(event, handler) {
    const id = nextId++;
    mapSet.call(handlers, id, handler);
    try {
      await invoke("event.listen", { event, handler: id });
    } catch (e) {
      mapDelete.call(handlers, id);
      throw e;
    }
    return id;
  }

  function unlisten(event, id) {
    mapDelete.call(handlers, id);
    return invoke("event.unlisten", { event, eventId: id });
  }

  function emit(event, payload) {
    return invoke("event.emit", { event, payload: payload === undefined ? null : payload });
  }

  function emitTo(target, event, payload) {
    return invoke("event.emit_to", { target, event, payload: payload === undefined ? null : payload });
  }

  // Called by the host with the listener numbers it holds for the event, and the payload as a value
  // or, where a script would read it otherwise (a key "__proto__"), as its JSON text.
  function deliver(ids, payload, payloadText) {
    if (payloadText !== undefined) {
      try {
        payload = parse(payloadText);
      } catch (e) {
        console.error(e);
        return;
      }
    }
    for (let i = 0; i < ids.length; i++) {
      const handler = mapGet.call(handlers, ids[i]);
      if (!handler) continue;
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function assetUrl(path) {
    return assetBase + join.call(map.call(split.call(StringCtor(path), "/"), encodeSegment), "/");
  }

  Object.defineProperty(window, "__PARLOVA__", {
    value: Object.freeze({ invoke, listen, unlisten, emit, emitTo, emit_to: emitTo, assetUrl, convertFileSrc: assetUrl }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, "__PARLOVA_DELIVER__", { value: deliver, writable: false, configurable: false });
  Object.defineProperty(window, "__PARLOVA_ANSWER__", { value: held, writable: false, configurable: false });
})();
