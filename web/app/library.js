// The library for the page: a worker when the browser allows one, else this
// window. The worker is started from the text of vekWorkerMain (the plain
// script vek-engine.js), through a blob: URL, which a page from disk may use.

import { $ } from './dom.js';

export function startEngine() {
  let worker = null;
  let local = null;
  let nextId = 1;
  const waiting = new Map();
  let replay = null;  // the last load, for a switch to the local engine

  function useLocal(reason) {
    if (local) return;
    console.warn('VEK runs in the page itself:', reason);
    if (worker) worker.terminate();
    worker = null;
    local = vekWorkerMain();
    $('engine-kind').textContent = '(in this window)';
    document.body.dataset.engine = 'window';
    const pending = [...waiting.values()];
    waiting.clear();
    const chain = replay ? local.request(replay) : Promise.resolve();
    for (const p of pending) {
      chain.then(() => local.request(p.msg)).then((r) => p.resolve(r.reply), p.reject);
    }
  }

  try {
    const source =
      'const engine = (' + vekWorkerMain.toString() + ')();\n' +
      'self.onmessage = (e) => engine.request(e.data).then(\n' +
      '  (r) => self.postMessage(r.reply, r.transfer),\n' +
      '  (err) => self.postMessage({ type: "error", id: e.data.id, message: String((err && err.message) || err) }));\n';
    worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = (e) => {
      // Said only once the worker has answered: a worker the browser refuses
      // may fail after it was made, and the page then runs in the window.
      if (!local) {
        $('engine-kind').textContent = '(in a worker)';
        document.body.dataset.engine = 'worker';
      }
      const p = waiting.get(e.data.id);
      if (!p) return;
      waiting.delete(e.data.id);
      if (e.data.type === 'error') p.reject(new Error(e.data.message));
      else p.resolve(e.data);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      useLocal(e.message || 'worker failed');
    };
  } catch (e) {
    useLocal(e.message);
  }

  return {
    request(msg) {
      msg.id = nextId++;
      if (msg.type === 'load') replay = { ...msg, bytes: msg.bytes.slice(0) };
      if (local) return local.request(msg).then((r) => r.reply);
      return new Promise((resolve, reject) => {
        waiting.set(msg.id, { msg, resolve, reject });
        worker.postMessage(msg, msg.type === 'load' || msg.type === 'runOn' || msg.type === 'import' ? [msg.bytes] : []);
      });
    },
  };
}
