/*
 * Supplies the page side of the bridge as one constant piece of JavaScript, which gives a page
 * window.korvane and the hook that GtkShell::deliver_batch calls. A call goes out as JSON text
 * through the message handler; its answer is parsed on the spot or, when it is a header, fetched
 * in parts and put together, a long list being parsed in slices. The closure holds the handlers by
 * event name and the text and parse of the last long value. Headers must therefore be handled in
 * the order they were made, since one may build on the value before it.
 */
#include "gtk/bridge_script.hpp"

namespace korvane::gtk {

// invoke(command, args) -> Promise of the JSON result; rejects with the error text as a string.
// A long answer comes as a header, {"parts":{"id","count"}}: its parts are asked for all at once
// with "answer.part" and joined in order; with "value":true they are the answer's value. The
// last such value is kept: a header with "base":B,"keep":[H,T] builds the new one from the first
// H and last T code units of kept value B and the parts between them. A value whose text comes
// back unchanged is the value handed out before: values of long answers are never changed in
// place. A long list of objects, as the value or as a whole answer's "ok", is parsed a slice of
// runs of items a task, and a value built on the kept list parses only the runs that changed. A
// value sent whole is parsed as its parts arrive, not once the last one is in. A long
// text stays in the pieces it came in (Pieces): made whole, a text of many MiB would be copied
// into fresh pages in one go, a long frame each time a list is built on the kept one.
// listen(event, handler) -> Promise of unlisten; the handler is in place before the program is
// told, so events it hands over at once are not missed.
// emitTo(label, event, payload) -> Promise, for window-to-window events.
// Events arrive in batches through __korvaneDeliverBatch(eventsJsonText), an array of
// [name, payload] pairs, called with arguments, never pasted into script text; each listener
// gets them one by one, in order.
const char* bridge_script() {
  // A second run in one page stops at the window.korvane check; going on, defineProperty would
  // throw on the fixed properties. `kept` is replaced before any part arrives, so the next header
  // finds its base while that text is still coming; a base that is not kept rejects the call and
  // sends "answer.forget". Example: a kept list of 2000000 units, keep [900000,1000000] and 100050
  // new units make 2000050, a shift of 50. Runs ending before 900000 are reused in place, those
  // starting after 1000000 move by 50, and only the stretch between is parsed. Lists under 1048576
  // units parse in one go.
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

  // The text of the last long value and its parse, {id, text: Promise of Pieces, list: Promise}.
  // Headers arrive in the order the program handed them over, so the next one may be built on it
  // at once.
  let kept = null;

  // A text held as a list of strings, read without joining them: a slice of one piece shares
  // that piece's characters. A text built on another takes slices of its pieces; a piece shorter
  // than shortPiece is joined with its neighbour while both together stay within longPiece, so a
  // text keeps few pieces however often it is built on, and a join copies little. `whole()` joins
  // them all, for the rare reader that needs one string.
  const shortPiece = 1 << 16;
  const longPiece = 1 << 20;
  class Pieces {
    constructor(strings) {
      this.strings = [];
      this.starts = [];
      this.length = 0;
      for (const s of strings) this.add(s);
    }
    add(s) {
      if (s.length === 0) return;
      const last = this.strings.length - 1;
      const before = last >= 0 ? this.strings[last].length : 0;
      if (last >= 0 && (s.length < shortPiece || before < shortPiece) && before + s.length <= longPiece) {
        this.strings[last] += s;
      } else {
        this.strings.push(s);
        this.starts.push(this.length);
      }
      this.length += s.length;
    }
    // The piece that holds position i (0 <= i < length).
    find(i) {
      let lo = 0;
      let hi = this.strings.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (this.starts[mid] <= i) lo = mid; else hi = mid - 1;
      }
      return lo;
    }
    // The strings that make up [from, to).
    cut(from, to) {
      const out = [];
      if (from >= to) return out;
      for (let k = this.find(from); k < this.strings.length && this.starts[k] < to; k++) {
        const s = this.strings[k];
        const at = this.starts[k];
        out.push(from <= at && to >= at + s.length ? s : s.slice(Math.max(0, from - at), Math.min(s.length, to - at)));
      }
      return out;
    }
    slice(from, to = this.length) {
      return this.cut(from, to).join('');
    }
    charAt(i) {
      if (i < 0 || i >= this.length) return '';
      const k = this.find(i);
      return this.strings[k][i - this.starts[k]];
    }
    startsWith(text) {
      return this.slice(0, text.length) === text;
    }
    endsWith(text) {
      return this.length >= text.length && this.slice(this.length - text.length) === text;
    }
    // The first place of `text` at or after `from`, also across two pieces; -1 for none.
    indexOf(text, from) {
      if (from >= this.length) return -1;
      for (let k = this.find(Math.max(0, from)); k < this.strings.length; k++) {
        const at = this.starts[k];
        const found = this.strings[k].indexOf(text, Math.max(0, from - at));
        if (found >= 0) return at + found;
        const next = at + this.strings[k].length;
        const reach = Math.max(from, next - text.length + 1);
        const across = this.slice(reach, next + text.length - 1).indexOf(text);
        if (across >= 0) return reach + across;
      }
      return -1;
    }
    whole() {
      if (this.strings.length > 1) {
        this.strings = [this.strings.join('')];
        this.starts = [0];
      }
      return this.strings[0] ?? '';
    }
  }

  function unwrap(parsed) {
    if (Object.prototype.hasOwnProperty.call(parsed, 'error')) throw String(parsed.error);
    return parsed.ok;
  }

  // The text of parts taken in order as each arrives: `text` grows by each, `wake` is called
  // after each, and `all` settles with the whole text once every part is in.
  function arrive(parts) {
    const feed = { text: new Pieces([]), done: false, wake: () => {} };
    for (const part of parts) part.catch(() => {});
    feed.all = parts.reduce((chain, part) => chain.then(() => part).then((s) => {
      feed.text.add(s);
      feed.wake();
    }), Promise.resolve()).then(() => {
      feed.done = true;
      feed.wake();
      return feed.text;
    });
    return feed;
  }

  // A long answer's header: its parts are asked for and the value made of them.
  function settleParts(answer) {
    const { id, count, value, base, keep } = JSON.parse(answer).parts;
    const parts = [];
    for (let index = 0; index < count; index++) parts.push(post('answer.part', { id, index }));
    if (value && base === undefined) {
      // A value sent whole is parsed while its later parts are still on their way.
      const feed = arrive(parts);
      const list = parseInSteps(feed.text, null, feed);
      kept = { id, text: feed.all, list };
      return list.then((parsed) => parsed.items);
    }
    let text = Promise.all(parts).then((texts) => new Pieces(texts));
    if (!value) return text.then(parseAnswer);
    let list = null;
    if (base !== undefined) {
      const before = kept !== null && kept.id === base ? kept : null;
      const old = before ? before.text : Promise.reject('answer ' + base + ' is not kept');
      const built = Promise.all([old, text]).then(([old, middle]) => {
        if (keep[0] + keep[1] > old.length) throw 'answer ' + base + ' is shorter than kept';
        // Nothing between a start and an end that make up the whole: the very text kept.
        const same = count === 0 && keep[0] + keep[1] === old.length;
        const whole = same ? old
          : new Pieces([...old.cut(0, keep[0]), ...middle.strings, ...old.cut(old.length - keep[1], old.length)]);
        return { old, same, whole };
      }).catch((e) => {
        post('answer.forget', {}).catch(() => {});
        throw e;
      });
      text = built.then(({ whole }) => whole);
      if (before) {
        // The same text is the same value: it is handed out again rather than parsed into a copy.
        // Otherwise the new value takes the kept one's runs where they lie in both texts.
        list = built.then(({ old, same, whole }) => {
          const fresh = () => before.list.then((parsed) => parsed.runs, () => null).then((runs) =>
            parseInSteps(whole, runs && {
              runs, head: keep[0], tailFrom: old.length - keep[1], shift: whole.length - old.length,
            }));
          return same ? before.list.catch(fresh) : fresh();
        });
      }
    }
    list = list ?? text.then((whole) => parseInSteps(whole, null));
    kept = { id, text, list };
    return list.then((parsed) => parsed.items);
  }

  // A whole answer whose value is a long list of objects (a brain's pages) parses that list in
  // runs as well; anything else in the envelope makes the run fail, and the answer parses whole.
  function parseAnswer(whole) {
    const open = '{"ok":';
    const plain = () => unwrap(JSON.parse(whole.whole()));
    if (!whole.startsWith(open + '[{') || !whole.endsWith('}]}')) return plain();
    try {
      return Promise.resolve(parseInSteps(new Pieces(whole.cut(open.length, whole.length - 1)), null))
        .then((parsed) => parsed.items).catch(plain);
    } catch {
      return plain();
    }
  }

  // A long list of objects (the history) parses a run of its items at a time, at most a slice of
  // work a task, so that the page keeps painting meanwhile. A run is cut before a "},{"; one cut
  // inside a string leaves that string open, its run does not parse, and the text is parsed whole.
  // The runs are kept with the text: a list built on it parses only the runs that changed, and
  // takes the others' items as they are, so the items of such a list are those of the earlier
  // answer (the page never changes an answer in place). A text still arriving (`feed`) is cut
  // into runs as far as it has come; its checks wait for its start and its end.
  const runChars = 1 << 18;
  const sliceMs = 20;
  function parseInSteps(whole, reuse, feed = null) {
    if (feed) return parseArriving(whole, feed);
    if (whole.length < 4 * runChars || !whole.startsWith('[{') || !whole.endsWith('}]')) {
      return { items: JSON.parse(whole.whole()), runs: null };
    }
    // Kept runs whose text lies wholly in the start or the end the new text keeps, and the part
    // between them, which is parsed anew: [from, to), bounded by the commas around it.
    let head = [];
    let tail = [];
    if (reuse) {
      const { runs, tailFrom, shift } = reuse;
      let h = 0;
      while (h < runs.length && runs[h].end < reuse.head) h++;
      let t = runs.length;
      while (t > h && runs[t - 1].start > tailFrom) t--;
      head = runs.slice(0, h);
      tail = runs.slice(t).map((run) => ({ start: run.start + shift, end: run.end + shift, items: run.items }));
    }
    const from = head.length > 0 ? head[head.length - 1].end + 1 : 1;
    const to = tail.length > 0 ? tail[0].start - 1 : whole.length - 1;
    // Nothing between them: one comma, or the list's own bracket where one side is empty.
    const joined = from === to + 1 && (whole.charAt(to) === ',' || (tail.length === 0 && to === whole.length - 1) ||
      (head.length === 0 && to === 0));
    const between = from < to && (head.length === 0 || whole.charAt(from - 1) === ',') &&
      (tail.length === 0 || whole.charAt(to) === ',');
    if (!joined && !between) {
      if (reuse) return parseInSteps(whole, null);
      return { items: JSON.parse(whole.whole()), runs: null };
    }
    return runsOf(whole, head, tail, from, () => to, null);
  }

  function parseArriving(whole, feed) {
    const plain = () => feed.all.then((all) => parseInSteps(all, null));
    // The end is known once every part is in: a text too short for runs, or one that is not a
    // list of objects after all, is parsed whole.
    const end = () => {
      if (!feed.done) return Infinity;
      if (whole.length < 4 * runChars || !whole.endsWith('}]')) throw 'not in runs';
      return whole.length - 1;
    };
    return new Promise((resolve, reject) => {
      const begin = () => {
        if (whole.length < 2 && !feed.done) return;
        feed.wake = () => {};
        resolve(whole.startsWith('[{') ? runsOf(whole, [], [], 1, end, feed).catch(plain) : plain());
      };
      feed.wake = begin;
      feed.all.catch(reject);
      begin();
    });
  }

  // The next slice of work as a task of its own, queued behind what the page has to do: a frame
  // that is due paints first, and none is waited for when none is due (a frame's wait, or a
  // timer's, between slices left the page idle for as long as it worked, longer under load).
  const nextTask = (() => {
    if (typeof MessageChannel !== 'function') return null;
    const waiting = [];
    const channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()();
    if (channel.port1.unref) channel.port1.unref();
    return (task) => {
      waiting.push(task);
      channel.port2.postMessage(null);
    };
  })();

  // Parses [from, to()) run by run, between the kept runs `head` and `tail`. With a `feed`, a run
  // is cut only within the text that has arrived, and the steps wait for the next part there.
  function runsOf(whole, head, tail, from, to, feed) {
    return new Promise((resolve, reject) => {
      const runs = head.slice();
      const items = [];
      for (const run of head) for (const item of run.items) items.push(item);
      let start = from;
      let frame;
      let timer;
      let until = 0;
      let waiting = false;
      const later = () => {
        if (nextTask) return nextTask(step);
        frame = requestAnimationFrame(step);
        timer = setTimeout(step, 16);  // frames that are late, or none in a window that does not paint
      };
      const done = () => {
        for (const run of tail) for (const item of run.items) items.push(item);
        resolve({ items, runs: runs.concat(tail) });
      };
      const failed = () => {
        if (feed) return reject('not in runs');
        try { resolve({ items: JSON.parse(whole.whole()), runs: null }); } catch (e) { reject(e); }
      };
      // A part that arrives while the steps wait: within the slice begun, at once.
      if (feed) {
        feed.wake = () => {
          if (!waiting) return;
          waiting = false;
          if (performance.now() < until) work(); else later();
        };
        feed.all.catch((e) => {
          start = Infinity;
          cancelAnimationFrame(frame);
          clearTimeout(timer);
          reject(e);
        });
      }
      const work = () => {
        try {
          for (let last = to(); start < last; last = to()) {
            const cut = whole.indexOf('},{', start + runChars);
            if (cut < 0 && last === Infinity) {
              waiting = true;
              return;
            }
            const end = cut < 0 || cut + 1 >= last ? last : cut + 1;
            // Joined at once: a slice joined first, then put in brackets, is copied twice.
            const run = { start, end, items: JSON.parse(['[', ...whole.cut(start, end), ']'].join('')) };
            for (const item of run.items) items.push(item);
            runs.push(run);
            start = end + 1;
            if (performance.now() >= until) return later();
          }
          done();
        } catch {
          failed();
        }
      };
      const step = () => {
        cancelAnimationFrame(frame);
        clearTimeout(timer);
        until = performance.now() + sliceMs;
        work();
      };
      step();
    });
  }

  const rethrow = (e) => { throw asText(e); };

  // Every call passes here: a short answer settles in this one step, with no promise of its own.
  function settle(answer) {
    try {
      if (!answer.startsWith('{"parts":')) return unwrap(JSON.parse(answer));
      return settleParts(answer).catch(rethrow);
    } catch (e) {
      return rethrow(e);
    }
  }

  function invoke(command, args) {
    let answered;
    try {
      answered = post(String(command), args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(asText(e));
    }
    return answered.then(settle, rethrow);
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
