#include "gtk/bridge_script.hpp"

namespace korvane::gtk {

// invoke(command, args) -> Promise of the JSON result; rejects with the error text as a string.
// A long answer comes as a header, {"parts":{"id","count"}}: its parts are asked for all at once
// with "answer.part" and joined in order; with "value":true they are the answer's value. The
// last such value is kept: a header with "base":B,"keep":[H,T] builds the new one from the first
// H and last T code units of kept value B and the parts between them; a long list of objects,
// as the value or as a whole answer's "ok", is parsed a run of items a frame.
// listen(event, handler) -> Promise of unlisten; the handler is in place before the program is
// told, so events it hands over at once are not missed.
// emitTo(label, event, payload) -> Promise, for window-to-window events.
// Events arrive in batches through __korvaneDeliverBatch(eventsJsonText), an array of
// [name, payload] pairs, called with arguments, never pasted into script text; each listener
// gets them one by one, in order.
const char* bridge_script() {
  return R"JS((() => {
  'use strict';
  if (window.korvane) return;
  const channel = window.webkit.messageHandlers.korvane;
  const handlers = new Map();
  let nextId = 1;
  const asText = (e) => (e && typeof e === 'object' && 'message' in e) ? String(e.message) : String(e);

  function post(command, args) {
    return channel.postMessage(JSON.stringify({ command, args }));
  }

  // The text of the last long value, {id, text: Promise}. Headers arrive in the order the
  // program handed them over, so the next one may be built on it at once.
  let kept = null;

  function unwrap(parsed) {
    if (Object.prototype.hasOwnProperty.call(parsed, 'error')) throw String(parsed.error);
    return parsed.ok;
  }

  function settle(answer) {
    if (!answer.startsWith('{"parts":')) return unwrap(JSON.parse(answer));
    const { id, count, value, base, keep } = JSON.parse(answer).parts;
    const parts = [];
    for (let index = 0; index < count; index++) parts.push(post('answer.part', { id, index }));
    let text = Promise.all(parts).then((texts) => texts.join(''));
    if (!value) return text.then(parseAnswer);
    if (base !== undefined) {
      const before = kept !== null && kept.id === base ? kept.text : Promise.reject('answer ' + base + ' is not kept');
      text = Promise.all([before, text]).then(([old, middle]) => {
        if (keep[0] + keep[1] > old.length) throw 'answer ' + base + ' is shorter than kept';
        return old.slice(0, keep[0]) + middle + old.slice(old.length - keep[1]);
      }).catch((e) => {
        post('answer.forget', {}).catch(() => {});
        throw e;
      });
    }
    kept = { id, text };
    // Parsing the kept text itself flattens it, so it holds on to no earlier text.
    return text.then(parseInSteps);
  }

  // A whole answer whose value is a long list of objects (a brain's pages) parses that list in
  // runs as well; anything else in the envelope makes the run fail, and the answer parses whole.
  function parseAnswer(whole) {
    const open = '{"ok":';
    const plain = () => unwrap(JSON.parse(whole));
    if (!whole.startsWith(open + '[{') || !whole.endsWith('}]}')) return plain();
    try {
      return Promise.resolve(parseInSteps(whole.slice(open.length, -1))).catch(plain);
    } catch {
      return plain();
    }
  }

  // A long list of objects (the history) parses a run of its items at a time, at most a slice of
  // work a frame, so that the page keeps painting meanwhile. A run is cut before a "},{"; one cut
  // inside a string leaves that string open, its run does not parse, and the text is parsed whole.
  const runChars = 1 << 18;
  const sliceMs = 20;
  function parseInSteps(whole) {
    if (whole.length < 4 * runChars || !whole.startsWith('[{') || !whole.endsWith('}]')) return JSON.parse(whole);
    return new Promise((resolve, reject) => {
      const items = [];
      let start = 1;
      let frame;
      let timer;
      const later = () => {
        frame = requestAnimationFrame(step);
        timer = setTimeout(step, 16);  // frames that are late, or none in a window that does not paint
      };
      const step = () => {
        cancelAnimationFrame(frame);
        clearTimeout(timer);
        try {
          const until = performance.now() + sliceMs;
          while (start < whole.length - 1) {
            const cut = whole.indexOf('},{', start + runChars);
            const end = cut < 0 ? whole.length - 1 : cut + 1;
            for (const item of JSON.parse('[' + whole.slice(start, end) + ']')) items.push(item);
            start = end + 1;
            if (performance.now() >= until) return later();
          }
          resolve(items);
        } catch {
          try { resolve(JSON.parse(whole)); } catch (e) { reject(e); }
        }
      };
      step();
    });
  }

  function invoke(command, args) {
    let answered;
    try {
      answered = post(String(command), args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return answered.then(settle).catch((e) => { throw asText(e); });
  }

  // Handlers by event name, then by id: a delivery looks only at the handlers of its own event.
  function listen(event, handler) {
    const id = nextId++;
    const name = String(event);
    if (!handlers.has(name)) handlers.set(name, new Map());
    handlers.get(name).set(id, handler);
    const drop = () => {
      const named = handlers.get(name);
      if (!named || !named.delete(id)) return false;
      if (named.size === 0) handlers.delete(name);
      return true;
    };
    return invoke('event.listen', { event: name, id }).then(() => () => {
      if (drop()) invoke('event.unlisten', { id }).catch(() => {});
    }, (e) => { drop(); throw e; });
  }

  function emitTo(label, event, payload) {
    return invoke('event.emit_to', {
      target: String(label), event: String(event), payload: payload === undefined ? null : payload,
    });
  }

  function deliver(name, payload) {
    const named = handlers.get(name);
    if (!named) return;
    for (const handler of Array.from(named.values())) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, '__korvaneDeliverBatch', {
    value: (eventsText) => {
      for (const [name, payload] of JSON.parse(eventsText)) deliver(name, payload);
    },
  });
  Object.defineProperty(window, 'korvane', { value: Object.freeze({ invoke, listen, emitTo }) });
})();)JS";
}

}  // namespace korvane::gtk
