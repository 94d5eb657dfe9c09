// Runs the WebAssembly build through the page's engine under Node and the
// native program on the same dumps, in every mode, and compares the listing,
// the messages, the status and the exported files byte for byte.
//   node node_compare.js NATIVE_VEK WEB_BUILD_DIR [EXTRA_DUMP...]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

const [vek, webBuild, ...extra] = process.argv.slice(2);
if (!vek || !webBuild) {
  console.error('usage: node node_compare.js NATIVE_VEK WEB_BUILD_DIR [EXTRA_DUMP...]');
  process.exit(2);
}
const root = path.resolve(__dirname, '../..');
const createModule = require(path.resolve(webBuild, 'web/vek-module.js'));
const { vekEngine } = require(path.join(root, 'web/engine.js'));
const MODES = ['', 'd', 'a', 's', 'q', 'c', 'm'];

// The dumps: the example, the fuzz seeds (their first byte picks a mode, the
// rest is a dump), damaged copies of the example and any extra files.
function dumps() {
  const list = [];
  const example = fs.readFileSync(path.join(root, 'examples/example.syx'));
  list.push({ name: 'example.syx', bytes: example });
  const corpus = path.join(root, 'fuzz/corpus');
  for (const f of fs.readdirSync(corpus).sort()) {
    list.push({ name: f + '.syx', bytes: fs.readFileSync(path.join(corpus, f)).subarray(1) });
  }
  const cut = (n) => example.subarray(0, n);
  list.push({ name: 'empty.syx', bytes: Buffer.alloc(0) });
  list.push({ name: 'cut-in-header.syx', bytes: cut(3) });
  list.push({ name: 'cut-in-block.syx', bytes: cut(1000) });
  list.push({ name: 'cut-late.syx', bytes: cut(example.length - 40) });
  const badHeader = Buffer.from(example);
  badHeader[4 + 5] ^= 0x01;  // a byte inside the first block header
  list.push({ name: 'bad-header.syx', bytes: badHeader });
  const badData = Buffer.from(example);
  badData[600] = 0x90;  // a status byte in the middle of data
  list.push({ name: 'bad-data.syx', bytes: badData });
  for (const f of extra) list.push({ name: path.basename(f), bytes: fs.readFileSync(f) });
  return list;
}

function native(dir, name, mode) {
  const args = mode === '' ? [name] : [name, mode];
  const r = spawnSync(path.resolve(vek), args, { cwd: dir, maxBuffer: 1 << 30 });
  if (r.error) throw r.error;
  const files = fs
    .readdirSync(dir)
    .filter((f) => f !== name)
    .sort()
    .map((f) => ({ name: f, data: fs.readFileSync(path.join(dir, f)) }));
  return { out: r.stdout, err: r.stderr, code: r.status, files };
}

function same(a, b) {
  return Buffer.compare(Buffer.from(a.buffer, a.byteOffset, a.length), Buffer.from(b.buffer, b.byteOffset, b.length)) === 0;
}

(async () => {
  const engine = vekEngine(createModule);
  const failures = [];
  let runs = 0;
  let fileCount = 0;
  for (const dump of dumps()) {
    await engine.load(dump.bytes, dump.name);
    for (const mode of MODES) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vek-web-'));
      fs.writeFileSync(path.join(dir, dump.name), dump.bytes);
      const want = native(dir, dump.name, mode);
      fs.rmSync(dir, { recursive: true });
      const got = await engine.run(mode);
      ++runs;
      const where = `${dump.name} mode '${mode}'`;
      if (!same(got.out, want.out)) failures.push(`${where}: listing differs (${got.out.length} vs ${want.out.length} bytes)`);
      if (!same(got.err, want.err)) failures.push(`${where}: messages differ`);
      if ((got.status & 255) !== want.code) failures.push(`${where}: status ${got.status} vs exit ${want.code}`);
      const gotFiles = [...got.files].sort((x, y) => (x.name < y.name ? -1 : 1));
      if (gotFiles.map((f) => f.name).join() !== want.files.map((f) => f.name).join()) {
        failures.push(`${where}: files [${gotFiles.map((f) => f.name)}] vs [${want.files.map((f) => f.name)}]`);
      } else {
        gotFiles.forEach((f, i) => {
          ++fileCount;
          if (!same(f.data, want.files[i].data)) failures.push(`${where}: ${f.name} differs`);
        });
      }
      // The line index the page scrolls by: every line starts after a newline
      // and the lines put together give the listing back.
      const text = Buffer.from(got.out).toString('latin1');
      const starts = got.outLines;
      const expected = text === '' ? [] : text.split(/(?<=\n)/);
      const indexed = [];
      for (let i = 0; i + 1 < starts.length; ++i) indexed.push(text.slice(starts[i], starts[i + 1]));
      if (indexed.length !== expected.length || indexed.some((l, i) => l !== expected[i])) {
        failures.push(`${where}: line index gives ${indexed.length} lines, the listing has ${expected.length}`);
      }
    }
  }
  for (const f of failures) console.error('FAIL ' + f);
  console.log(`${runs} runs compared (${fileCount} MIDI files), ${failures.length} differences`);
  process.exit(failures.length ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
