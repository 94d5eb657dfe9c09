// Puts the synthesizer and the built-in General MIDI bank into the page as
// plain scripts, so that a page opened from disk needs no fetch:
//   node bundle_synth.js ESBUILD NODE_MODULES BANK_SF2 BANK_COPYRIGHT GPL2 PAGE_DIR
// synth-lib.js: the library's main-thread part and its AudioWorklet processor
//   as a data: URL (the page loads it from there: see synth.js).
// gm-bank.js: the bank in base64, loaded only when sound is first wanted.
// licences/: the bundled library's and the bank's licences, apart from the
//   project's own.
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const [esbuild, modules, bank, bankCopyright, gpl2, pageDir] = process.argv.slice(2);
if (!pageDir) {
  console.error('usage: node bundle_synth.js ESBUILD NODE_MODULES BANK_SF2 BANK_COPYRIGHT GPL2 PAGE_DIR');
  process.exit(2);
}
const lib = path.join(modules, 'spessasynth_lib');
const version = (name) => JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8')).version;
fs.mkdirSync(path.join(pageDir, 'licences'), { recursive: true });

const main = execFileSync(esbuild, [path.join(__dirname, 'synth_entry.js'), '--bundle', '--format=iife',
  '--target=es2020', '--minify', '--legal-comments=none', '--log-level=warning'], { maxBuffer: 64 << 20 }).toString();
const processor = fs.readFileSync(path.join(lib, 'dist/spessasynth_processor.min.js'), 'utf8')
  .replace(/\n\/\/# sourceMappingURL=.*\s*$/, '\n');
const names = ['spessasynth_lib', 'spessasynth_core', 'stb-vorbis'];
fs.writeFileSync(path.join(pageDir, 'synth-lib.js'),
  `// ${names.map((n) => n + ' ' + version(n)).join(', ')}: Apache-2.0, see licences/spessasynth-LICENSE.txt.\n` +
  '// Bundled from the npm packages; do not edit.\n' +
  main + `VekSpessa.processorUrl = "data:text/javascript;base64,${Buffer.from(processor, 'utf8').toString('base64')}";\n`);
fs.copyFileSync(path.join(lib, 'LICENSE'), path.join(pageDir, 'licences/spessasynth-LICENSE.txt'));

const sf2 = fs.readFileSync(bank);
fs.writeFileSync(path.join(pageDir, 'gm-bank.js'),
  `// ${path.basename(bank)}, GPL-2: see licences/${path.basename(bank)}-copyright.txt. Built; do not edit.\n` +
  `vekBuiltInBank = { name: ${JSON.stringify(path.basename(bank))}, data: "${sf2.toString('base64')}" };\n`);
fs.writeFileSync(path.join(pageDir, `licences/${path.basename(bank)}-copyright.txt`),
  `The General MIDI bank built into this page, ${path.basename(bank)}, comes from Debian's\n` +
  'timgm6mb-soundfont package and is under the GNU General Public License version 2, not under\n' +
  "VEK's MIT licence. The package's copyright file, then the licence's text, follow.\n\n" +
  fs.readFileSync(bankCopyright, 'utf8') + '\n' + '-'.repeat(72) + '\n\n' + fs.readFileSync(gpl2, 'utf8'));
