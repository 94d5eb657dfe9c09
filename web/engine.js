// Runs the library for the page: the dump is handed over once, then each run
// returns its listing, messages, status and exported files as bytes. In the
// page this runs in a worker, so that a long dump never blocks the window; the
// Node tests load the same file beside the module.
'use strict';

function vekEngine(createModule) {
  let mod = null;
  let dumpPtr = 0;
  let dumpSize = 0;
  let dumpName = 'dump.syx';
  const ready = createModule().then((m) => {
    mod = m;
  });

  // The listing is shown a screenful at a time, so the page needs to know
  // where every line starts; a long listing has millions of them.
  function lineStarts(bytes) {
    let count = 0;
    for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) ++count;
    const partial = bytes.length > 0 && bytes[bytes.length - 1] !== 10;
    const starts = new Uint32Array(count + (partial ? 1 : 0) + 1);
    let n = 1;
    for (let i = 0; i < bytes.length; ++i) if (bytes[i] === 10) starts[n++] = i + 1;
    starts[starts.length - 1] = bytes.length;  // the end of the last line
    return starts;
  }

  function cString(text) {
    const size = mod.lengthBytesUTF8(text) + 1;
    const ptr = mod._malloc(size);
    mod.stringToUTF8(text, ptr, size);
    return ptr;
  }

  function load(bytes, name) {
    if (dumpPtr) mod._free(dumpPtr);
    dumpSize = bytes.length;
    dumpPtr = mod._malloc(Math.max(dumpSize, 1));
    mod.HEAPU8.set(bytes, dumpPtr);
    dumpName = name;
  }

  function run(option) {
    const name = cString(dumpName);
    const opt = cString(option);
    const status = mod._vek_run(dumpPtr, dumpSize, name, opt);
    mod._free(name);
    mod._free(opt);
    return lastRun(option, status);
  }

  // A run on other bytes than the loaded dump (a JSON document for w, an
  // edited dump), which stays loaded.
  function runOn(bytes, fileName, option) {
    const ptr = mod._malloc(Math.max(bytes.length, 1));
    mod.HEAPU8.set(bytes, ptr);
    const name = cString(fileName);
    const opt = cString(option);
    const status = mod._vek_run(ptr, bytes.length, name, opt);
    mod._free(name);
    mod._free(opt);
    mod._free(ptr);
    return lastRun(option, status);
  }

  // One of the library's edits of a track of a JSON document (vek_edit): the
  // edited document as the output, or the reason it was refused.
  function editTrack(bytes, pointer, action, amount) {
    const ptr = mod._malloc(Math.max(bytes.length, 1));
    mod.HEAPU8.set(bytes, ptr);
    const where = cString(pointer);
    const what = cString(action);
    const status = mod._vek_edit(ptr, bytes.length, where, what, amount);
    mod._free(where);
    mod._free(what);
    mod._free(ptr);
    return lastRun('edit', status);
  }

  // `vek A v B` with the loaded dump as A and these bytes as B.
  function compare(bytes, fileName) {
    const ptr = mod._malloc(Math.max(bytes.length, 1));
    mod.HEAPU8.set(bytes, ptr);
    const aName = cString(dumpName);
    const bName = cString(fileName);
    const status = mod._vek_compare(dumpPtr, dumpSize, aName, ptr, bytes.length, bName);
    mod._free(aName);
    mod._free(bName);
    mod._free(ptr);
    return lastRun('v', status);
  }

  // The listing's own texts for values, [kind, value] each (see vek_name).
  function names(asks) {
    return asks.map(([kind, value]) => {
      const k = cString(kind);
      const text = mod.UTF8ToString(mod._vek_name(k, value));
      mod._free(k);
      return text;
    });
  }

  // A MIDI file imported into the loaded dump's song or pattern `target` (as
  // the export names its files); the new dump is the run's output.
  function importMidi(bytes, fileName, target) {
    const ptr = mod._malloc(Math.max(bytes.length, 1));
    mod.HEAPU8.set(bytes, ptr);
    const dump = cString(dumpName);
    const name = cString(fileName);
    const to = cString(target);
    const status = mod._vek_import(dumpPtr, dumpSize, dump, ptr, bytes.length, name, to);
    for (const p of [dump, name, to, ptr]) mod._free(p);
    return lastRun('i', status);
  }

  // The library's names of every voice number a byte can hold; the first
  // `count` are the voice table, the rest say that a number has no name.
  function voices() {
    const asks = [];
    for (let v = 0; v < 256; ++v) asks.push(['voice', v]);
    return { count: mod._vek_voice_count(), names: names(asks) };
  }

  function lastRun(option, status) {
    // Copies, since the memory may grow (and move) on the next run.
    const heap = mod.HEAPU8;
    const out = heap.slice(mod._vek_out_data(), mod._vek_out_data() + mod._vek_out_size());
    const err = heap.slice(mod._vek_err_data(), mod._vek_err_data() + mod._vek_err_size());
    const files = [];
    for (let i = 0, n = mod._vek_file_count(); i < n; ++i) {
      const data = mod._vek_file_data(i);
      files.push({
        name: mod.UTF8ToString(mod._vek_file_name(i)),
        data: heap.slice(data, data + mod._vek_file_size(i)),
      });
    }
    mod._vek_release();
    return { option, status, out, outLines: lineStarts(out), err, files };
  }

  // One request at a time, in the order they came.
  async function request(msg) {
    await ready;
    if (msg.type === 'load') {
      load(new Uint8Array(msg.bytes), msg.name);
      return { reply: { type: 'loaded', id: msg.id, size: dumpSize }, transfer: [] };
    }
    if (msg.type === 'names') {
      return { reply: { type: 'names', id: msg.id, names: names(msg.asks) }, transfer: [] };
    }
    if (msg.type === 'voices') return { reply: { type: 'voices', id: msg.id, ...voices() }, transfer: [] };
    if (msg.type === 'run' || msg.type === 'runOn' || msg.type === 'compare' || msg.type === 'import' || msg.type === 'edit') {
      const bytes = msg.bytes && new Uint8Array(msg.bytes);
      const result =
        msg.type === 'run' ? run(msg.option)
        : msg.type === 'runOn' ? runOn(bytes, msg.name, msg.option)
        : msg.type === 'compare' ? compare(bytes, msg.name)
        : msg.type === 'import' ? importMidi(bytes, msg.name, msg.target)
        : editTrack(bytes, msg.pointer, msg.action, msg.amount);
      const transfer = [result.out.buffer, result.outLines.buffer, result.err.buffer];
      for (const f of result.files) transfer.push(f.data.buffer);
      return { reply: { type: 'result', id: msg.id, result }, transfer };
    }
    throw new Error('unknown request ' + msg.type);
  }

  return { request, run: (option) => ready.then(() => run(option)), load: (b, n) => ready.then(() => load(b, n)) };
}

if (typeof module === 'object' && module.exports) module.exports = { vekEngine };
